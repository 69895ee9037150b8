import type { Part3 } from "../catalog";

const zhTW: Part3 = {
};

export default zhTW;
