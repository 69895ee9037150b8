#pragma once
// The manifest of a backup folder: every file in it (paths relative to the folder, with '/'),
// with its size and SHA-256. Written last, so a folder with a manifest is a finished backup.
// The paths come from a file that anyone could have edited: readManifest refuses any that is
// absolute, climbs with "..", or names the manifest itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace wl::ops {

inline constexpr const char* kManifestName = "manifest.json";
// The database's name inside a backup, whatever its name in the data directory.
inline constexpr const char* kDatabaseName = "wandeloom.db";

struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct Manifest {
  std::string createdAt;  // RFC 3339
  std::vector<ManifestFile> files;
};

// Writes `dir`/manifest.json through a temporary file and a rename, synced to disk.
Result<void> writeManifest(const std::filesystem::path& dir, const Manifest& m);
Result<Manifest> readManifest(const std::filesystem::path& dir);

// Copies `from` to `to` (created, or replaced) and returns its entry, hashed as it is read;
// `to` is synced to disk. `relative` is the entry's path.
Result<ManifestFile> copyHashed(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::string relative);
// The SHA-256 (hex) and size of a file.
Result<ManifestFile> hashFile(const std::filesystem::path& file, std::string relative);

}  // namespace wl::ops
