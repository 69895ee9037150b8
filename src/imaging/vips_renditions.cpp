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

struct BlobRef {
  VipsBlob* blob;
  explicit BlobRef(std::string_view bytes) : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~BlobRef() { vips_area_unref(VIPS_AREA(blob)); }
  BlobRef(const BlobRef&) = delete;
  BlobRef& operator=(const BlobRef&) = delete;
};

// The image as its header describes it: libvips decodes no pixel until one is asked for.
VImage openHeader(std::string_view format, VipsBlob* blob) {
  auto opts = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
  if (format == "jpeg") return VImage::jpegload_buffer(blob, opts);
  if (format == "png") return VImage::pngload_buffer(blob, opts);
  if (format == "gif") return VImage::gifload_buffer(blob, opts);
  if (format == "tiff") return VImage::tiffload_buffer(blob, opts);
  return VImage::magickload_buffer(blob, opts);  // bmp: the only loader libvips has for it
}

// The smallest size that covers a kThumbSide square with w × h's aspect.
std::pair<int, int> coverSize(int w, int h) {
  if (w >= h) {
    return {std::max(kThumbSide, static_cast<int>(std::lround(static_cast<double>(w) * kThumbSide / h))),
            kThumbSide};
  }
  return {kThumbSide, std::max(kThumbSide, static_cast<int>(std::lround(static_cast<double>(h) * kThumbSide / w)))};
}

// What both renditions are cut from, for an upright w × h with preview pw × ph: the preview
// itself when it covers the thumbnail, else the image scaled to cover it, never enlarged. At
// most 30,000 × 300 pixels, so it is held in memory and decoded once.
std::pair<int, int> workingSize(int w, int h, int pw, int ph) {
  if (std::min(pw, ph) >= kThumbSide) return {pw, ph};
  const auto [cw, ch] = coverSize(w, h);
  return {std::min(w, cw), std::min(h, ch)};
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
  const auto [cw, ch] = coverSize(img.width(), img.height());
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
    const VImage header = openHeader(format, blob.blob);
    if (!withinSizeLimits(header.width(), header.height())) {
      throw TooLargeError("image too large: " + std::to_string(header.width()) + "x" +
                          std::to_string(header.height()));
    }
    // The geometry rules apply to the upright full-size image.
    int fullW = header.width(), fullH = header.height();
    if (vips_image_get_orientation_swap(header.get_image())) std::swap(fullW, fullH);
    const auto [pw, ph] = previewSize(fullW, fullH);
    const auto [ww, wh] = workingSize(fullW, fullH, pw, ph);
    // Shrink-on-load where the format has it (JPEG), and the pixels streamed through the
    // shrink in every format: the full-size image is never in memory.
    VImage img = VImage::thumbnail_buffer(blob.blob, ww,
                                          VImage::option()
                                              ->set("height", wh)
                                              ->set("size", VIPS_SIZE_FORCE)
                                              ->set("option_string", "fail_on=truncated"));
    img = forJpeg(img).copy_memory();

    Renditions out;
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
  } catch (const TooLargeError& e) {
    *error = e.what();
    return kImagingTooLarge;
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
