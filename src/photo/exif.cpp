/*
 * Reads EXIF out of raw photo bytes and turns it into printed tags, a signed position and a
 * capture time. extractExif asks locate for a parsed block, then walks its directories once,
 * printing entries through printValue and remembering those that carry position and time.
 * Coordinates are computed after the walk, because a value and its hemisphere letter are separate
 * entries. Bytes that cannot be used lead to absent fields, not to an exception.
 */
#include "photo/exif.hpp"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "core/text.hpp"

namespace wl::photo {

namespace {

// Gives back the reference that exif_data_new created. Entries and their bytes belong to the
// ExifData, so an ExifEntry pointer may be used only while its ExifPtr is alive.
struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// Valid UTF-8 without NUL (which PostgreSQL's jsonb refuses): anything else becomes U+FFFD, so
// camera junk in a text tag cannot break storing the map.
std::string cleanText(std::string_view s) {
  std::string text = validUtf8(std::string(s));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // NUL is itself valid UTF-8, so it needs this pass of its own after validUtf8.
    if (c == '\0') out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

// %g keeps six significant digits, which hides the noise of widening a float: 2.8f becomes
// 2.79999995 as a double and still prints as 2.8.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The value of one entry as text: ASCII as is, numbers and rationals as numbers, {n d}
// pairs, several components in brackets; undefined bytes in libexif's own text form.
std::string printValue(ExifEntry* e, ExifByteOrder order) {
  if (e->format == EXIF_FORMAT_ASCII) {
    std::string_view text(reinterpret_cast<const char*>(e->data), e->size);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return cleanText(text);
  }
  const unsigned size = exif_format_get_size(e->format);
  // The declared component count comes from the file. If it needs more bytes than the entry holds,
  // the loop below would read past the data, so libexif formats such an entry instead. Three
  // rationals, for example, need 3 × 8 = 24 bytes.
  if (e->format == EXIF_FORMAT_UNDEFINED || size == 0 || e->components * size > e->size) {
    char buf[1024] = {};
    exif_entry_get_value(e, buf, sizeof buf);
    return cleanText(buf);
  }
  std::vector<std::string> items;
  for (unsigned long i = 0; i < e->components; ++i) {
    const unsigned char* p = e->data + i * size;
    switch (e->format) {
      case EXIF_FORMAT_BYTE: items.push_back(std::to_string(*p)); break;
      case EXIF_FORMAT_SBYTE: items.push_back(std::to_string(static_cast<signed char>(*p))); break;
      case EXIF_FORMAT_SHORT: items.push_back(std::to_string(exif_get_short(p, order))); break;
      case EXIF_FORMAT_SSHORT: items.push_back(std::to_string(exif_get_sshort(p, order))); break;
      case EXIF_FORMAT_LONG: items.push_back(std::to_string(exif_get_long(p, order))); break;
      case EXIF_FORMAT_SLONG: items.push_back(std::to_string(exif_get_slong(p, order))); break;
      case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(p, order);
        items.push_back("{" + std::to_string(r.numerator) + " " + std::to_string(r.denominator) + "}");
        break;
      }
      case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(p, order);
        items.push_back("{" + std::to_string(r.numerator) + " " + std::to_string(r.denominator) + "}");
        break;
      }
      case EXIF_FORMAT_FLOAT: {
        float f;
        std::memcpy(&f, p, sizeof f);
        items.push_back(number(f));
        break;
      }
      case EXIF_FORMAT_DOUBLE: {
        double d;
        std::memcpy(&d, p, sizeof d);
        items.push_back(number(d));
        break;
      }
      default: break;
    }
  }
  // One component is printed bare and three as "[{52 1} {30 1} {36 1}]"; an entry with zero
  // components ends up as "[]".
  if (items.size() == 1) return items.front();
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// Degrees from three unsigned rationals; absent for any other shape, a zero denominator, or
// more than `maxDegrees` (90 for a latitude, 180 for a longitude): a broken tag gives no
// position rather than one off the globe.
std::optional<double> coordinate(ExifEntry* e, ExifByteOrder order, double maxDegrees) {
  // A rational is two 32-bit integers, so three of them take 24 bytes; the size test keeps the
  // reads below inside the entry.
  if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components != 3 || e->size < 24) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const ExifRational r = exif_get_rational(e->data + 8 * i, order);
    if (r.denominator == 0) return std::nullopt;
    parts[i] = static_cast<double>(r.numerator) / r.denominator;
  }
  // Degrees, minutes and seconds: 52, 30 and 36 give 52 + 0.5 + 0.01 = 52.51. The parts are
  // unsigned, so the sign can only come from the reference tag.
  const double deg = parts[0] + parts[1] / 60 + parts[2] / 3600;
  if (!std::isfinite(deg) || deg > maxDegrees) return std::nullopt;
  return deg;
}

// The entry's size counts the terminating NUL, so without the trimming "S\0" would not equal "S"
// and a 19-character time would have the wrong length. A missing or non-ASCII entry gives an empty
// string, which callers treat as no match.
std::string asciiOf(ExifEntry* e) {
  if (!e || e->format != EXIF_FORMAT_ASCII) return {};
  std::string_view text(reinterpret_cast<const char*>(e->data), e->size);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(text);
}

std::size_t entryCount(ExifData* d) {
  std::size_t n = 0;
  for (int i = 0; i < EXIF_IFD_COUNT; ++i) n += d->ifd[i] ? d->ifd[i]->count : 0;
  return n;
}

ExifPtr load(const unsigned char* data, std::size_t size) {
  ExifPtr d(exif_data_new());
  if (!d) return nullptr;
  // Read what the file holds; libexif would otherwise add "missing" tags and fix values.
  exif_data_unset_option(d.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // The option must be cleared before this call, since it takes effect during loading. The call
  // returns no status, so a block without a single entry counts as unreadable.
  exif_data_load_data(d.get(), data, static_cast<unsigned int>(size));
  return entryCount(d.get()) ? std::move(d) : nullptr;
}

// The EXIF block: a JPEG's APP1 segment, else the first "Exif\0\0" header in the bytes.
ExifPtr locate(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 6) return nullptr;
  if (auto d = load(data, bytes.size())) return d;
  // The length is given explicitly because the literal contains NULs. A match at 0 is not tried
  // again: load has already been given those same bytes.
  const auto at = bytes.find(std::string_view("Exif\0\0", 6));
  if (at == std::string_view::npos || at == 0) return nullptr;
  return load(data + at, bytes.size() - at);
}

}  // namespace

std::optional<Time> parseExifTime(std::string_view t) {
  // The length is tested first, which makes the fixed indexes here and in `num` valid.
  if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm would silently carry out-of-range fields into the next unit, so they are refused
  // beforehand. The day has only a lower bound here; its upper bound depends on the month and is
  // checked after the conversion.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    return std::nullopt;
  }
  // Time counts nanoseconds in 64 bits: a year outside 1678–2261 would overflow it.
  if (tm.tm_year + 1900 < 1678 || tm.tm_year + 1900 > 2261) return std::nullopt;
  // timegm normalises `tm` in place: 2023:02:30 comes back as 2 March. Comparing with this copy
  // exposes the shift.
  const std::tm asked = tm;
  const std::time_t secs = timegm(&tm);
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;  // 30 February
  return Time(std::chrono::seconds(secs));
}

ExifInfo extractExif(std::string_view bytes) {
  ExifInfo out;
  ExifPtr d = locate(bytes);
  if (!d) return out;
  const ExifByteOrder order = exif_data_get_byte_order(d.get());
  boost::json::object tags;
  ExifEntry *lat = nullptr, *lng = nullptr;
  std::string latRef, lngRef;
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
    ExifContent* c = d->ifd[ifd];
    if (!c) continue;
    for (unsigned i = 0; i < c->count; ++i) {
      ExifEntry* e = c->entries[i];
      // The lookup needs the directory as well as the number, because tag numbers are reused: 1 is
      // GPSLatitudeRef in the GPS directory and InteroperabilityIndex in the interoperability one.
      const char* name = exif_tag_get_name_in_ifd(e->tag, static_cast<ExifIfd>(ifd));
      if (!name) continue;
      const std::string_view n(name);
      const std::string value = printValue(e, order);
      // A name that occurs in several directories keeps the value read last.
      tags[n] = value;
      if (n == "GPSLatitude") lat = e;
      if (n == "GPSLongitude") lng = e;
      if (n == "GPSLatitudeRef") latRef = asciiOf(e);
      if (n == "GPSLongitudeRef") lngRef = asciiOf(e);
      if (n == "DateTimeOriginal") {
        // A time that does not parse leaves takenAt as it was; the tag's text is still kept in
        // `tags`.
        if (auto t = parseExifTime(asciiOf(e))) out.takenAt = t;
      }
    }
  }
  if (tags.empty()) return out;
  out.lat = coordinate(lat, order, 90);
  out.lng = coordinate(lng, order, 180);
  // With the reference "S", 52.51 becomes -52.51. Any other reference, or none, leaves the value
  // positive.
  if (out.lat && latRef == "S") *out.lat = -*out.lat;
  if (out.lng && lngRef == "W") *out.lng = -*out.lng;
  out.tags = std::move(tags);
  return out;
}

}  // namespace wl::photo
