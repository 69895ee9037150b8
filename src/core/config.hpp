#pragma once
// The configuration record, filled once from the environment (and .env) at start and
// completed by the start-up sequence. Shared by reference for the life of the process.
// Only WorkspaceName and GooglePlacesKey change at run time; read them through the
// accessors, which are safe from any thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wl {

struct Config {
  std::string Port = "9088";
  std::string DatabaseURL;
  std::string BindAddr;
  std::string DataDir = "./data";
  std::string PublicAppURL;
  std::string HubURL;
  bool SkipIdentityBind = false;
  bool DisableTunnel = false;
  // The tunnel server's certificate: a private CA file trusted instead of the system store
  // (WANDELOOM_TUNNEL_TLS_CA), or no verification at all (WANDELOOM_TUNNEL_TLS_INSECURE=1).
  std::string TunnelTlsCA;
  bool TunnelTlsInsecure = false;
  std::string MediaURLSecret;
  std::string JWTSecret;
  std::string AdminEmail;
  std::string AdminPassword;
  bool CookieSecure = true;
  std::string S3Endpoint;
  std::string S3AccessKey;
  std::string S3SecretKey;
  std::string S3Bucket = "wandeloom-media";
  std::string R2AccountID;
  std::string R2PublicURL;
  std::string VAPIDPrivateKey;
  std::string VAPIDPublicKey;
  // Outside-service base URLs, configurable so tests can point them at loopback stand-ins.
  std::string GooglePlacesURL = "https://places.googleapis.com";
  std::string GoogleRoutesURL = "https://routes.googleapis.com";
  std::string NominatimURL = "https://nominatim.openstreetmap.org";
  bool FetchAllowPrivate = false;
  // Proxy for every outside call (WANDELOOM_HTTP_PROXY); empty: direct. The usual proxy
  // environment variables are ignored, so only this setting can route calls elsewhere.
  std::string HttpProxy;
  // Worker threads that run handlers (WANDELOOM_WORKERS, default 16).
  int Workers = 16;

  // The two run-time-changeable fields.
  std::string workspaceName() const;
  void setWorkspaceName(std::string v);
  std::string googlePlacesKey() const;
  void setGooglePlacesKey(std::string v);

  // BindAddr (or "0.0.0.0") + ":" + Port.
  std::string ListenAddr() const;

  Config() = default;
  Config(const Config& o);
  Config& operator=(const Config& o);

 private:
  mutable std::mutex mu_;
  std::string workspaceName_;
  std::string googlePlacesKey_;
};

// Reads .env (executable-side first, then the working directory) and the environment.
Config Load();
std::string DataDirPointerPath();
// Loads the first readable .env among `candidates` into the environment (exposed for tests).
void loadDotEnv(const std::vector<std::string>& candidates);

}  // namespace wl
