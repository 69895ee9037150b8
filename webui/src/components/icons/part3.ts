// Line icons of the part-three pages (24×24 paths, stroked).
export const part3Icons = {};
