import type { Part3 } from "../catalog";

const ja: Part3 = {
};

export default ja;
