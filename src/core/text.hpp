#pragma once
// Text helpers: LIKE patterns that match user text literally, comma-separated filter values,
// UTF-8 repair, quoting for messages, hex digits. Pure functions, safe from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace wl {

// Escapes `text` for "LIKE ? ESCAPE '\'": "\" → "\\", "%" → "\%", "_" → "\_", in one pass
// (an inserted backslash is never escaped again).
std::string escapeLike(std::string_view text);

// Splits at ",", trims white space from each piece and drops empty pieces; keeps order and
// duplicates.
std::vector<std::string> splitCategories(std::string_view text);

// `text` without leading and trailing white space.
std::string trimSpace(std::string_view text);

// `text` with every invalid UTF-8 sequence (overlong forms, surrogates, code points beyond
// U+10FFFF, cut-off sequences) replaced by U+FFFD, one per sequence; valid text is returned
// as it is.
std::string validUtf8(std::string text);

// `text` in double quotes for a message or log line (Go's %q): \" \\ \n \t \r and \xNN for
// the other control bytes; all else as it is.
std::string quoteText(std::string_view text);

// 0–15 for a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

}  // namespace wl
