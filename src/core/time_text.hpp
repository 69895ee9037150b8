#pragma once
// Timestamps as the databases hand them back, written into an answer's text directly.
#include <string>
#include <string_view>

namespace wl {

// Appends formatRFC3339(*parseTimestamp(text)) and returns true; appends nothing and returns
// false when parseTimestamp(text) is nullopt. UTC text (what either database hands back
// through Database::ts) is copied digit by digit, without going through a Time.
bool appendRFC3339(std::string& out, std::string_view text);

}  // namespace wl
