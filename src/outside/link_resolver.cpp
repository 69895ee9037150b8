/*
 * Follows a map link through fetch() and mines the final URL and page text for coordinates and a
 * name. resolveLink does the network part and hands the URL and body to linkFacts, which tries
 * patterns in a fixed order and keeps the first hit. Nothing found is not an error: the facts stay
 * empty. Errors from fetch() pass through to the caller.
 */
#include "outside/link_resolver.hpp"

#include <re2/re2.h>


#include "core/text.hpp"
#include "outside/http_client.hpp"
#include "outside/url_text.hpp"

namespace wl::outside {
namespace {

struct Patterns {
  RE2 dataCoords{R"(!3d(-?\d+\.\d+)!4d(-?\d+\.\d+))"};
  RE2 atCoords{R"(@(-?\d+\.\d+),(-?\d+\.\d+))"};
  RE2 placeName{R"(/maps/place/([^/@]+))"};
  RE2 pageState{R"(APP_INITIALIZATION_STATE=\[\[\[(-?\d+\.\d+),(-?\d+\.\d+))"};
  RE2 pageTitle{R"(<title>([^<]+?)(?:\s*[-–]\s*Google\s+Maps?)?</title>)"};
};

// Built on first use and then shared; C++ makes this initialisation thread-safe, and matching does
// not modify an RE2.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Writes lat and lng together and only after a match, so a failed try leaves `out` untouched for
// the next pattern.
bool coordsFrom(const RE2& re, std::string_view text, LinkFacts& out) {
  std::string a, b;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &a, &b)) return false;
  out.lat = parseDecimalOr0(a);
  out.lng = parseDecimalOr0(b);
  return true;
}

void dropSuffix(std::string& s, std::string_view suffix) {
  if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) {
    s.resize(s.size() - suffix.size());
  }
}

std::optional<std::string> nameFromUrl(std::string_view url) {
  std::string encoded;
  if (!RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), patterns().placeName, &encoded)) return std::nullopt;
  // Must run before unescaping, so that an encoded plus (%2B) survives as a plus: "Taipei+101"
  // becomes "Taipei 101".
  for (char& c : encoded) {
    if (c == '+') c = ' ';
  }
  std::string name = pathUnescape(encoded).value_or(encoded);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> nameFromTitle(std::string_view body) {
  std::string title;
  if (!RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), patterns().pageTitle, &title)) return std::nullopt;
  title = trimSpace(title);
  dropSuffix(title, " - Google Maps");
  dropSuffix(title, " - Google 地圖");
  // A title that is only the product's name says nothing about the place, so it counts as no name.
  if (title.empty() || title == "Google Maps" || title == "Google 地圖") return std::nullopt;
  return title;
}

}  // namespace

LinkFacts linkFacts(std::string_view finalUrl, std::string_view body) {
  const Patterns& p = patterns();
  LinkFacts f;
  // The || chain stops at the first match. The !3d…!4d… pair wins wherever it occurs, and the
  // @lat,lng pair of the URL is the last resort.
  coordsFrom(p.dataCoords, finalUrl, f) || coordsFrom(p.dataCoords, body, f) || coordsFrom(p.pageState, body, f) ||
      coordsFrom(p.atCoords, finalUrl, f);
  f.name = nameFromUrl(finalUrl);
  if (!f.name) f.name = nameFromTitle(body);
  return f;
}

ResolvedLink resolveLink(const std::string& url, bool allowPrivateAddresses) {
  Request req;
  req.service = "link";
  req.url = url;
  req.timeout = std::chrono::seconds(10);
  req.maxRedirects = 10;
  req.maxBodyBytes = kLinkPageBytes;
  // A page that is cut at the cap or breaks off midway can still yield facts, and the URL alone
  // may be enough.
  req.keepPartialBody = true;
  req.refusePrivateAddresses = !allowPrivateAddresses;
  const Response res = fetch(req);
  ResolvedLink out;
  out.url = res.finalUrl.empty() ? url : res.finalUrl;
  out.facts = linkFacts(out.url, res.body);
  return out;
}

}  // namespace wl::outside
