import type { Part2 } from "../catalog";

const ja: Part2 = {
};

export default ja;
