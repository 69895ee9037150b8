#include "photo/imaging_module.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace wl::photo {

namespace {

using vips::VImage;

constexpr int kPreviewQuality = 82;
constexpr int kThumbQuality = 75;
// A decoded image up to this many pixels is held in memory and both renditions read it;
// a larger one is decoded twice rather than risking the memory.
constexpr double kDecodeOncePixels = 64e6;

struct BlobRef {
  VipsBlob* blob;
  explicit BlobRef(std::string_view bytes) : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~BlobRef() { vips_area_unref(VIPS_AREA(blob)); }
  BlobRef(const BlobRef&) = delete;
  BlobRef& operator=(const BlobRef&) = delete;
};

VImage load(std::string_view format, VipsBlob* blob, int shrink) {
  auto opts = VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (format == "jpeg") return VImage::jpegload_buffer(blob, opts->set("shrink", shrink));
  if (format == "png") return VImage::pngload_buffer(blob, opts);
  if (format == "gif") return VImage::gifload_buffer(blob, opts);
  if (format == "tiff") return VImage::tiffload_buffer(blob, opts);
  return VImage::magickload_buffer(blob, opts);  // bmp: the only loader libvips has for it
}

// The largest JPEG shrink-on-load factor that still leaves enough pixels for both
// renditions (the preview's long side and the thumbnail's short side).
int shrinkFactor(int w, int h) {
  const int longSide = std::max(w, h), shortSide = std::min(w, h);
  for (int s : {8, 4, 2}) {
    if (longSide / s >= kPreviewBox && shortSide / s >= kThumbSide) return s;
  }
  return 1;
}

// 8-bit sRGB (or grey) without alpha, what a baseline JPEG holds.
VImage forJpeg(VImage img) {
  const auto interp = img.interpretation();
  if (interp == VIPS_INTERPRETATION_B_W || interp == VIPS_INTERPRETATION_GREY16) {
    if (interp != VIPS_INTERPRETATION_B_W) img = img.colourspace(VIPS_INTERPRETATION_B_W);
  } else if (interp != VIPS_INTERPRETATION_sRGB) {
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (img.has_alpha()) {
    const double white = img.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
    img = img.flatten(VImage::option()->set("background", std::vector<double>{white}));
  }
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  return img;
}

std::string encode(const VImage& img, int quality) {
  VipsBlob* blob =
      img.jpegsave_buffer(VImage::option()->set("Q", quality)->set("strip", true)->set("interlace", false));
  size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Lanczos-3 to exactly w × h (resize rounds; a pixel's difference is cut or padded away).
VImage resizeTo(const VImage& img, int w, int h) {
  if (img.width() == w && img.height() == h) return img;
  VImage out = img.resize(static_cast<double>(w) / img.width(),
                          VImage::option()
                              ->set("vscale", static_cast<double>(h) / img.height())
                              ->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (out.width() != w || out.height() != h) {
    out = out.embed(0, 0, std::max(w, out.width()), std::max(h, out.height()),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY))
              .crop(0, 0, w, h);
  }
  return out;
}

VImage thumbnailOf(const VImage& img) {
  const int w = img.width(), h = img.height();
  int cw, ch;
  if (w >= h) {
    ch = kThumbSide;
    cw = std::max(kThumbSide, static_cast<int>(std::lround(static_cast<double>(w) * kThumbSide / h)));
  } else {
    cw = kThumbSide;
    ch = std::max(kThumbSide, static_cast<int>(std::lround(static_cast<double>(h) * kThumbSide / w)));
  }
  const VImage covered = resizeTo(img, cw, ch);
  return covered.crop((cw - kThumbSide) / 2, (ch - kThumbSide) / 2, kThumbSide, kThumbSide);
}

void startVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("wandeloom")) throw std::runtime_error("libvips failed to start");
    // A damaged upload already fails with its cause; libvips' own warnings would only put
    // lines that are not JSON on the log.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Decoded uploads are never asked for twice; the cache would only pin their memory.
    vips_cache_set_max(0);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed : {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",
                                "VipsForeignLoadNsgifBuffer", "VipsForeignLoadTiffBuffer",
                                "VipsForeignLoadMagickBuffer"}) {
      vips_operation_block_set(allowed, FALSE);
    }
  });
}

Renditions render(std::string_view bytes) {
  startVips();
  const std::string_view format = sniffFormat(bytes);
  if (format.empty()) throw DecodeError("unsupported image format");
  try {
    BlobRef blob(bytes);
    VImage img = load(format, blob.blob, 1);
    int shrink = 1;
    if (format == "jpeg") {
      shrink = shrinkFactor(img.width(), img.height());
      if (shrink > 1) img = load(format, blob.blob, shrink);
    }
    // The geometry rules apply to the upright full-size image.
    const bool turned = vips_image_get_orientation_swap(img.get_image());
    int fullW = img.width() * shrink, fullH = img.height() * shrink;
    if (shrink > 1) {
      // shrink-on-load rounds up; the header of the unshrunk image has the exact size
      VImage header = load(format, blob.blob, 1);
      fullW = header.width();
      fullH = header.height();
    }
    if (turned) std::swap(fullW, fullH);
    img = forJpeg(img.autorot());
    if (static_cast<double>(img.width()) * img.height() <= kDecodeOncePixels) img = img.copy_memory();

    Renditions out;
    const auto [pw, ph] = previewSize(fullW, fullH);
    out.previewWidth = pw;
    out.previewHeight = ph;
    out.preview = encode(resizeTo(img, pw, ph), kPreviewQuality);
    out.thumbnail = encode(thumbnailOf(img), kThumbQuality);
    return out;
  } catch (const vips::VError& e) {
    std::string cause = e.what();
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    vips_error_clear();
    throw DecodeError(cause.empty() ? "invalid image" : cause);
  }
}

int start(std::string* error) {
  try {
    startVips();
    return 0;
  } catch (const std::exception& e) {
    *error = e.what();
    return kImagingFailed;
  }
}

int renderInto(std::string_view bytes, Renditions* out, std::string* error) {
  try {
    *out = render(bytes);
    return 0;
  } catch (const DecodeError& e) {
    *error = std::string_view(e.what()).substr(kDecodePrefix.size());
    return kImagingDecodeFailed;
  } catch (const std::exception& e) {
    *error = e.what();
    return kImagingFailed;
  }
}

constexpr ImagingModule kModule{kImagingAbi, start, renderInto};

}  // namespace

}  // namespace wl::photo

extern "C" __attribute__((visibility("default"))) const wl::photo::ImagingModule* wl_imaging_module() {
  return &wl::photo::kModule;
}
