/*
 * Takes uploads from bytes to stored blobs and a result the caller can save. Both photo entry
 * points differ only in their key prefix and share process, which reads EXIF and renders under a
 * gate slot, then uploads. Videos skip decoding and are streamed straight to storage. No database
 * row is written here; the keys and URLs in the result are the link to what was stored.
 */
#include "photo/photo_service.hpp"

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "photo/exif.hpp"
#include "photo/image.hpp"

namespace wl::photo {

namespace {

constexpr std::size_t kMaxFileName = 200;

}  // namespace

// libvips starts with the first photo: its format modules map some 20 MB of libraries that
// a server which never receives a photo does not need.
PhotoService::PhotoService(storage::Storage& storage, std::shared_ptr<RenderGate> gate)
    : storage_(storage), gate_(std::move(gate)) {}

PhotoResult PhotoService::ProcessAndUpload(std::string_view bytes, std::string_view tripId) {
  return process(bytes, "photos/" + std::string(tripId) + "/");
}

PhotoResult PhotoService::ProcessAndUploadToAlbum(std::string_view bytes, std::string_view albumId) {
  return process(bytes, "photos/albums/" + std::string(albumId) + "/");
}

PhotoResult PhotoService::process(std::string_view bytes, const std::string& prefix) {
  PhotoResult r;
  r.ID = crypto::uuidV4();
  const std::string base = prefix + r.ID;
  ExifInfo exif;
  Renditions renditions;
  {
    // Taken first: `bytes` may be a mapped file, paged in only from here.
    const RenderGate::Slot slot = gate_->enter();
    // EXIF comes from the uploaded bytes, not from a rendition, and absent EXIF does not stop the
    // photo.
    exif = extractExif(bytes);
    try {
      // Only DecodeError is translated; other exceptions, TooLargeError among them, pass through
      // unchanged. Nothing has been stored at this point.
      renditions = makeRenditions(bytes);
    } catch (const DecodeError& e) {
      metrics::photoRenders().add({"failed"});
      throw MediaError(e.what());
    }
    metrics::photoRenders().add({"ok"});
  }
  // The slot was released at the end of the block above, so the uploads do not occupy render
  // capacity.
  r.R2Key = base + "-original.jpg";
  r.PreviewKey = base + "-preview.jpg";
  r.ThumbnailKey = base + "-thumb.jpg";
  // The original goes first and is the one upload that must succeed: if it fails, neither
  // rendition is sent.
  try {
    storage_.Upload(r.R2Key, bytes, "image/jpeg");
  } catch (const std::exception& e) {
    throw MediaError(std::string("upload original: ") + e.what());
  }
  try {
    storage_.Upload(r.PreviewKey, renditions.preview, "image/jpeg");
  } catch (const std::exception& e) {
    log::warn("failed to upload preview", {{"error", e.what()}});
  }
  try {
    storage_.Upload(r.ThumbnailKey, renditions.thumbnail, "image/jpeg");
  } catch (const std::exception& e) {
    log::warn("failed to upload thumbnail", {{"error", e.what()}});
  }
  r.OriginalURL = storage_.PublicURL(r.R2Key);
  r.PreviewURL = storage_.PublicURL(r.PreviewKey);
  r.ThumbnailURL = storage_.PublicURL(r.ThumbnailKey);
  r.Lat = exif.lat;
  r.Lng = exif.lng;
  r.TakenAt = exif.takenAt;
  r.ExifData = std::move(exif.tags);
  return r;
}

VideoResult PhotoService::UploadVideo(const storage::Reader& body, std::uint64_t size,
                                      std::string_view tripId, std::string_view fileName) {
  VideoResult v;
  // The fresh UUID keeps two uploads of the same file name apart; originalStem in photos.cpp
  // relies on this "<uuid>-<name>" form.
  v.key = "videos/" + std::string(tripId) + "/" + crypto::uuidV4() + "-" + safeFileName(fileName);
  try {
    storage_.Upload(v.key, body, size, "video/mp4");
  } catch (const std::exception& e) {
    throw MediaError(std::string("upload video: ") + e.what());
  }
  v.url = storage_.PublicURL(v.key);
  return v;
}

std::string safeFileName(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.size() > kMaxFileName) {
    // name[n] is the first byte dropped. If a three-byte character occupies bytes 199 to 201,
    // name[200] is a continuation byte, so the cut moves back to 199 and the whole character goes.
    std::size_t n = kMaxFileName;
    // back off to the start of a UTF-8 sequence
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name = name.substr(0, n);
  }
  return std::string(name);
}

}  // namespace wl::photo
