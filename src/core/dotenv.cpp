/*
 * Splits .env text into name/value pairs and puts them into the process environment, where
 * variables that already have a value win over the file. Because setenv must not run beside getenv
 * in other threads, load before starting any.
 */
#include "core/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/config.hpp"

namespace wl {
namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseDotEnv(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= content.size()) {
    auto nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // One past the end stops the loop after a last line without a line feed.
    pos = nl == std::string_view::npos ? content.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Splits at the first '=', so "A=b=c" gives "A" and "b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // The length test keeps a lone quote character as a value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (name.empty()) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

void loadDotEnv(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    for (const auto& [name, value] : parseDotEnv(ss.str())) {
      const char* cur = std::getenv(name.c_str());
      // A variable set to empty counts as unset. Of duplicate names in the file, the first with a
      // non-empty value wins.
      if (cur && *cur) continue;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    return;
  }
}

}  // namespace wl
