// The photo pipeline, timed per photo in one run: a 4000×3000 JPEG uploaded through the API
// (multipart → EXIF → decode once → preview + thumbnail → three blobs in local storage → row),
// the same two renditions in-process without HTTP, and the same two renditions made by
// two vipsthumbnail runs and by two ImageMagick convert runs. Prints milliseconds per photo
// and the API's time as a ratio of each reference.
// Usage: wl_photo_bench [runs, default 5]   (needs vipsthumbnail and ImageMagick's convert)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "auth/tokens.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "model/device_token.hpp"
#include "model/group.hpp"
#include "model/trip.hpp"
#include "model/user.hpp"
#include "outside/http_client.hpp"
#include "photo/image.hpp"

using namespace wl;
namespace fs = std::filesystem;

namespace {

double millisPerRun(int runs, const std::function<void()>& f) {
  f();  // warm-up: page cache, libvips start, connections
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];  // median
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "photo bench: failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// A reference's timing counts only if it made what we make: the preview and the thumbnail at
// their sizes. Outputs are removed first, so a file left by the other tool cannot pass.
void expectRenditions(const std::string& tool, const std::string& out) {
  for (const auto& [suffix, want] : {std::pair{"-p.jpg", "1200x900"}, std::pair{"-t.jpg", "300x300"}}) {
    const std::string cmd = "/usr/bin/identify -format %wx%h " + out + suffix;
    std::string got;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, f)) got += buf;
      pclose(f);
    }
    if (got != want) {
      std::fprintf(stderr, "photo bench: %s made %s%s of %s, not %s; no ratio printed\n", tool.c_str(),
                   out.c_str(), suffix, got.empty() ? "no size" : got.c_str(), want);
      std::exit(1);
    }
    fs::remove(out + suffix);
  }
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ImageMagick's own convert (the Debian package), not a wrapper earlier on PATH.
std::string convertTool() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  log::setSink([](std::string_view) {});
  const fs::path dir = fs::temp_directory_path() / ("wl-photo-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "input.jpg";
  // Busy content, like a photo: libjpeg does real work on it.
  run(convertTool() + " -size 4000x3000 plasma:fractal -seed 7 -quality 90 " + input.string());
  const std::string bytes = readFile(input);

  Config cfg;
  cfg.DataDir = (dir / "data").string();
  fs::create_directories(cfg.DataDir);
  auto db = db::Open("", cfg.DataDir);
  cfg.JWTSecret = "bench-secret-bench-secret-bench-secret";
  cfg.MediaURLSecret = db::GetOrCreateSecret(*db, db::kMediaUrlSecretKey);
  std::string token, tripId;
  {
    db::Tx tx(*db);
    model::User u;
    u.name = "Bench";
    u.email = "bench@example.com";
    u.role = "member";
    model::insert(tx, u);
    auto minted = auth::mintDeviceToken();
    model::DeviceToken d;
    d.user_id = u.id;
    d.name = "Phone";
    d.token_hash = minted.hash;
    model::insert(tx, d);
    token = minted.token;
    model::Group g;
    g.name = "Bench";
    g.created_by = u.id;
    model::insert(tx, g);
    model::GroupMember m;
    m.group_id = g.id;
    m.user_id = u.id;
    m.role = "owner";
    model::insert(tx, m);
    model::Trip t;
    t.title = "Bench";
    t.group_id = g.id;
    model::insert(tx, t);
    tripId = t.id;
    tx.commit();
  }
  http::Router router;
  app::Services services{cfg, *db};
  app::buildRouter(router, services);
  http::ServerOptions opts;
  opts.address = "127.0.0.1";
  opts.port = "0";
  opts.tempDir = cfg.DataDir;
  http::Server server(router, opts);
  server.start();

  const std::string boundary = "benchBoundary7MA4YWxkTrZu0gW";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.jpg\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n" +
                           bytes + "\r\n--" + boundary + "--\r\n";
  const double api = millisPerRun(runs, [&] {
    outside::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/trips/" + tripId + "/photos";
    r.headers = {{"Authorization", "Bearer " + token},
                 {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    r.body = body;
    r.timeout = std::chrono::seconds(60);
    const auto res = outside::fetch(r);
    if (res.status != 201) {
      std::fprintf(stderr, "photo bench: upload answered %d: %s\n", res.status, res.body.c_str());
      std::exit(1);
    }
  });
  const double inProcess = millisPerRun(runs, [&] { photo::makeRenditions(bytes); });
  const std::string in = input.string(), out = (dir / "out").string();
  const double vips = millisPerRun(runs, [&] {
    run("vipsthumbnail " + in + " --size 1200x1200 -o " + out + "-p.jpg[Q=82,strip]");
    run("vipsthumbnail " + in + " --size 300x300 --smartcrop centre -o " + out + "-t.jpg[Q=75,strip]");
  });
  expectRenditions("vipsthumbnail", out);
  const double magick = millisPerRun(runs, [&] {
    run(convertTool() + " " + in + " -filter Lanczos -resize '1200x1200>' -quality 82 -strip " + out + "-p.jpg");
    run(convertTool() + " " + in + " -filter Lanczos -resize '300x300^' -gravity center -extent 300x300" +
        " -quality 75 -strip " + out + "-t.jpg");
  });
  expectRenditions("ImageMagick", out);
  server.stop();

  std::printf("photo pipeline, 4000x3000 JPEG (%zu bytes), median of %d runs, ms per photo\n", bytes.size(), runs);
  std::printf("  API upload (preview + thumbnail + 3 blobs + row) %8.1f\n", api);
  std::printf("  in-process renditions only                       %8.1f\n", inProcess);
  std::printf("  vipsthumbnail x2                                 %8.1f   API/vips  = %.2f\n", vips, api / vips);
  std::printf("  ImageMagick convert x2                           %8.1f   API/magick = %.2f\n", magick, api / magick);
  fs::remove_all(dir);
  return 0;
}
