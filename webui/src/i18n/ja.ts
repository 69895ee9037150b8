// The whole catalog of one language, merged from its parts.
import type { Catalog } from "./catalog";
import p1 from "./part1/ja";
import p2 from "./part2/ja";
import p3 from "./part3/ja";

const ja: Catalog = { ...p1, ...p2, ...p3 };

export default ja;
