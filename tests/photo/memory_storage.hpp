/*
 * Keeps uploaded blobs in a map, so that photo tests can inspect what was stored and make chosen
 * uploads fail without touching a disk or network.
 */
#pragma once
// Blob storage in memory for the photo tests.
#include <map>
#include <string>
#include <utility>

#include "storage/storage.hpp"

namespace wl::photo::testing {

// Keeps blobs in memory; keys ending in `failSuffix` fail to upload.
class MemoryStorage : public storage::Storage {
 public:
  std::string failSuffix;
  std::map<std::string, std::pair<std::string, std::string>> blobs;  // key → bytes, type

  void Delete(std::string_view key) override { blobs.erase(std::string(key)); }
  // Ignores the requested range and hands over the whole blob in one call. A missing key throws
  // here, while Delete lets it pass.
  storage::Fetched Get(std::string_view key, const std::optional<storage::ByteRange>&,
                       const storage::Sink& sink) override {
    auto it = blobs.find(std::string(key));
    if (it == blobs.end()) throw storage::Error("missing");
    sink(it->second.first);
    return {it->second.second, it->second.first.size(), 0, it->second.first.size()};
  }
  std::string PublicURL(std::string_view key) const override { return "/media/" + std::string(key); }
  void Upload(std::string_view key, const storage::Reader& body, std::uint64_t, std::string_view type) override {
    const std::string k(key);
    // An empty suffix would match every key, so it turns failing off. The length is compared first
    // because the subtraction would wrap for a shorter key.
    if (!failSuffix.empty() && k.size() >= failSuffix.size() &&
        k.compare(k.size() - failSuffix.size(), failSuffix.size(), failSuffix) == 0) {
      throw storage::Error("write file: disk full");
    }
    // Reads until the body returns 0; the announced size is not checked. The blob is stored only
    // after the last read, so a body that throws leaves nothing behind.
    std::string bytes;
    char buf[4096];
    while (std::size_t n = body(buf, sizeof buf)) bytes.append(buf, n);
    blobs[k] = {bytes, std::string(type)};
  }
  using Storage::Upload;
};

}  // namespace wl::photo::testing
