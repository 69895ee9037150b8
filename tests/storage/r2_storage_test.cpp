// The S3-compatible backend against moto_server on loopback: the path-style requests it
// signs are accepted, uploads stream, ranges and missing objects are answered as S3 does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "storage/r2_storage.hpp"
#include "support/log_capture.hpp"
#include "support/moto_server.hpp"

namespace wl::storage {
namespace {

class R2StorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    moto = new test::MotoServer();
    if (moto->available()) moto->createBucket(bucket());
  }
  static void TearDownTestSuite() {
    delete moto;
    moto = nullptr;
  }
  void SetUp() override {
    if (!moto->available()) GTEST_SKIP() << moto->whyUnavailable();
    Config cfg;
    cfg.S3Endpoint = moto->endpoint() + "/";
    cfg.S3AccessKey = "AKIAIOSFODNN7EXAMPLE";
    cfg.S3SecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    cfg.S3Bucket = bucket();
    cfg.R2PublicURL = "https://media.example.test";
    store = std::make_unique<R2Storage>(cfg);
  }
  static std::string bucket() { return test::MotoServer::uniqueBucket("media-test"); }
  static test::MotoServer* moto;
  std::unique_ptr<R2Storage> store;
};
test::MotoServer* R2StorageTest::moto = nullptr;

TEST_F(R2StorageTest, UsesPathStyleOnTheConfiguredEndpoint) {
  EXPECT_EQ(store->objectURL("photos/t/a b.jpg"), moto->endpoint() + "/" + bucket() + "/photos/t/a%20b.jpg");
  EXPECT_EQ(store->host(), moto->endpoint().substr(7));
  EXPECT_EQ(store->PublicURL("photos/t/x.jpg"), "https://media.example.test/photos/t/x.jpg");
}

TEST_F(R2StorageTest, StreamsUploadsAndDownloadsWithTheirContentType) {
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  std::size_t pos = 0, calls = 0;
  store->Upload(
      "videos/t/u-clip name.mp4",
      [&](char* buf, std::size_t len) {
        ++calls;
        const std::size_t n = std::min(len, big.size() - pos);
        std::memcpy(buf, big.data() + pos, n);
        pos += n;
        return n;
      },
      big.size(), "video/mp4");
  EXPECT_GT(calls, 2u);  // read in pieces, never as one copy
  std::string type;
  EXPECT_EQ(store->GetAll("videos/t/u-clip name.mp4", &type), big);
  EXPECT_EQ(type, "video/mp4");

  std::string part;
  const Fetched f = store->Get("videos/t/u-clip name.mp4", ByteRange{100, 199, 0},
                               [&](std::string_view c) { part.append(c); });
  EXPECT_EQ(part, big.substr(100, 100));
  EXPECT_EQ(f.offset, 100u);
  EXPECT_EQ(f.length, 100u);
  EXPECT_EQ(f.totalSize, big.size());
  EXPECT_THROW(store->Get("videos/t/u-clip name.mp4", ByteRange{big.size(), std::nullopt, 0},
                          [](std::string_view) {}),
               RangeNotSatisfiable);
}

TEST_F(R2StorageTest, MissingObjectsFailAndDeleteIsIdempotent) {
  store->Upload("photos/t/gone.jpg", "x", "image/jpeg");
  store->Delete("photos/t/gone.jpg");
  EXPECT_NO_THROW(store->Delete("photos/t/gone.jpg"));
  std::string sunk;
  try {
    store->Get("photos/t/gone.jpg", std::nullopt, [&](std::string_view c) { sunk.append(c); });
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
  }
  EXPECT_EQ(sunk, "");  // the error document never reaches the sink
}

TEST(R2StorageSetup, WithoutCredentialsEveryOperationFails) {
  test::LogCapture logs;
  Config cfg;
  R2Storage store(cfg);
  EXPECT_EQ(logs.withMsg("storage credentials not configured, storage disabled").size(), 1u);
  for (auto op : {+[](R2Storage& s) { s.Upload("k", "x", "image/jpeg"); },
                  +[](R2Storage& s) { s.GetAll("k"); }, +[](R2Storage& s) { s.Delete("k"); }}) {
    try {
      op(store);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "R2 storage not configured");
    }
  }
}

TEST(R2StorageSetup, UsesVirtualHostsOnTheAccountEndpoint) {
  Config cfg;
  cfg.S3AccessKey = "id";
  cfg.S3SecretKey = "secret";
  cfg.R2AccountID = "acct123";
  R2Storage store(cfg);
  EXPECT_EQ(store.objectURL("photos/t/x.jpg"),
            "https://wandeloom-media.acct123.r2.cloudflarestorage.com/photos/t/x.jpg");
  EXPECT_EQ(store.host(), "wandeloom-media.acct123.r2.cloudflarestorage.com");
}

}  // namespace
}  // namespace wl::storage
