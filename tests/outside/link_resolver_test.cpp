/*
 * Checks how a map link is turned into coordinates and a place name. linkFacts works on a URL and
 * a page body as plain text, so its cases need no network. resolveLink adds the fetching: it
 * follows redirects, reads a bounded part of the final page and returns the final URL with its
 * facts. The LinkResolution fixture serves the redirect chains and oversized pages for that from a
 * loopback server, so most calls pass true to allow private addresses.
 */
#include "outside/link_resolver.hpp"

#include <gtest/gtest.h>

#include "http/request.hpp"
#include "http/response.hpp"
#include "outside/http_client.hpp"
#include "outside/url_text.hpp"
#include "support/router_server.hpp"

namespace wl::outside {
namespace {

// One URL and body with the facts expected from them. An empty optional means the fact must be
// absent, which differs from a coordinate of zero or an empty name.
struct FactsCase {
  std::string url, body;
  std::optional<double> lat, lng;
  std::optional<std::string> name;
};

TEST(LinkFacts, CoordinatesAndNamesInTheirOrderOfPreference) {
  const FactsCase cases[] = {
      // data coordinates beat an at-sign pair in the same URL
      {"https://www.google.com/maps/place/X/@25.1,121.1,17z/data=!3d25.0339639!4d121.5644722", "", 25.0339639,
       121.5644722, "X"},
      {"https://www.google.com/maps/@25.0330,121.5654,17z", "", 25.033, 121.5654, std::nullopt},
      // data coordinates in the body beat the page state and the URL's at-sign pair
      {"https://x.example/@1.5,2.5", "a !3d-33.8688!4d151.2093 APP_INITIALIZATION_STATE=[[[9.5,8.5", -33.8688,
       151.2093, std::nullopt},
      {"https://x.example/@1.5,2.5", "APP_INITIALIZATION_STATE=[[[9.5,8.5]]]", 9.5, 8.5, std::nullopt},
      // no decimal point, no match
      {"https://x.example/@25,121", "", std::nullopt, std::nullopt, std::nullopt},
      {"https://www.google.com/maps/place/Taipei+101/@25.03,121.56,17z", "", 25.03, 121.56, "Taipei 101"},
      {"https://www.google.com/maps/place/%E5%8F%B0%E5%8C%97101/", "", std::nullopt, std::nullopt, "台北101"},
      {"https://www.google.com/maps/place/100%+Pure/", "", std::nullopt, std::nullopt, "100% Pure"},
      {"https://x.example/", "<html><title>台北101 - Google 地圖</title>", std::nullopt, std::nullopt, "台北101"},
      {"https://x.example/", "<title> Din Tai Fung - Google Maps</title>", std::nullopt, std::nullopt, "Din Tai Fung"},
      {"https://x.example/", "<title>Din Tai Fung – Google Map</title>", std::nullopt, std::nullopt, "Din Tai Fung"},
      {"https://x.example/", "<title>Google Maps</title>", std::nullopt, std::nullopt, std::nullopt},
      {"https://x.example/", "<title>Google 地圖</title>", std::nullopt, std::nullopt, std::nullopt},
      {"https://x.example/", "<title>  </title>", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const LinkFacts f = linkFacts(c.url, c.body);
    EXPECT_EQ(f.lat, c.lat) << c.url << " | " << c.body;
    EXPECT_EQ(f.lng, c.lng) << c.url << " | " << c.body;
    EXPECT_EQ(f.name, c.name) << c.url << " | " << c.body;
  }
}

// Both inputs start a match that can't finish: a title that is never closed, and a page state with
// 200 KiB of digits but no decimal point.
TEST(LinkFacts, HostilePagesStayLinear) {
  // Backtracking engines take exponential time on these; RE2 does not.
  const std::string body = "<title>" + std::string(200 * 1024, ' ') + "x";
  const std::string digits = "APP_INITIALIZATION_STATE=[[[" + std::string(200 * 1024, '1');
  EXPECT_FALSE(linkFacts("https://x.example/", body).name);
  EXPECT_FALSE(linkFacts("https://x.example/", digits).lat);
}

// A broken escape fails the whole text instead of giving a partly decoded one. linkFacts is more
// lenient with the same stray percent sign: its table above expects "100% Pure" from 100%+Pure.
TEST(PathUnescape, RejectsBrokenEscapes) {
  EXPECT_EQ(pathUnescape("a%20b+c"), "a b+c");
  EXPECT_FALSE(pathUnescape("100%"));
  EXPECT_FALSE(pathUnescape("%zz"));
  EXPECT_FALSE(pathUnescape("%4"));
}

class LinkResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.router.add("GET", "/short/:n", [this](http::Request& r) {
      // /short/n takes n + 1 redirects: n steps down to /short/0 and one more to the place page.
      // /short/3 therefore costs four.
      const int n = std::stoi(r.param("n"));
      http::Response res = http::Response::bytes(302, "text/plain", "");
      res.setHeader("Location", n == 0 ? base() + "/maps/place/Taipei+101/@25.0330,121.5654,17z"
                                       : base() + "/short/" + std::to_string(n - 1));
      return res;
    });
    srv.router.add("GET", "/maps/place/:name/:at", [](http::Request&) {
      return http::Response::bytes(200, "text/html", "<title>ignored - Google Maps</title>");
    });
    // The coordinates start right after the last byte that is read, so they must not be found.
    srv.router.add("GET", "/huge", [](http::Request&) {
      return http::Response::bytes(200, "text/html", std::string(kLinkPageBytes, ' ') + "!3d1.5!4d2.5");
    });
    // The coordinate text is 12 characters long, so it ends exactly on the last byte that is read.
    // The 4096 spaces after it push the page over the limit, which must cut the page short and not
    // fail the call.
    srv.router.add("GET", "/edge", [](http::Request&) {
      return http::Response::bytes(200, "text/html",
                                   std::string(kLinkPageBytes - 12, ' ') + "!3d1.5!4d2.5" + std::string(4096, ' '));
    });
    srv.start();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(srv.port()); }
  test::RouterServer srv;
};

TEST_F(LinkResolution, FollowsRedirectsToTheFinalUrl) {
  const ResolvedLink r = resolveLink(base() + "/short/3", true);
  EXPECT_EQ(r.url, base() + "/maps/place/Taipei+101/@25.0330,121.5654,17z");
  EXPECT_EQ(r.facts.lat, 25.033);
  EXPECT_EQ(r.facts.lng, 121.5654);
  // The name in the final URL wins over the page title, which would have given "ignored".
  EXPECT_EQ(r.facts.name, "Taipei 101");
}

TEST_F(LinkResolution, ReadsOnly200KiBOfThePage) {
  EXPECT_FALSE(resolveLink(base() + "/huge", true).facts.lat);
  EXPECT_EQ(resolveLink(base() + "/edge", true).facts.lat, 1.5);
}

TEST_F(LinkResolution, MoreThanTenRedirectsFail) {
  // /short/9 takes exactly ten redirects and must still pass, while /short/11 takes twelve.
  EXPECT_NO_THROW(resolveLink(base() + "/short/9", true));
  try {
    resolveLink(base() + "/short/11", true);
    FAIL() << "followed 12 redirects";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::TooManyRedirects);
  }
}

TEST_F(LinkResolution, PrivateAddressesAreRefusedUnlessAllowed) {
  // The same server is reached by IPv4 literal, by name and by IPv6 literal, next to the
  // unspecified address. Each must end as Refused, so a mere connection failure would not satisfy
  // the test.
  const std::vector<std::string> urls{base() + "/short/0", "http://localhost:" + std::to_string(srv.port()) + "/short/0",
                                     "http://[::1]:" + std::to_string(srv.port()) + "/short/0", "http://0.0.0.0:9/"};
  for (const std::string& url : urls) {
    try {
      resolveLink(url, false);
      FAIL() << url;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Refused) << url << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace wl::outside
