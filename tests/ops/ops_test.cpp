// The pure pieces of the maintenance commands and of /metrics' access rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ops_routes.hpp"
#include "core/metrics.hpp"
#include "ops/auto_backup.hpp"
#include "ops/manifest.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Table-driven checks of small functions called directly, plus a look at the rendered metrics
// text. The first two tables run plain text parsers: parseInterval answers nullopt for an interval
// it refuses, and isLoopback answers false for text that is no address. The manifest test needs a
// real directory, since readManifest takes a folder and reads the file inside it. The metrics test
// records values first and then searches the output of render().
TEST(BackupInterval, ReadsUnitsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> want;
  } cases[] = {
      {"90", 90s}, {"90s", 90s}, {"30m", 1800s}, {"6h", 21600s}, {"2d", 172800s},
      {"", std::nullopt}, {"0", std::nullopt}, {"-5m", std::nullopt}, {"5w", std::nullopt},
      {"h", std::nullopt}, {"1.5h", std::nullopt}, {"99999999999999d", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wl::ops::parseInterval(c.text), c.want) << c.text;
}

TEST(MetricsAccess, OnlyLoopbackAddressesCountAsLoopback) {
  struct Case {
    const char* ip;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false}, {"192.168.1.2", false}, {"::ffff:10.0.0.1", false}, {"unknown", false},
      {"", false}, {"1127.0.0.1", false}, {"::2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wl::app::isLoopback(c.ip), c.loopback) << c.ip;
}

TEST(BackupManifest, RefusesPathsThatLeaveTheBackup) {
  // The process id keeps two runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("wl-manifest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"wandeloom.db", true}, {"media/photos/a/b.jpg", true}, {"../outside", false},
      {"media/../../outside", false}, {"/etc/passwd", false}, {"manifest.json", false}, {"", false},
  };
  for (const auto& c : cases) {
    // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
    // readManifest opens it. Opening it again truncates the previous case's manifest.
    std::ofstream(dir / "manifest.json") << R"({"files":[{"path":")" << c.path
                                         << R"(","size":1,"sha256":"00"}]})";
    EXPECT_EQ(wl::ops::readManifest(dir).ok(), c.ok) << c.path;
  }
  fs::remove_all(dir);
}

TEST(Metrics, RendersCountersWithEscapedLabelsAndCumulativeBuckets) {
  wl::metrics::outsideCalls().add({"test \"svc\"\n", "ok"}, 2);
  wl::metrics::dbPoolWait().observe({}, 0.003);
  const std::string text = wl::metrics::render();
  EXPECT_NE(text.find("wandeloom_outside_calls_total{service=\"test \\\"svc\\\"\\n\",result=\"ok\"} 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE wandeloom_db_pool_wait_seconds histogram\n"), std::string::npos);
  // 0.003 lies above the 0.0025 bound, so that bucket stays at 0, while the +Inf bucket counts the
  // observation.
  EXPECT_NE(text.find("wandeloom_db_pool_wait_seconds_bucket{le=\"0.0025\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("wandeloom_db_pool_wait_seconds_bucket{le=\"+Inf\"} 1\n"), std::string::npos) << text;
}
