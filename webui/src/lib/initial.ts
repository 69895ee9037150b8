// The letter shown on a trip without a cover: the first whole character (an emoji with its
// modifiers or a flag is one character to a reader, but several code units).
export function initialOf(text: string): string {
  const s = text.trim();
  if (!s) return "·";
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    const first = new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(s)[Symbol.iterator]().next().value;
    if (first) return first.segment.toLocaleUpperCase();
  }
  return (Array.from(s)[0] ?? "·").toLocaleUpperCase();
}
