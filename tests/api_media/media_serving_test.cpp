// How stored media goes out: the type it was stored with and headers that keep it inert on
// our origin; streamed from storage, so a slow reader holds a chunk, not the file; at most a
// few streams per client address.
#include <atomic>

#include "api_media/media_fixture.hpp"
#include "handler/media_answer.hpp"
#include "handler/photo.hpp"
#include "handler/deps.hpp"
#include "http/raw_connection.hpp"
#include "storage/local_storage.hpp"

namespace wl::test {
namespace {

using boost::json::object;

class MediaServingApi : public MediaApi {};

TEST_P(MediaServingApi, AVideoNamedSvgComesBackAsInertVideo) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(localStorage)\"/>";
  auto up = upload("/api/trips/" + trip + "/videos", svg, "x.svg");
  ASSERT_EQ(up.status, 201) << up.body;
  const std::string video = str(up.json().at("id"));
  const std::string photo = uploadPhoto(trip);

  struct Case {
    std::string target;
    std::string type;
    std::string disposition;
  };
  const Case cases[] = {
      {"/api/photos/" + video + "/file", "video/mp4", "inline; filename=\"x.mp4\""},
      {"/api/photos/" + video + "/file?size=original", "video/mp4", "inline; filename=\"x.mp4\""},
      {"/api/photos/" + photo + "/file?size=original", "image/jpeg", "inline; filename=\"" + photo + ".jpg\""},
      {"/api/photos/" + photo + "/file?size=thumb", "image/jpeg", ""},
      {"/api/photos/" + photo + "/file", "image/jpeg", ""},
  };
  auto c = client();
  c.setBearer(member.token);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    for (const std::string method : {"GET", "HEAD"}) {
      auto res = c.request(method, k.target);
      ASSERT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(res.header("Content-Type"), k.type);
      EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(res.header("Content-Security-Policy"), "default-src 'none'; sandbox");
      EXPECT_EQ(res.header("Content-Disposition"), k.disposition);
    }
  }
  EXPECT_EQ(c.get("/api/photos/" + video + "/file").body, svg);  // the bytes are untouched
  auto refused = c.get("/api/photos/" + video + "/file", {{"Range", "bytes=9999-"}});
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.header("Content-Security-Policy"), "default-src 'none'; sandbox");
}

TEST(MediaDisposition, FileNamesAreSafeInAHeader) {
  struct Case {
    std::string stem, extension, header;
  };
  const Case cases[] = {
      {"holiday clip", "mp4", "inline; filename=\"holiday clip.mp4\""},
      {"a\"b\\c;d", "mp4", "inline; filename=\"a_b_c_d.mp4\"; filename*=UTF-8''a_b_c%3Bd.mp4"},
      {"line\r\nX-Evil: 1", "mp4", "inline; filename=\"line__X-Evil_ 1.mp4\"; filename*=UTF-8''line__X-Evil%3A%201.mp4"},
      {"東京", "mp4", "inline; filename=\"______.mp4\"; filename*=UTF-8''%E6%9D%B1%E4%BA%AC.mp4"},
      {"..", "jpg", "inline; filename=\"media.jpg\""},
      {"", "jpg", "inline; filename=\"media.jpg\""},
  };
  for (const auto& c : cases) EXPECT_EQ(handler::inlineDisposition(c.stem, c.extension), c.header) << c.stem;
}

// Local storage whose readers count the bytes read and offer no descriptor, so answers take
// the chunked path that object storage takes.
class CountingStorage : public storage::LocalStorage {
 public:
  using LocalStorage::LocalStorage;
  std::unique_ptr<storage::BlobReader> Open(std::string_view key, const std::optional<storage::ByteRange>& range) override {
    return std::make_unique<Counted>(LocalStorage::Open(key, range), bytesRead);
  }
  std::atomic<std::uint64_t> bytesRead{0};

 private:
  struct Counted : storage::BlobReader {
    Counted(std::unique_ptr<storage::BlobReader> inner, std::atomic<std::uint64_t>& count)
        : BlobReader(inner->info()), inner_(std::move(inner)), count_(count) {}
    std::size_t read(char* buf, std::size_t len) override {
      const std::size_t n = inner_->read(buf, len);
      count_ += n;
      return n;
    }
    std::unique_ptr<storage::BlobReader> inner_;
    std::atomic<std::uint64_t>& count_;
  };
};

class MediaStreamApi : public MediaApi {
 protected:
  void configureDeps(handler::Deps& deps) override {
    std::filesystem::create_directories(std::filesystem::path(deps.cfg.DataDir) / "media");
    store = std::make_shared<CountingStorage>((std::filesystem::path(deps.cfg.DataDir) / "media").string());
    deps.storage = store;
  }

  // A video row whose blob is `size` bytes, written straight into storage.
  std::string bigVideo(std::size_t size) {
    const std::string key = "videos/" + trip + "/" + crypto::uuidV4() + "-big.mp4";
    store->Upload(key, std::string(size, 'v'), "video/mp4");
    const std::string id = insertPhoto(trip, std::nullopt, member.id, "", "video");
    exec("UPDATE photos SET r2_key = ? WHERE id = ?", {key, id});
    return id;
  }

  // A connection that asks for `target` and reads no more than the answer's head.
  std::unique_ptr<RawConnection> stalledReader(const std::string& target) {
    auto raw = std::make_unique<RawConnection>(server().port(), 16 << 10);
    EXPECT_TRUE(raw->send("GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + member.token +
                          "\r\n\r\n"));
    return raw;
  }

  std::shared_ptr<CountingStorage> store;
};

TEST_P(MediaStreamApi, ASlowReaderHoldsAChunkNotTheVideoAndOthersAreServed) {
  constexpr std::size_t kVideo = 64 << 20;
  const std::string id = bigVideo(kVideo);
  auto reader = stalledReader("/api/photos/" + id + "/file");
  const std::string head = reader->readHead();
  ASSERT_NE(head.find("200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kVideo)), std::string::npos) << head;

  // Another client is served while the video waits on its reader...
  EXPECT_EQ(call("GET", "/api/trips/" + trip).status, 200);
  // ...and what was read from storage is what the sockets hold, far below the video.
  EXPECT_LT(store->bytesRead.load(), kVideo / 4);
  EXPECT_GT(store->bytesRead.load(), 0u);
}

TEST_P(MediaStreamApi, ClientsGetAFewStreamsAtOnce) {
  const std::string id = bigVideo(16 << 20);
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < handler::kMaxStreamsPerClient; ++i) {
    readers.push_back(stalledReader("/api/photos/" + id + "/file"));
    ASSERT_NE(readers.back()->readHead().find("200 OK"), std::string::npos);
  }
  auto refused = call("GET", "/api/photos/" + id + "/file");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json(), boost::json::value({{"error", "too many downloads, try again"}, {"code", "HTTP_429"}}));
  EXPECT_EQ(call("GET", "/api/trips/" + trip).status, 200);  // other answers are not streams
}

INSTANTIATE_TEST_SUITE_P(Db, MediaServingApi, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, MediaStreamApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
