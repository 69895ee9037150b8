// Photo processing on real images made by ImageMagick and exiftool (fixtures/).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "photo/exif.hpp"
#include "photo/image.hpp"
#include "photo/imaging_module.hpp"
#include "photo/photo_service.hpp"
#include "photo/render_gate.hpp"
#include "memory_storage.hpp"
#include "support/media_fixtures.hpp"

namespace wl::photo {
namespace {

using test::readMediaFixture;
using testing::MemoryStorage;

// Width and height from a JPEG's start-of-frame segment.
std::pair<int, int> jpegSize(const std::string& b) {
  // Offset 2 skips the two-byte start-of-image marker, so the walk begins at the first segment.
  std::size_t i = 2;
  // The furthest byte read below is i + 8, so the bound keeps each read inside the string; a
  // cut-off file falls out of the loop.
  while (i + 9 < b.size()) {
    // The cast matters because plain char may be signed, and 0xFF would then compare as -1. Losing
    // step with the segments gives {0, 0}, which matches no size expected here.
    if (static_cast<unsigned char>(b[i]) != 0xFF) return {0, 0};
    const unsigned char marker = b[i + 1];
    // The length is big-endian and counts its own two bytes but not the two marker bytes.
    const std::size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
    // These three markers start baseline, extended sequential and progressive frames; their
    // headers share one layout.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // Height comes before width, after the length and one precision byte. A width of 1200 is
      // stored as 04 B0: 4 * 256 + 176.
      const int h = (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
      const int w = (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
      return {w, h};
    }
    // Two marker bytes plus the length reach the next segment: one at offset 2 with length 16 is
    // followed by one at offset 20.
    i += 2 + len;
  }
  return {0, 0};
}

// True when a baseline frame marker is present and a progressive one is not. Compressed image data
// stuffs a 00 after an FF byte, so neither pair turns up there by chance.
bool baseline(const std::string& b) {
  return b.find("\xFF\xC0", 2) != std::string::npos && b.find("\xFF\xC2", 2) == std::string::npos;
}

TEST(PhotoRenditions, FollowTheSizeRulesForEachFormat) {
  struct Case {
    const char* fixture;
    int previewW, previewH;
  };
  // A longer side above 1200 is brought down to 1200 and the other follows the ratio: 4000x3000
  // gives 3000 * 1200 / 4000 = 900.
  const Case cases[] = {
      {"large-4000x3000.jpg", 1200, 900},
      {"tall-3000x4000.jpg", 900, 1200},
      {"medium-800x600.png", 800, 600},  // never enlarged
      {"anim-40x30.gif", 40, 30},
      {"small-50x40.bmp", 50, 40},
      {"small-50x40.tiff", 50, 40},
      {"orient6-800x400.jpg", 400, 800},  // stored sideways, rendered upright
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Renditions r = makeRenditions(readMediaFixture(c.fixture));
    EXPECT_EQ(jpegSize(r.preview), std::make_pair(c.previewW, c.previewH));
    // The thumbnail has one fixed size whatever the source's shape, so the 40x30 GIF is enlarged
    // here although its preview is not.
    EXPECT_EQ(jpegSize(r.thumbnail), std::make_pair(300, 300));
    EXPECT_TRUE(baseline(r.preview));
    EXPECT_TRUE(baseline(r.thumbnail));
  }
}

// The header decides, before any pixel is decoded: a size over the limits is TooLargeError
// whatever follows it; a size within them goes on to decoding, which these scraps fail.
TEST(PhotoRenditions, SizesOverTheLimitsAreRefusedFromTheHeader) {
  struct Case {
    std::uint32_t w, h;
    bool tooLarge;
  };
  // Each side and the pixel count have their own limit. 30001x10 is only 300,010 pixels but one
  // side is too long; 10001x10001 is 100,020,001 pixels and fails on area, while 10000x10000 sits
  // exactly on the limit and passes.
  const Case cases[] = {
      {30001, 10, true},    {10, 30001, true},     {10001, 10001, true},  // > 100 MP
      {50000, 50000, true}, {10000, 10000, false}, {30000, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(withinSizeLimits(c.w, c.h), !c.tooLarge);
    // No case may return normally; the type of the exception tells whether the size check or the
    // decoder refused the bytes.
    try {
      makeRenditions(test::pngWithSize(c.w, c.h, 1000));
      ADD_FAILURE() << "rendered";
    } catch (const TooLargeError& e) {
      EXPECT_TRUE(c.tooLarge) << e.what();
      EXPECT_EQ(e.what(), "image too large: " + std::to_string(c.w) + "x" + std::to_string(c.h));
    } catch (const DecodeError& e) {
      EXPECT_FALSE(c.tooLarge) << e.what();
    }
  }

  MemoryStorage store;
  PhotoService service(store, std::make_shared<RenderGate>(2, 0));
  // The service lets the same error through to its caller, and the refusal comes before anything
  // is written to storage.
  EXPECT_THROW(service.ProcessAndUpload(test::pngWithSize(50000, 50000), "t"), TooLargeError);
  EXPECT_TRUE(store.blobs.empty());
}

// Two renders run; one more may wait; the next is refused at once. A freed slot lets the
// waiting one in.
TEST(RenderGate, RunsTwoQueuesToItsBoundAndRefusesBeyond) {
  RenderGate gate(2, 1);
  // Holding the slots in optionals lets the test release the first one halfway with reset().
  std::optional<RenderGate::Slot> first(gate.enter()), second(gate.enter());
  // Written by the waiting thread and read by the test thread, hence atomic.
  std::atomic<bool> entered = false;
  std::thread waiter([&] {
    const RenderGate::Slot slot = gate.enter();
    entered = true;
  });
  while (gate.waiting() == 0) std::this_thread::yield();
  // Both slots are taken and the waiter is already counted, so the queue of one is full. Without
  // the spin on waiting() above, this call could take the queue place itself and block the test.
  EXPECT_THROW(gate.enter(), BusyError);
  EXPECT_FALSE(entered);
  // Destroying the slot must wake the waiter; if it did not, the join below would never return.
  first.reset();
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(gate.waiting(), 0u);
  RenderGate noQueue(1, 0);
  // The slot needs a name to live to the end of the test. A discarded temporary would free the
  // gate before the next call.
  const RenderGate::Slot only = noQueue.enter();
  EXPECT_THROW(noQueue.enter(), BusyError);
}

TEST(PhotoRenditions, PreviewSizeTruncatesLikeTheRule) {
  EXPECT_EQ(previewSize(4000, 3000), std::make_pair(1200, 900));
  EXPECT_EQ(previewSize(3000, 4000), std::make_pair(900, 1200));
  EXPECT_EQ(previewSize(1201, 1000), std::make_pair(1200, 999));  // 999.16… cut
  // A side of exactly 1200 is within the rule, so nothing is scaled.
  EXPECT_EQ(previewSize(1200, 1200), std::make_pair(1200, 1200));
  // 1300 * 1200 / 5000 is exactly 312, so truncation has nothing to cut here.
  EXPECT_EQ(previewSize(5000, 1300), std::make_pair(1200, 312));
}

// The server opens the decoder from a file; whatever stands there, a failure must come back
// as a cause naming it, never as a crash.
TEST(DecoderModule, WhatIsNotTheModuleIsRefusedWithItsCause) {
  const std::string jpeg = (std::filesystem::temp_directory_path() / "wl-not-a-module.so").string();
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // path is opened.
  std::ofstream(jpeg, std::ios::binary) << readMediaFixture("no-exif.jpg");
  // The cases are a missing file, an existing file that holds a JPEG, and the name of a library
  // that is not the imaging module.
  for (const std::string& path : {std::string("/nonexistent/wandeloom-imaging.so"), jpeg, std::string("libexif.so.12")}) {
    std::string error;
    EXPECT_EQ(openImagingModule(path, &error), nullptr) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  std::filesystem::remove(jpeg);
}

TEST(PhotoService, StoresTheUploadUnchangedAndBothRenditions) {
  MemoryStorage store;
  PhotoService service(store, std::make_shared<RenderGate>(2, 0));
  const std::string png = readMediaFixture("medium-800x600.png");
  const PhotoResult r = service.ProcessAndUpload(png, "trip-1");
  // The key ends in .jpg whatever was uploaded; neither the name nor the stored content type
  // follows the PNG bytes.
  EXPECT_EQ(r.R2Key, "photos/trip-1/" + r.ID + "-original.jpg");
  EXPECT_EQ(r.PreviewKey, "photos/trip-1/" + r.ID + "-preview.jpg");
  EXPECT_EQ(r.ThumbnailKey, "photos/trip-1/" + r.ID + "-thumb.jpg");
  EXPECT_EQ(r.OriginalURL, "/media/" + r.R2Key);
  // The count is asserted first because operator[] below would add an empty entry for a missing
  // key.
  ASSERT_EQ(store.blobs.size(), 3u);
  EXPECT_EQ(store.blobs[r.R2Key].first, png);  // byte for byte, though it is a PNG
  for (const auto& [key, blob] : store.blobs) EXPECT_EQ(blob.second, "image/jpeg") << key;

  const PhotoResult a = service.ProcessAndUploadToAlbum(png, "album-9");
  EXPECT_EQ(a.R2Key, "photos/albums/album-9/" + a.ID + "-original.jpg");
  // The same bytes uploaded again get a new ID, so a second upload does not overwrite the first.
  EXPECT_NE(a.ID, r.ID);
}

TEST(PhotoService, RefusesWhatItCannotDecodeAndStoresNothing) {
  MemoryStorage store;
  PhotoService service(store, std::make_shared<RenderGate>(2, 0));
  // The last input needs its explicit length of 12, as it starts with NUL bytes and would
  // otherwise be empty. Its literal is split because the f of ftyp is a hex digit and would be
  // read as part of \x18.
  for (const std::string bytes : {readMediaFixture("small.webp"), readMediaFixture("truncated.jpg"),
                                  std::string(), std::string("not an image at all"),
                                  std::string("\x00\x00\x00\x18" "ftypheic", 12)}) {
    try {
      service.ProcessAndUpload(bytes, "t");
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const MediaError& e) {
      // rfind limited to position 0 is a prefix test: the message must begin with "decode: ".
      EXPECT_EQ(std::string(e.what()).rfind("decode: ", 0), 0u) << e.what();
    }
  }
  EXPECT_TRUE(store.blobs.empty());
}

TEST(PhotoService, AFailedRenditionUploadKeepsItsKey) {
  MemoryStorage store;
  store.failSuffix = "-thumb.jpg";
  PhotoService service(store, std::make_shared<RenderGate>(2, 0));
  const PhotoResult r = service.ProcessAndUpload(readMediaFixture("no-exif.jpg"), "t");
  // A rendition that fails to upload is not an error for the caller: the result still names its
  // key, though no blob stands behind it, and the preview is stored as usual.
  EXPECT_FALSE(r.ThumbnailKey.empty());
  EXPECT_EQ(store.blobs.count(r.ThumbnailKey), 0u);
  EXPECT_EQ(store.blobs.count(r.PreviewKey), 1u);

  // The original is different: when it cannot be stored the whole call throws, with the storage
  // error behind an "upload original: " prefix.
  store.failSuffix = "-original.jpg";
  try {
    service.ProcessAndUpload(readMediaFixture("no-exif.jpg"), "t");
    ADD_FAILURE() << "no error";
  } catch (const MediaError& e) {
    EXPECT_STREQ(e.what(), "upload original: write file: disk full");
  }
}

TEST(PhotoService, VideosKeepOnlyTheLastElementOfTheirName) {
  MemoryStorage store;
  PhotoService service(store, std::make_shared<RenderGate>(2, 0));
  const std::string bytes = "not really a video";
  std::size_t pos = 0;
  // Hands out the bytes in pieces of at most len and returns 0 once pos reaches the end. pos is
  // captured by reference, so the reader serves a single pass.
  auto reader = [&](char* buf, std::size_t len) {
    const std::size_t n = std::min(len, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return n;
  };
  const VideoResult v = service.UploadVideo(reader, bytes.size(), "t1", "../../etc/clip.mov");
  ASSERT_EQ(v.key.rfind("videos/t1/", 0), 0u);
  // "-clip.mov" is 9 characters. The prefix asserted above is 10 long, so the subtraction cannot
  // wrap.
  EXPECT_EQ(v.key.substr(v.key.size() - 9), "-clip.mov");
  EXPECT_EQ(v.key.find(".."), std::string::npos);
  // The content type is video/mp4 even though the name ends in .mov.
  EXPECT_EQ(store.blobs[v.key].second, "video/mp4");
  EXPECT_EQ(store.blobs[v.key].first, bytes);
  EXPECT_EQ(safeFileName("a\\b\\c.mp4"), "c.mp4");
}

TEST(Exif, ReadsPositionTimeAndTags) {
  const ExifInfo north = extractExif(readMediaFixture("gps-north.jpg"));
  ASSERT_TRUE(north.lat && north.lng && north.takenAt && north.tags);
  // 25 degrees, 2 minutes and 30849 / 2500 = 12.3396 seconds: 25 + 2 / 60 + 12.3396 / 3600 is
  // about 25.03676.
  EXPECT_NEAR(*north.lat, 25.0368, 0.00005);
  EXPECT_NEAR(*north.lng, 121.5, 1e-9);
  EXPECT_EQ(formatRFC3339(*north.takenAt), "2024-05-01T08:30:00Z");
  // Rational tags are listed as raw {numerator denominator} pairs, not as the computed degrees.
  EXPECT_EQ(north.tags->at("GPSLatitude").as_string(), "[{25 1} {2 1} {30849 2500}]");
  EXPECT_EQ(north.tags->at("GPSLatitudeRef").as_string(), "N");
  EXPECT_EQ(north.tags->at("Make").as_string(), "TestCam");
  EXPECT_EQ(north.tags->at("DateTimeOriginal").as_string(), "2024:05:01 08:30:00");

  const ExifInfo south = extractExif(readMediaFixture("gps-south-west.jpg"));
  ASSERT_TRUE(south.lat && south.lng);
  // The S and W references turn the same magnitudes negative.
  EXPECT_NEAR(*south.lat, -25.0368, 0.00005);
  EXPECT_NEAR(*south.lng, -121.5, 1e-9);

  const ExifInfo none = extractExif(readMediaFixture("no-exif.jpg"));
  EXPECT_FALSE(none.lat || none.lng || none.takenAt || none.tags);
  EXPECT_FALSE(extractExif("").tags);
}

// Replaces the first occurrence of a 4-byte value (in either byte order) in the EXIF block.
void patchLong(std::string& b, std::uint32_t from, std::uint32_t to) {
  // Big-endian is tried first, then little-endian: 30849 is 0x7881, so the search is for 00 00 78
  // 81 and then 81 78 00 00. The replacement has the same length, so offsets inside the EXIF block
  // stay valid.
  for (bool big : {true, false}) {
    std::string f(4, '\0'), t(4, '\0');
    for (int i = 0; i < 4; ++i) {
      const int shift = big ? 24 - 8 * i : 8 * i;
      f[i] = static_cast<char>((from >> shift) & 0xFF);
      t[i] = static_cast<char>((to >> shift) & 0xFF);
    }
    if (auto at = b.find(f); at != std::string::npos) {
      b.replace(at, 4, t);
      return;
    }
  }
  // FAIL returns from this helper only and needs a void function; the calling test runs on.
  FAIL() << "value not found";
}

TEST(Exif, AZeroDenominatorGivesNoCoordinate) {
  std::string bytes = readMediaFixture("gps-north.jpg");
  patchLong(bytes, 30849, 0);  // keep the numerator distinct, then zero its denominator
  patchLong(bytes, 2500, 0);
  const ExifInfo info = extractExif(bytes);
  EXPECT_FALSE(info.lat);
  // The two coordinates are judged separately, so a broken latitude leaves the longitude in place.
  // The raw tag is still listed as well.
  ASSERT_TRUE(info.lng);
  EXPECT_EQ(info.tags->at("GPSLatitude").as_string(), "[{25 1} {2 1} {0 0}]");
}

TEST(Exif, ALatitudeBeyondTheGlobeGivesNoCoordinate) {
  std::string bytes = readMediaFixture("gps-north.jpg");
  // The new numerator still fits an unsigned 32-bit field, whose maximum is 4,294,967,295.
  patchLong(bytes, 30849, 4000000000u);  // 4e9/2500 seconds: 25° 2' plus some 444°
  const ExifInfo info = extractExif(bytes);
  EXPECT_FALSE(info.lat);
  ASSERT_TRUE(info.lng);
  EXPECT_EQ(*info.lng, 121.5);
}

TEST(Exif, CaptureTimeNeedsTheExifForm) {
  EXPECT_TRUE(parseExifTime("2024:05:01 08:30:00"));
  EXPECT_FALSE(parseExifTime("2024-05-01 08:30:00"));
  EXPECT_FALSE(parseExifTime("2024:02:30 08:30:00"));
  EXPECT_FALSE(parseExifTime("2024:05:01 08:30"));
  // The colons stand where they should but there are no digits, so checking the separators alone
  // is not enough.
  EXPECT_FALSE(parseExifTime("    :  :     :  :  "));
  // Years a nanosecond clock cannot hold are refused rather than wrapped.
  EXPECT_FALSE(parseExifTime("1012:05:01 08:30:00"));
  // A signed 64-bit count of nanoseconds from 1970 reaches from 1677 to 2262, which leaves out
  // 1012 and 9999 but holds 1900 as a negative count.
  EXPECT_FALSE(parseExifTime("9999:12:31 23:59:59"));
  EXPECT_TRUE(parseExifTime("1900:01:01 00:00:00"));
}

TEST(Exif, TextTagsAreValidUtf8WithoutNul) {
  std::string bytes = readMediaFixture("gps-north.jpg");
  const auto at = bytes.find("TestCam");
  ASSERT_NE(at, std::string::npos);
  // The explicit length keeps the embedded NUL. Seven bytes replace the seven of "TestCam", so the
  // tag's stored size still fits.
  bytes.replace(at, 7, std::string("T\xED\xA0\x80\0am", 7));  // a UTF-16 surrogate, then NUL
  const ExifInfo info = extractExif(bytes);
  ASSERT_TRUE(info.tags);
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  bool found = false;
  // The three surrogate bytes and the NUL each become one U+FFFD, four in all. The search goes by
  // value, so it does not depend on which tag held the text.
  for (const auto& tag : *info.tags) found = found || tag.value() == ("T" + r + r + r + r + "am").c_str();
  EXPECT_TRUE(found) << boost::json::serialize(*info.tags);
}

}  // namespace
}  // namespace wl::photo
