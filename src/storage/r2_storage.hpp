#pragma once
// Blobs in a bucket of an S3-compatible object store (Cloudflare R2 or any S3 endpoint),
// reached through outside::fetch with requests signed by our SigV4 signer (static
// credentials, region "auto"). With S3Endpoint set, requests go path-style to that endpoint
// (".../bucket/key"); otherwise virtual-host style to the R2 account endpoint
// ("https://bucket.<account>.r2.cloudflarestorage.com/key"). Uploads stream from the reader
// and announce an unsigned payload; downloads stream to the sink, or to a reader chunk by chunk. No mutable state: any
// thread. Failures throw Error with the store's status and error code in the message.
#include <chrono>
#include <functional>
#include <string>

#include "core/config.hpp"
#include "storage/sigv4.hpp"
#include "storage/storage.hpp"

namespace wl::storage {

class R2Storage : public Storage {
 public:
  // Never fails: without an access key it logs a warning and every operation but PublicURL
  // fails with "R2 storage not configured".
  explicit R2Storage(const Config& cfg);

  void Delete(std::string_view key) override;
  Fetched Get(std::string_view key, const std::optional<ByteRange>& range, const Sink& sink) override;
  // The transfer runs on a thread of its own; the reader takes its chunks one at a time.
  std::unique_ptr<BlobReader> Open(std::string_view key, const std::optional<ByteRange>& range) override;
  std::string PublicURL(std::string_view key) const override;
  void Upload(std::string_view key, const Reader& body, std::uint64_t size,
              std::string_view contentType) override;
  using Storage::Upload;

  // The URL of `key` and the Host header its requests carry (exposed for tests).
  std::string objectURL(std::string_view key) const;
  const std::string& host() const { return host_; }

  // The clock that stamps signatures; tests pin it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

 private:
  struct Call;
  void requireClient() const;
  sigv4::Pairs signedHeaders(const std::string& method, std::string_view key, sigv4::Pairs extra,
                             const std::string& payloadHash) const;

  bool configured_ = false;
  sigv4::Credentials cred_;
  std::string bucket_;
  std::string publicURL_;
  std::string base_;     // scheme://authority[/prefix] the object paths are appended to
  std::string prefix_;   // path before the key: "/bucket" path-style, "" virtual-host
  std::string host_;
};

}  // namespace wl::storage
