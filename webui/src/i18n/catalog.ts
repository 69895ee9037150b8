// The shape of the catalogs. English is the reference: each part's English file defines its
// keys, and the other languages' files of that part are typed against them, so a missing or
// stray key fails the type check. Parts keep their keys in their own files so pages of
// different parts never edit the same lines.
import type en1 from "./part1/en";
import type en2 from "./part2/en";
import type en3 from "./part3/en";

export type Part1 = Record<keyof typeof en1, string>;
export type Part2 = Record<keyof typeof en2, string>;
export type Part3 = Record<keyof typeof en3, string>;
export type MessageKey = keyof Part1 | keyof Part2 | keyof Part3;
export type Catalog = Record<MessageKey, string>;
