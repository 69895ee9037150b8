#pragma once
// Decoding and the two re-encoded renditions of a photo, on libvips. libvips and the ~100
// libraries it pulls in live in a module loaded with the first photo (imaging_module.hpp), so
// the server does not map and relocate them at every start. Only JPEG, PNG, GIF (first
// frame), BMP and TIFF are decoded: the format is told by its magic bytes and every other
// libvips loader is blocked. The image's size is read from its header and checked before any
// pixel is decoded; the pixels are then streamed through a shrink, never held at full size.
// The EXIF orientation is applied, so the renditions come out upright. Thread-safe.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace wl::photo {

// An upload that is not one of the five formats or does not decode; what() is
// "decode: <cause>".
inline constexpr std::string_view kDecodePrefix = "decode: ";
struct DecodeError : std::runtime_error {
  explicit DecodeError(const std::string& cause) : std::runtime_error(std::string(kDecodePrefix) + cause) {}
};

// An image whose header names more pixels than this, or a longer side, is refused: a few
// megabytes of PNG can describe gigabytes of pixels. what() is "image too large: <w>x<h>".
inline constexpr long long kMaxImagePixels = 100'000'000;
inline constexpr long long kMaxImageSide = 30'000;
struct TooLargeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Whether an image of w × h (as its header states) is within both limits.
bool withinSizeLimits(long long w, long long h);

inline constexpr int kPreviewBox = 1200;
inline constexpr int kThumbSide = 300;

// Loads the decoder module, starts libvips and restricts its loaders. Idempotent and
// thread-safe; makeRenditions calls it. Throws std::runtime_error (with the cause) when the
// module cannot be loaded or libvips cannot start, at this and every later call.
void initImaging();

// "jpeg", "png", "gif", "bmp", "tiff" by the leading bytes, or empty.
std::string_view sniffFormat(std::string_view bytes);

struct Renditions {
  std::string preview;    // JPEG q82 within 1200 × 1200, never enlarged
  std::string thumbnail;  // JPEG q75, exactly 300 × 300, centre of the covering scale
  int previewWidth = 0, previewHeight = 0;
};

// Decodes `bytes` once and renders both. Throws TooLargeError before decoding an image over
// the limits, DecodeError for anything else it cannot decode.
Renditions makeRenditions(std::string_view bytes);

// The preview size for an upright image of w × h.
std::pair<int, int> previewSize(int w, int h);

}  // namespace wl::photo
