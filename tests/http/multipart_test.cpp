#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include "fixture_path.hpp"

namespace wl::http {
namespace {

// Captured from `curl -F "file=@photo.png;type=image/png" -F place_id=p-123 -F "note=héllo wörld"`;
// the file's bytes contain CR LF and a line that starts with "--".
constexpr const char* kCurlType =
    "multipart/form-data; boundary=------------------------9c36baabbae978c8";

TEST(Multipart, ParsesCurlFormWithBinaryFile) {
  std::string body = test::readFixture("curl_form.bin");
  MultipartForm form = parseMultipart(body, kCurlType);
  ASSERT_EQ(form.parts.size(), 3u);

  const MultipartPart* file = form.file("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "photo.png");
  EXPECT_EQ(file->contentType, "image/png");
  constexpr char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR-binary\r\n--not-a-boundary\r\n";
  EXPECT_EQ(file->data, std::string(kPng, sizeof kPng - 1));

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
  EXPECT_EQ(form.parts[0].data, "DATA");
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
      parseMultipart(c.body, c.contentType);
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const MultipartError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.body;
    }
  }
}

}  // namespace
}  // namespace wl::http
