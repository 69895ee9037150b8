#pragma once
// Text helpers for list filters: LIKE patterns that match user text literally, and
// comma-separated filter values. Pure functions, safe from any thread.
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

}  // namespace wl
