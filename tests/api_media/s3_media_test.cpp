// The photo routes with the S3-compatible backend, against moto_server on loopback.
#include "api_media/media_fixture.hpp"
#include "support/moto_server.hpp"

namespace wl::test {
namespace {

class S3MediaApi : public MediaApi {
 protected:
  // One moto server serves the whole suite, as gtest calls this once before the first test. The
  // bucket is made only if the server is available; if not, SetUp skips the tests.
  static void SetUpTestSuite() {
    moto = new MotoServer();
    if (moto->available()) moto->createBucket(MotoServer::uniqueBucket("wandeloom-test"));
  }
  static void TearDownTestSuite() {
    delete moto;
    moto = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so MediaApi::SetUp is not reached and the test body does not
    // run.
    if (!moto->available()) GTEST_SKIP() << moto->whyUnavailable();
    MediaApi::SetUp();
  }
  void configure(Config& cfg) override {
    cfg.S3Endpoint = moto->endpoint();
    cfg.S3AccessKey = "test-key";
    cfg.S3SecretKey = "test-secret";
    cfg.S3Bucket = MotoServer::uniqueBucket("wandeloom-test");
    // Base of the public links, as the video's url shows below. The test compares that link as
    // text and reads the bytes through /file.
    cfg.R2PublicURL = "https://media.example.test";
  }
  static MotoServer* moto;
};
MotoServer* S3MediaApi::moto = nullptr;

TEST_P(S3MediaApi, PhotosAndVideosLiveInTheBucket) {
  const std::string original = readMediaFixture("medium-800x600.png");
  auto up = upload("/api/trips/" + trip + "/photos", original);
  ASSERT_EQ(up.status, 201) << up.body;
  const std::string id = str(up.json().at("id"));
  EXPECT_FALSE(std::filesystem::exists(server().dataDir() / "media" / "photos"));

  auto orig = call("GET", "/api/photos/" + id + "/file?size=original");
  ASSERT_EQ(orig.status, 200) << orig.body;
  EXPECT_EQ(orig.body, original);
  EXPECT_EQ(orig.header("Content-Type"), "image/jpeg");  // as stored
  auto thumb = client().get(str(up.json().at("thumbnail_url")));
  EXPECT_EQ(thumb.status, 200);
  // FF D8 FF opens a JPEG: a PNG was uploaded, and its thumbnail is a JPEG.
  EXPECT_EQ(thumb.body.substr(0, 3), "\xFF\xD8\xFF");

  auto video = upload("/api/trips/" + trip + "/videos", std::string(2 << 20, 'v'), "clip.mp4");
  ASSERT_EQ(video.status, 201) << video.body;
  EXPECT_EQ(str(video.json().at("url")), "https://media.example.test/" + str(video.json().at("r2_key")));
  auto c = client();
  c.setBearer(member.token);
  auto part = c.get("/api/photos/" + str(video.json().at("id")) + "/file", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, std::string(10, 'v'));
  // Range ends are inclusive, so 10-19 is ten bytes of 2 << 20 = 2097152. The body repeats one
  // byte, so this header is what shows the offset.
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/" + std::to_string(2 << 20));

  EXPECT_EQ(call("DELETE", "/api/photos/" + id).status, 204);
  // The same link answered 200 above, so the 404 comes from the delete.
  auto after = client().get(str(up.json().at("thumbnail_url")));
  EXPECT_EQ(after.status, 404);
}

INSTANTIATE_TEST_SUITE_P(Db, S3MediaApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
