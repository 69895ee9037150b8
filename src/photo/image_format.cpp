// What both the server and the decoder module need: compiled into each.
#include <algorithm>

#include "photo/image.hpp"

namespace wl::photo {

std::string_view sniffFormat(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\xFF\xD8\xFF")) return "jpeg";
  if (starts("\x89PNG")) return "png";
  if (starts("GIF8")) return "gif";
  if (starts("BM")) return "bmp";
  // Explicit lengths, since these signatures contain a NUL that would end a plain literal early.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  return {};
}

bool withinSizeLimits(long long w, long long h) {
  // The side tests run first and bound the product: 30,000 × 30,000 passes them but fails on
  // pixels.
  return w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// 2400 × 1200 has aspect 2 and becomes 1200 × 600. For 30,000 × 10 the height truncates to 0, so
// it is raised to 1.
std::pair<int, int> previewSize(int w, int h) {
  if (w <= kPreviewBox && h <= kPreviewBox) return {w, h};
  const double aspect = static_cast<double>(w) / h;
  if (aspect > 1) return {kPreviewBox, std::max(1, static_cast<int>(kPreviewBox / aspect))};
  return {std::max(1, static_cast<int>(kPreviewBox * aspect)), kPreviewBox};
}

}  // namespace wl::photo
