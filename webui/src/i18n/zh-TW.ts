// The whole catalog of one language, merged from its parts.
import type { Catalog } from "./catalog";
import p1 from "./part1/zh-TW";
import p2 from "./part2/zh-TW";
import p3 from "./part3/zh-TW";

const zhTW: Catalog = { ...p1, ...p2, ...p3 };

export default zhTW;
