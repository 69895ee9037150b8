// The whole catalog of one language, merged from its parts.
import type { Catalog } from "./catalog";
import p1 from "./part1/en";
import p2 from "./part2/en";
import p3 from "./part3/en";

const en: Catalog = { ...p1, ...p2, ...p3 };

export default en;
