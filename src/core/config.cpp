/*
 * Builds the server configuration from the environment and makes Config copyable. Load first
 * handles the .env candidates, then overlays variables on the defaults, so an unset or empty
 * variable mostly leaves the default in place. The workspace name and the Google Places key sit
 * behind a mutex and are reached through accessors, while the other fields are read and written
 * without a lock.
 */
#include "core/config.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wl {
namespace {

// The maker's hub, used when HUB_URL is not set.
constexpr const char* kDefaultHubURL = "https://hub.wandeloom.app";

// Unset and empty look the same to callers; getenv's null must not reach the std::string
// constructor.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void envInto(std::string& field, const char* name) {
  std::string v = env(name);
  if (!v.empty()) field = std::move(v);
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  // For "  /srv/x\n" b is 2 and e is 7, so 6 characters remain: "/srv/x".
  return s.substr(b, e - b + 1);
}

std::vector<std::string> dotEnvCandidates() {
  std::vector<std::string> out;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The file beside the executable is listed ahead of the one in the working directory. If the
  // link cannot be read, only the latter remains.
  if (!ec && !exe.empty()) out.push_back((exe.parent_path() / ".env").string());
  out.push_back(".env");
  return out;
}

// Reads the data directory from the pointer file. An empty result covers no HOME, an unreadable
// file and a blank one alike; trimming removes the newline an editor leaves at the end.
std::string dataDirFromPointer() {
  std::string path = DataDirPointerPath();
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return trimmed(ss.str());
}

}  // namespace

std::string Config::workspaceName() const {
  std::lock_guard lock(mu_);
  return workspaceName_;
}

void Config::setWorkspaceName(std::string v) {
  std::lock_guard lock(mu_);
  workspaceName_ = std::move(v);
}

std::string Config::googlePlacesKey() const {
  std::lock_guard lock(mu_);
  return googlePlacesKey_;
}

void Config::setGooglePlacesKey(std::string v) {
  std::lock_guard lock(mu_);
  googlePlacesKey_ = std::move(v);
}

std::string Config::ListenAddr() const { return (BindAddr.empty() ? std::string("0.0.0.0") : BindAddr) + ":" + Port; }

Config::Config(const Config& o) { *this = o; }

// Written by hand because the mutex cannot be copied. A new field has to be added here as well, or
// copies silently keep its old value.
Config& Config::operator=(const Config& o) {
  if (this == &o) return *this;
  Port = o.Port;
  DatabaseURL = o.DatabaseURL;
  BindAddr = o.BindAddr;
  DataDir = o.DataDir;
  PublicAppURL = o.PublicAppURL;
  HubURL = o.HubURL;
  SkipIdentityBind = o.SkipIdentityBind;
  DisableTunnel = o.DisableTunnel;
  TunnelTlsCA = o.TunnelTlsCA;
  TunnelTlsInsecure = o.TunnelTlsInsecure;
  MediaURLSecret = o.MediaURLSecret;
  JWTSecret = o.JWTSecret;
  AdminEmail = o.AdminEmail;
  AdminPassword = o.AdminPassword;
  CookieSecure = o.CookieSecure;
  S3Endpoint = o.S3Endpoint;
  S3AccessKey = o.S3AccessKey;
  S3SecretKey = o.S3SecretKey;
  S3Bucket = o.S3Bucket;
  R2AccountID = o.R2AccountID;
  R2PublicURL = o.R2PublicURL;
  VAPIDPrivateKey = o.VAPIDPrivateKey;
  VAPIDPublicKey = o.VAPIDPublicKey;
  GooglePlacesURL = o.GooglePlacesURL;
  GoogleRoutesURL = o.GoogleRoutesURL;
  NominatimURL = o.NominatimURL;
  FetchAllowPrivate = o.FetchAllowPrivate;
  HttpProxy = o.HttpProxy;
  Workers = o.Workers;
  // The getters lock the source and release it before this object's lock is taken. Two mutexes are
  // never held together, so two threads assigning a pair of configs to each other cannot deadlock.
  std::string ws = o.workspaceName();
  std::string key = o.googlePlacesKey();
  std::lock_guard lock(mu_);
  workspaceName_ = std::move(ws);
  googlePlacesKey_ = std::move(key);
  return *this;
}

std::string DataDirPointerPath() {
  std::string home = env("HOME");
  if (home.empty()) return {};
  return (std::filesystem::path(home) / ".wandeloom-datadir").string();
}

Config Load() {
  // Has to precede the reads below, which look at the process environment.
  loadDotEnv(dotEnvCandidates());

  Config c;
  c.HubURL = kDefaultHubURL;
  envInto(c.Port, "PORT");
  envInto(c.DatabaseURL, "DATABASE_URL");
  envInto(c.BindAddr, "BIND_ADDR");
  std::string dataDir = env("DATA_DIR");
  // DATA_DIR wins over the pointer file; with neither, the default stays.
  if (dataDir.empty()) dataDir = dataDirFromPointer();
  if (!dataDir.empty()) c.DataDir = dataDir;
  envInto(c.PublicAppURL, "PUBLIC_APP_URL");
  c.setWorkspaceName(env("WORKSPACE_NAME"));
  envInto(c.HubURL, "HUB_URL");
  // Switches of this kind need exactly "1"; "true" or "yes" leaves them off.
  c.SkipIdentityBind = env("WANDELOOM_SKIP_IDENTITY_BIND") == "1";
  c.DisableTunnel = env("WANDELOOM_DISABLE_TUNNEL") == "1";
  envInto(c.TunnelTlsCA, "WANDELOOM_TUNNEL_TLS_CA");
  c.TunnelTlsInsecure = env("WANDELOOM_TUNNEL_TLS_INSECURE") == "1";
  envInto(c.JWTSecret, "JWT_SECRET");
  envInto(c.AdminEmail, "ADMIN_EMAIL");
  envInto(c.AdminPassword, "ADMIN_PASSWORD");
  // The reverse rule: only the exact text "false" turns it off, so unset, "0" or "False" keeps
  // cookies secure.
  c.CookieSecure = env("COOKIE_SECURE") != "false";
  envInto(c.S3Endpoint, "S3_ENDPOINT");
  envInto(c.S3AccessKey, "S3_ACCESS_KEY");
  envInto(c.S3SecretKey, "S3_SECRET_KEY");
  envInto(c.S3Bucket, "S3_BUCKET");
  envInto(c.R2AccountID, "R2_ACCOUNT_ID");
  envInto(c.R2PublicURL, "R2_PUBLIC_URL");
  envInto(c.GooglePlacesURL, "WANDELOOM_GOOGLE_PLACES_URL");
  envInto(c.GoogleRoutesURL, "WANDELOOM_GOOGLE_ROUTES_URL");
  envInto(c.NominatimURL, "WANDELOOM_NOMINATIM_URL");
  c.FetchAllowPrivate = env("WANDELOOM_FETCH_ALLOW_PRIVATE") == "1";
  envInto(c.HttpProxy, "WANDELOOM_HTTP_PROXY");
  std::string workers = env("WANDELOOM_WORKERS");
  if (!workers.empty()) {
    try {
      std::size_t used = 0;
      int n = std::stoi(workers, &used);
      // The whole text must be a number from 1 to 1024. "8x" stops after 1 of 2 characters and is
      // ignored, like "0" or "2000"; stoi throws on "abc" or an overflow, and the empty catch
      // keeps the default.
      if (used == workers.size() && n > 0 && n <= 1024) c.Workers = n;
    } catch (...) {
    }
  }
  return c;
}

}  // namespace wl
