import type { Part2 } from "../catalog";

const zhTW: Part2 = {
};

export default zhTW;
