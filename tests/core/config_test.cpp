/*
 * Checks how configuration is put together from defaults, environment variables, a .env file and
 * the data directory pointer file. The process environment, HOME and the working directory are
 * shared by the whole test program, so the fixture redirects them to an empty directory before a
 * test and restores the directories afterwards. Most tests set variables, call Load and compare
 * fields; the parser and the .env loader are also called directly.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/config.hpp"
#include "core/dotenv.hpp"

namespace fs = std::filesystem;

namespace {

// Every variable Load reads, cleared before each test so the host environment cannot leak in.
const char* kVars[] = {"PORT", "DATABASE_URL", "BIND_ADDR", "DATA_DIR", "PUBLIC_APP_URL", "WORKSPACE_NAME",
                       "HUB_URL", "WANDELOOM_SKIP_IDENTITY_BIND", "WANDELOOM_DISABLE_TUNNEL", "JWT_SECRET",
                       "ADMIN_EMAIL", "ADMIN_PASSWORD", "COOKIE_SECURE", "S3_ENDPOINT", "S3_ACCESS_KEY",
                       "S3_SECRET_KEY", "S3_BUCKET", "R2_ACCOUNT_ID", "R2_PUBLIC_URL", "WANDELOOM_FETCH_ALLOW_PRIVATE",
                       "WANDELOOM_WORKERS", "WANDELOOM_GOOGLE_PLACES_URL", "WANDELOOM_TUNNEL_TLS_CA",
                       "WANDELOOM_TUNNEL_TLS_INSECURE", "WANDELOOM_HTTP_PROXY", "WL_T_A", "WL_T_B", "WL_T_C"};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    // The process id and the test name keep the directories apart when several test processes run
    // at once.
    dir_ = fs::temp_directory_path() / ("wl-config-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    oldHome_ = getenv("HOME") ? getenv("HOME") : "";
    oldCwd_ = fs::current_path();
    setenv("HOME", dir_.c_str(), 1);
    fs::current_path(dir_);  // no stray working-directory .env
  }
  void TearDown() override {
    // Leave the directory before it is deleted, so that the process does not stay in a working
    // directory that no longer exists.
    fs::current_path(oldCwd_);
    setenv("HOME", oldHome_.c_str(), 1);
    // Cleared again here because loading a .env file puts its values into the process environment,
    // where later tests would see them.
    for (const char* v : kVars) unsetenv(v);
    fs::remove_all(dir_);
  }
  // Creates missing parent directories, so names such as "x/.env" work, and returns the full path.
  // The temporary stream is closed at the end of its statement, so the file is complete when the
  // caller reads it.
  std::string write(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path dir_;
  std::string oldHome_;
  fs::path oldCwd_;
};

TEST_F(ConfigTest, DefaultsWhenNothingIsSet) {
  wl::Config c = wl::Load();
  EXPECT_EQ(c.Port, "9088");
  EXPECT_EQ(c.DataDir, "./data");
  EXPECT_EQ(c.ListenAddr(), "0.0.0.0:9088");
  EXPECT_EQ(c.S3Bucket, "wandeloom-media");
  EXPECT_TRUE(c.CookieSecure);
  EXPECT_FALSE(c.SkipIdentityBind);
  EXPECT_FALSE(c.DisableTunnel);
  EXPECT_TRUE(c.TunnelTlsCA.empty());
  EXPECT_FALSE(c.TunnelTlsInsecure);
  // rfind with start position 0 can match just at the beginning, so this is a prefix test.
  EXPECT_EQ(c.HubURL.rfind("https://", 0), 0u);
  EXPECT_EQ(c.Workers, 16);
  EXPECT_TRUE(c.JWTSecret.empty());
  EXPECT_TRUE(c.MediaURLSecret.empty());
}

TEST_F(ConfigTest, FlagsAcceptOnlyTheirExactText) {
  struct Case {
    const char* var;
    const char* value;
    bool expected;
  };
  // COOKIE_SECURE is on unless the text is exactly "false", so "FALSE", "0" and "no" leave it on.
  // The other flags are off unless the text is exactly "1", so "true" and "yes" do not switch them
  // on.
  const Case cases[] = {
      {"COOKIE_SECURE", "false", false}, {"COOKIE_SECURE", "FALSE", true},
      {"COOKIE_SECURE", "0", true},      {"COOKIE_SECURE", "no", true},
      {"WANDELOOM_DISABLE_TUNNEL", "1", true}, {"WANDELOOM_DISABLE_TUNNEL", "true", false},
      {"WANDELOOM_SKIP_IDENTITY_BIND", "1", true}, {"WANDELOOM_SKIP_IDENTITY_BIND", "yes", false},
      {"WANDELOOM_FETCH_ALLOW_PRIVATE", "1", true}, {"WANDELOOM_FETCH_ALLOW_PRIVATE", "true", false},
      {"WANDELOOM_TUNNEL_TLS_INSECURE", "1", true}, {"WANDELOOM_TUNNEL_TLS_INSECURE", "true", false},
  };
  for (const auto& tc : cases) {
    setenv(tc.var, tc.value, 1);
    wl::Config c = wl::Load();
    // Picks the field that belongs to the variable. FetchAllowPrivate is the fallback for any name
    // not listed, so a new variable in the table needs its own branch here.
    bool got = std::string(tc.var) == "COOKIE_SECURE"              ? c.CookieSecure
               : std::string(tc.var) == "WANDELOOM_DISABLE_TUNNEL" ? c.DisableTunnel
               : std::string(tc.var) == "WANDELOOM_SKIP_IDENTITY_BIND" ? c.SkipIdentityBind
               : std::string(tc.var) == "WANDELOOM_TUNNEL_TLS_INSECURE" ? c.TunnelTlsInsecure
                                                                       : c.FetchAllowPrivate;
    EXPECT_EQ(got, tc.expected) << tc.var << "=" << tc.value;
    // Without this the value would still be set when a later row tests another variable.
    unsetenv(tc.var);
  }
}

TEST_F(ConfigTest, EnvironmentFillsFields) {
  setenv("PORT", "1234", 1);
  setenv("BIND_ADDR", "127.0.0.1", 1);
  setenv("S3_BUCKET", "b", 1);
  setenv("HUB_URL", "http://127.0.0.1:1", 1);
  setenv("WORKSPACE_NAME", "Home", 1);
  setenv("WANDELOOM_WORKERS", "3", 1);
  setenv("WANDELOOM_GOOGLE_PLACES_URL", "http://127.0.0.1:2", 1);
  setenv("WANDELOOM_TUNNEL_TLS_CA", "/etc/wandeloom/tunnel-ca.pem", 1);
  setenv("WANDELOOM_HTTP_PROXY", "http://127.0.0.1:3", 1);
  wl::Config c = wl::Load();
  EXPECT_EQ(c.ListenAddr(), "127.0.0.1:1234");
  EXPECT_EQ(c.S3Bucket, "b");
  EXPECT_EQ(c.HubURL, "http://127.0.0.1:1");
  EXPECT_EQ(c.workspaceName(), "Home");
  EXPECT_EQ(c.Workers, 3);
  EXPECT_EQ(c.GooglePlacesURL, "http://127.0.0.1:2");
  EXPECT_EQ(c.TunnelTlsCA, "/etc/wandeloom/tunnel-ca.pem");
  EXPECT_EQ(c.HttpProxy, "http://127.0.0.1:3");
  // A copied Config must keep the workspace name, which is read through a method, as well as the
  // plain fields.
  wl::Config copy = c;
  EXPECT_EQ(copy.workspaceName(), "Home");
  EXPECT_EQ(copy.TunnelTlsCA, "/etc/wandeloom/tunnel-ca.pem");
  EXPECT_EQ(copy.HttpProxy, "http://127.0.0.1:3");
}

TEST_F(ConfigTest, EmptyVariableCountsAsUnset) {
  setenv("PORT", "", 1);
  setenv("S3_BUCKET", "", 1);
  // Text that is not a number falls back to the default of 16 workers and does not make Load fail.
  setenv("WANDELOOM_WORKERS", "many", 1);
  wl::Config c = wl::Load();
  EXPECT_EQ(c.Port, "9088");
  EXPECT_EQ(c.S3Bucket, "wandeloom-media");
  EXPECT_EQ(c.Workers, 16);
}

TEST_F(ConfigTest, DataDirSources) {
  struct Case {
    const char* env;
    const char* pointer;  // nullptr: no pointer file
    const char* expected;
  };
  // A non-empty DATA_DIR wins over the pointer file, and an empty one counts as unset. The file's
  // content is trimmed, so "  /srv/wl \n" gives "/srv/wl", and a file of nothing but white space
  // leaves the default "./data".
  const Case cases[] = {
      {nullptr, nullptr, "./data"},
      {nullptr, "  /srv/wl \n", "/srv/wl"},
      {nullptr, " \n\t ", "./data"},
      {"/env/dir", "/srv/wl", "/env/dir"},
      {"", "/srv/wl", "/srv/wl"},
  };
  for (const auto& tc : cases) {
    // The rows share one directory and one environment, so what the previous row left is removed
    // first.
    fs::remove(dir_ / ".wandeloom-datadir");
    unsetenv("DATA_DIR");
    if (tc.env) setenv("DATA_DIR", tc.env, 1);
    if (tc.pointer) write(".wandeloom-datadir", tc.pointer);
    EXPECT_EQ(wl::Load().DataDir, tc.expected) << (tc.env ? tc.env : "(unset)") << " / "
                                                << (tc.pointer ? tc.pointer : "(none)");
  }
  EXPECT_EQ(wl::DataDirPointerPath(), (dir_ / ".wandeloom-datadir").string());
}

TEST(DotEnvParse, LineRules) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: the line is skipped
    const char* value;
  };
  // A line is split at its first "=", so "A=b=c" gives "b=c". Both sides are trimmed, which also
  // drops the "\r" of a Windows line end, and then one pair of matching quotes is removed; mixed
  // quotes or a lone one stay. Nothing inside the value is interpreted: "\n" written as two
  // characters, "$HOME" and a later "#" remain as text, and "export" becomes part of the name.
  const Case cases[] = {
      {"A=1", "A", "1"},
      {"  A  =  spaced value  ", "A", "spaced value"},
      {"A=\"quoted\"", "A", "quoted"},
      {"A='single'", "A", "single"},
      {"A=\"mixed'", "A", "\"mixed'"},
      {"A='", "A", "'"},
      {"A=\"\"", "A", ""},
      {"A=x # not a comment", "A", "x # not a comment"},
      {"A=\"esc\\n\"", "A", "esc\\n"},
      {"A=$HOME", "A", "$HOME"},
      {"export A=1", "export A", "1"},
      {"A=b=c", "A", "b=c"},
      {"A=1\r", "A", "1"},
      {"=1", nullptr, nullptr},
      {"# A=1", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"NOEQUALS", nullptr, nullptr},
  };
  for (const auto& tc : cases) {
    auto got = wl::parseDotEnv(tc.line);
    if (!tc.name) {
      EXPECT_TRUE(got.empty()) << tc.line;
      continue;
    }
    // ASSERT stops the test here when nothing was parsed, since got[0] would then be out of range.
    ASSERT_EQ(got.size(), 1u) << tc.line;
    EXPECT_EQ(got[0].first, tc.name) << tc.line;
    EXPECT_EQ(got[0].second, tc.value) << tc.line;
  }
}

TEST_F(ConfigTest, DotEnvNeverOverwritesNonEmptyVariable) {
  setenv("WL_T_A", "from-env", 1);
  setenv("WL_T_B", "", 1);
  // The three lines cover a variable with a value, which is kept, one that is set but empty, which
  // is filled, and one that is unset. The first ends in "\r\n" to mix line endings in one file.
  auto p = write("x/.env", "WL_T_A=from-file\r\nWL_T_B=filled\nWL_T_C='c'\n");
  wl::loadDotEnv({p});
  EXPECT_STREQ(getenv("WL_T_A"), "from-env");
  EXPECT_STREQ(getenv("WL_T_B"), "filled");
  EXPECT_STREQ(getenv("WL_T_C"), "c");
}

TEST_F(ConfigTest, DotEnvUsesOnlyFirstReadableCandidate) {
  auto first = write("exe/.env", "WL_T_A=first\n");
  auto second = write("cwd/.env", "WL_T_A=second\nWL_T_B=second\n");
  // The missing path is skipped and the search ends at the first file that can be read. WL_T_B
  // appears just in the second file, so its staying unset shows that files are not merged.
  wl::loadDotEnv({(dir_ / "missing/.env").string(), first, second});
  EXPECT_STREQ(getenv("WL_T_A"), "first");
  EXPECT_EQ(getenv("WL_T_B"), nullptr);
}

TEST_F(ConfigTest, LoadReadsWorkingDirectoryDotEnv) {
  // The quotes are removed before the flag is compared, so "false" in quotes still matches the
  // exact text that turns CookieSecure off.
  write(".env", "PORT=7777\nCOOKIE_SECURE=\"false\"\n");
  wl::Config c = wl::Load();
  EXPECT_EQ(c.Port, "7777");
  EXPECT_FALSE(c.CookieSecure);
}

}  // namespace
