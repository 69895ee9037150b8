#pragma once
// Stores an uploaded photo in three renditions (the bytes unchanged as "-original.jpg", a
// preview and a square thumbnail) and a video as one blob, under fresh keys, and reads the
// photo's EXIF. Each photo is processed within a slot of the render gate; any thread.
//
// Failures throw MediaError ("decode: …" before anything is stored, "upload original: …",
// "upload video: …"); before anything is stored, a photo over the size limits throws
// TooLargeError (image.hpp) and one the gate has no room for BusyError (render_gate.hpp). A failed preview or thumbnail upload is only logged: its key is still
// returned. Nothing stored is removed when a later step fails.
#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "photo/render_gate.hpp"
#include "storage/storage.hpp"

namespace wl::photo {

struct MediaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PhotoResult {
  std::string ID;  // the UUID in the keys (not the row's id)
  std::string R2Key;
  std::string ThumbnailKey;
  std::string PreviewKey;
  std::string ThumbnailURL;
  std::string PreviewURL;
  std::string OriginalURL;
  std::optional<double> Lat;
  std::optional<double> Lng;
  std::optional<Time> TakenAt;
  std::optional<boost::json::object> ExifData;
};

struct VideoResult {
  std::string key;
  std::string url;  // the backend's PublicURL of the key
};

class PhotoService {
 public:
  PhotoService(storage::Storage& storage, std::shared_ptr<RenderGate> gate);

  // Keys "photos/<tripId>/<uuid>-…".
  PhotoResult ProcessAndUpload(std::string_view bytes, std::string_view tripId);
  // Keys "photos/albums/<albumId>/<uuid>-…".
  PhotoResult ProcessAndUploadToAlbum(std::string_view bytes, std::string_view albumId);
  // Key "videos/<tripId>/<uuid>-<file name>", streamed from `body` (`size` bytes), stored
  // as "video/mp4". Only the last path element of `fileName` is used.
  VideoResult UploadVideo(const storage::Reader& body, std::uint64_t size, std::string_view tripId,
                          std::string_view fileName);

 private:
  PhotoResult process(std::string_view bytes, const std::string& prefix);
  storage::Storage& storage_;
  std::shared_ptr<RenderGate> gate_;
};

// The last path element of an uploaded file name (either slash), cut to at most 200 bytes
// on a character boundary, so a name can neither leave its folder nor exceed a file name.
std::string safeFileName(std::string_view name);

}  // namespace wl::photo
