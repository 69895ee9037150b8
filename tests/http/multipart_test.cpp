#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include "fixture_path.hpp"

namespace wl::http {
namespace {

std::string readPart(const MultipartForm& form, const MultipartPart& part) {
  std::string out;
  BodyStream in = form.open(part);
  char buf[7];  // small, so parts are read in several steps
  while (std::size_t n = in.read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// A body the way the server keeps a large one: in a temporary file.
Body fileBody(const std::string& text) {
  BodyBuilder b("", kMemoryBodyBytes + 1);
  b.append(text.data(), text.size());
  return b.finish();
}

// Captured from `curl -F "file=@photo.png;type=image/png" -F place_id=p-123 -F "note=héllo wörld"`;
// the file's bytes contain CR LF and a line that starts with "--".
constexpr const char* kCurlType =
    "multipart/form-data; boundary=------------------------9c36baabbae978c8";

TEST(Multipart, ParsesCurlFormWithBinaryFile) {
  Body body = test::readFixture("curl_form.bin");
  MultipartForm form = parseMultipart(body, kCurlType);
  ASSERT_EQ(form.parts.size(), 3u);

  const MultipartPart* file = form.file("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "photo.png");
  EXPECT_EQ(file->contentType, "image/png");
  constexpr char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR-binary\r\n--not-a-boundary\r\n";
  EXPECT_EQ(readPart(form, *file), std::string(kPng, sizeof kPng - 1));
  EXPECT_EQ(form.view(*file).bytes(), std::string_view(kPng, sizeof kPng - 1));

  EXPECT_EQ(form.value("place_id"), "p-123");
  EXPECT_EQ(form.value("note"), "h\xc3\xa9llo w\xc3\xb6rld");
  EXPECT_EQ(form.value("file"), std::nullopt);  // a file part is not a text field
  EXPECT_EQ(form.file("place_id"), nullptr);
}

TEST(Multipart, AcceptsQuotedBoundaryPreambleAndExtendedFilename) {
  std::string body =
      "preamble to ignore\r\n"
      "--b\"x\r\n"
      "content-disposition: form-data; name=\"f\"; filename=\"a.jpg\"; filename*=UTF-8''caf%C3%A9.jpg\r\n"
      "\r\n"
      "DATA\r\n"
      "--b\"x\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n"
      "\r\n"
      "\r\n"
      "--b\"x--\r\n";
  MultipartForm form = parseMultipart(body, "Multipart/Form-Data; charset=utf-8; boundary=\"b\\\"x\"");
  ASSERT_EQ(form.parts.size(), 2u);
  EXPECT_EQ(form.parts[0].filename, "caf\xc3\xa9.jpg");
  EXPECT_EQ(readPart(form, form.parts[0]), "DATA");
  EXPECT_EQ(form.value("empty"), "");
}

TEST(Multipart, MalformedInputFailsWithACause) {
  struct Case {
    std::string contentType;
    std::string body;
    std::string error;
  };
  const std::string ok = "multipart/form-data; boundary=XX";
  const std::vector<Case> cases = {
      {"application/json", "{}", "content type is not multipart/form-data"},
      {"multipart/form-data", "--XX--", "missing multipart boundary"},
      {"multipart/form-data; boundary=\"XX", "--XX--", "unterminated quoted string in header parameter"},
      {ok, "no delimiter here", "multipart boundary not found in body"},
      {ok, "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue without end",
       "unexpected end of multipart body"},
      {ok, "--XX\r\nContent-Disposition: form-data; name=\"a\"", "unexpected end of part headers"},
      {ok, "--XX\r\nContent-Type: text/plain\r\n\r\nx\r\n--XX--", "part has no Content-Disposition header"},
      {ok, "--XX\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XX--", "part has no name"},
      {ok, "--XX\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XX--", "part is not form-data"},
      {ok, "--XX\r\nbroken header\r\n\r\nx\r\n--XX--", "malformed part header line"},
      {ok, "--XXjunk\r\n", "malformed multipart delimiter line"},
  };
  for (const auto& c : cases) {
    try {
      parseMultipart(Body(c.body), c.contentType);
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const MultipartError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.body;
    }
  }
}

TEST(Multipart, PartsOfAFileBodyAreReadFromTheFile) {
  // A 3 MiB file part whose bytes contain almost-delimiters, also across the scanner's
  // 256 KiB windows, then a text field.
  std::string payload;
  for (int i = 0; payload.size() < (3u << 20); ++i) {
    payload += "\r\n--boundar" + std::to_string(i) + std::string(997, static_cast<char>('a' + i % 26));
  }
  std::string text = "--boundary\r\n"
                     "Content-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     payload +
                     "\r\n--boundary\r\n"
                     "Content-Disposition: form-data; name=\"place_id\"\r\n\r\n"
                     "p-1\r\n--boundary--\r\n";
  Body body = fileBody(text);
  ASSERT_FALSE(body.inMemory());
  ASSERT_GE(body.fd(), 0);
  MultipartForm form = parseMultipart(body, "multipart/form-data; boundary=boundary");
  ASSERT_EQ(form.parts.size(), 2u);
  const MultipartPart* file = form.file("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, payload.size());
  EXPECT_EQ(text.compare(file->offset, file->size, payload), 0);
  EXPECT_EQ(readPart(form, *file), payload);
  EXPECT_EQ(form.view(*file).bytes(), payload);  // mapped from an offset inside a page
  EXPECT_EQ(form.value("place_id"), "p-1");

  // The closing delimiter straddling two of the scanner's 256 KiB windows.
  for (std::size_t k : {1, 6, 12}) {
    std::string data((256u << 10) - k, 'x');
    std::string one = "--boundary\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
    std::size_t start = one.size();
    one += data + "\r\n--boundary--";
    one += std::string(kMemoryBodyBytes, '-');  // epilogue, so the body is large enough for a file
    MultipartForm f = parseMultipart(fileBody(one), "multipart/form-data; boundary=boundary");
    ASSERT_EQ(f.parts.size(), 1u) << k;
    EXPECT_EQ(f.parts[0].offset, start);
    EXPECT_EQ(f.parts[0].size, data.size()) << k;
  }

  // A text field too large to load is refused instead of being copied into memory.
  std::string bigField = "--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" +
                         std::string(kMemoryBodyBytes + 1, 'n') + "\r\n--b--";
  MultipartForm big = parseMultipart(fileBody(bigField), "multipart/form-data; boundary=b");
  EXPECT_THROW(big.value("note"), MultipartError);
}

}  // namespace
}  // namespace wl::http
