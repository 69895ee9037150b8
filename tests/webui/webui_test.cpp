/*
 * Checks how the web client is served next to the API: files by path, the shell page for unknown
 * paths, JSON errors under the API prefix, and a placeholder page when there is no build. The
 * routing tests put a small in-memory file tree behind the router from buildRouter, start a real
 * server and compare its answers with tables of cases. Two further tests look at the embedded
 * shell page and at the content type lookup without a server.
 */
#include "webui/webui.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "http/middleware.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::webui {
namespace {

// Keys are paths without a leading slash. The index.html entry is what makes this a usable build:
// the tree without it further down gets the placeholder page.
const FileTree kTree = {
    {"index.html", "<!doctype html><title>Wandeloom</title>"},
    {"sw.js", "self.addEventListener('fetch', () => {});"},
    {"manifest.webmanifest", "{\"name\":\"Wandeloom\"}"},
    {"robots.txt", "User-agent: *\nDisallow: /\n"},
    {"favicon.ico", "ICO"},
    {"assets/app-1a2b.js", "console.log(1)"},
    {"assets/app-1a2b.css", "body{}"},
    {"assets/fonts/x.woff2", "WOFF2"},
};

// The application's shape around the web client: global middleware, /health, an /api group
// whose middleware lets everything through, one API route, then the client.
void buildRouter(http::Router& r, const FileTree& files) {
  r.use(http::recoverMiddleware());
  r.use(http::requestLogger());
  r.use(http::cors());
  r.add("GET", "/health", [](http::Request&) { return http::Response::json(boost::json::object{{"status", "ok"}}); });
  auto api = r.group("/api", {[](http::Request& req, const http::Next& next) { return next(req); }});
  api.get("/trips", [](http::Request&) { return http::Response::json(boost::json::array{}); });
  serveWebClient(r, files);
}

// Status and content type are compared for each case. An empty body means it is not checked, and a
// leading '~' means the rest must merely occur in it.
struct Case {
  std::string method, target;
  int status;
  std::string contentType;
  std::string body;
};

void expectCases(test::HttpClient& client, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto res = client.request(c.method, c.target);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.header("Content-Type"), c.contentType) << c.method << " " << c.target;
    // Skips just the body check; status and content type have been compared by now.
    if (c.body.empty()) continue;
    if (c.body.front() == '~') {
      EXPECT_NE(res.body.find(c.body.substr(1)), std::string::npos) << c.target << ": " << res.body;
    } else {
      EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    }
  }
}

TEST(WebClient, ServesFilesWithShellFallback) {
  // Capturing starts before the router is built, so that the mounting message is not missed.
  test::LogCapture logs;
  test::RouterServer srv;
  buildRouter(srv.router, kTree);
  srv.start();
  auto mounted = logs.withMsg("webui: mounted frontend SPA static serving");
  ASSERT_EQ(mounted.size(), 1u);
  EXPECT_EQ(mounted[0].at("index_fallback"), true);

  // Unknown paths must return exactly these bytes with status 200, which lets the client's own
  // routing handle addresses such as /trips/abc.
  const std::string shell(kTree.at("index.html"));
  const std::string html = "text/html; charset=utf-8";
  const std::string json = "application/json";
  const std::string notFound = R"({"error":"not found","code":"HTTP_404"})";
  const std::string forbidden = R"({"error":"forbidden","code":"HTTP_403"})";
  auto client = srv.client();
  // A missing file gets the shell, even under /assets, and so does a path that climbs out of the
  // tree. A directory of the tree gets 403, with or without the final slash. Methods matter too:
  // POST /health gives 405 because that path has a GET route, while POST /trips gives 404, so the
  // fallback does not count as a route for the path.
  expectCases(client, {
      {"GET", "/", 200, html, shell},
      {"GET", "/index.html", 200, html, shell},
      {"GET", "/trips/abc", 200, html, shell},
      {"GET", "/share?title=x", 200, html, shell},
      {"GET", "/sw.js", 200, "text/javascript; charset=utf-8", std::string(kTree.at("sw.js"))},
      {"GET", "/manifest.webmanifest", 200, "application/manifest+json", std::string(kTree.at("manifest.webmanifest"))},
      {"GET", "/robots.txt", 200, "text/plain; charset=utf-8", std::string(kTree.at("robots.txt"))},
      {"GET", "/assets/app-1a2b.css", 200, "text/css; charset=utf-8", "body{}"},
      {"GET", "/assets/fonts/x.woff2", 200, "font/woff2", "WOFF2"},
      {"GET", "/assets/missing.js", 200, html, shell},
      {"GET", "/assets/../../../etc/passwd", 200, html, shell},
      {"GET", "/assets/", 403, json, forbidden},
      {"GET", "/assets", 403, json, forbidden},
      {"GET", "/assets/fonts/", 403, json, forbidden},
      {"GET", "/health", 200, json, R"({"status":"ok"})"},
      {"GET", "/api/trips", 200, json, "[]"},
      {"GET", "/api/nothing", 404, json, notFound},
      {"GET", "/api", 404, json, notFound},
      {"GET", "/apiary/sw.js", 404, json, notFound},  // only the first four characters count
      {"GET", "/apisw.js", 404, json, notFound},
      {"POST", "/trips", 404, json, notFound},
      {"DELETE", "/sw.js", 404, json, notFound},
      {"POST", "/health", 405, json, R"({"error":"method not allowed","code":"HTTP_405"})"},
  });

  auto head = client.request("HEAD", "/sw.js");
  EXPECT_EQ(head.status, 200);
  // HEAD reports the size that GET would send, but without the bytes.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kTree.at("sw.js").size()));
  EXPECT_EQ(head.body, "");
}

TEST(WebClient, BuildWithoutClientServesPlaceholder) {
  test::LogCapture logs;
  test::RouterServer srv;
  // There is a file but no index.html, so the tree still counts as not built.
  FileTree noClient = {{"assets/stray.js", "x"}};
  buildRouter(srv.router, noClient);
  srv.start();
  auto warned = logs.withMsg("webui: dist is empty (scripts/build-webui hasn't run yet), serving placeholder page instead");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].at("level"), "WARN");

  const std::string html = "text/html; charset=utf-8";
  const std::string json = "application/json";
  auto client = srv.client();
  expectCases(client, {
      {"GET", "/anything", 200, html, "~<h1>Frontend not built yet</h1>"},
      {"GET", "/", 200, html, "~<title>Wandeloom</title>"},
      {"GET", "/assets/stray.js", 200, html, "~/api/*"},
      {"GET", "/api/nothing", 404, json, R"({"error":"not found","code":"HTTP_404"})"},
      {"POST", "/anything", 404, json, R"({"error":"not found","code":"HTTP_404"})"},
      {"GET", "/health", 200, json, R"({"status":"ok"})"},
  });
}

TEST(WebClient, AnswersCarryTheSecurityHeadersAndDocumentsTheirPolicy) {
  test::LogCapture logs;
  test::RouterServer srv;
  buildRouter(srv.router, kTree);
  srv.start();
  // Hides the outer Case within this test. document marks answers that return the shell page,
  // which are the ones that need a content policy.
  struct Case {
    std::string target;
    int status;
    bool document;
  };
  const Case cases[] = {
      {"/health", 200, false},      {"/api/trips", 200, false}, {"/api/nothing", 404, false},
      {"/assets/", 403, false},     {"/", 200, true},           {"/trips/abc", 200, true},
      {"/assets/app-1a2b.js", 200, false},
  };
  auto client = srv.client();
  // The first two headers are required on errors as well, so the 403 and 404 cases are checked
  // like the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = client.get(c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.header("Referrer-Policy"), "same-origin");
    const std::string policy = res.header("Content-Security-Policy");
    if (!c.document) {
      // The policy must be absent from JSON answers and from script files.
      EXPECT_EQ(policy, "");
      continue;
    }
    // A semicolon at the end of an entry pins the whole directive: "script-src 'self';" does not
    // match if another source follows 'self'. Entries without it check just how the directive
    // begins.
    for (const char* directive :
         {"default-src 'self'", "script-src 'self';", "style-src 'self';", "connect-src 'self';",
          "img-src 'self' data: https://tile.openstreetmap.org;", "object-src 'none'", "base-uri 'self'",
          "frame-ancestors 'none'"}) {
      EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    }
    // Catches 'unsafe-inline' and 'unsafe-eval' in whichever directive they appear.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  }
}

TEST(WebClient, TheBuiltShellRunsNoInlineScript) {
  // This is the tree built into the program, not kTree, so the result depends on whether the
  // client was built.
  const FileTree& files = embeddedFiles();
  if (!hasBuiltAssets(files)) GTEST_SKIP() << "built without the web client";
  // The document policy allows scripts from files only: every script element names one.
  const std::string shell(files.at("index.html"));
  for (std::size_t at = shell.find("<script"); at != std::string::npos; at = shell.find("<script", at + 1)) {
    // Takes the opening tag up to, but not including, its '>'.
    const std::string tag = shell.substr(at, shell.find('>', at) - at);
    // The leading space keeps an attribute such as data-src from passing as src.
    EXPECT_NE(tag.find(" src="), std::string::npos) << tag;
    // The closing tag, nine characters long, must follow at once; even white space between the
    // tags fails.
    EXPECT_EQ(shell.compare(shell.find('>', at) + 1, 9, "</script>"), 0) << "inline code after " << tag;
  }
  // Looks for white space, "on", letters and an equals sign, as in " onclick=". An attribute like
  // content= does not match, since its "on" does not follow white space.
  EXPECT_FALSE(std::regex_search(shell, std::regex(R"(\son[a-z]+\s*=)"))) << "an inline event handler";
}

TEST(WebClient, ContentTypesByExtension) {
  // The extension is matched without regard to case, as c.JS shows, and is taken from the last
  // path part: the dot in dir.d does not count, so that name gets the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/c.JS", "text/javascript; charset=utf-8"},
      {"icon-192.png", "image/png"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"install.sh", "text/x-shellscript; charset=utf-8"},
      {"x.svg", "image/svg+xml"},
      {"noext", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(contentTypeFor(name), type) << name;
}

}  // namespace
}  // namespace wl::webui
