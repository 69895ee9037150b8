// What a photo upload may cost: sizes refused from the image header, and the bound on renders
// running and waiting at once. Refused uploads leave no row, blob or temporary file.
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "api_media/media_fixture.hpp"
#include "handler/deps.hpp"
#include "photo/render_gate.hpp"

namespace wl::test {
namespace {

using boost::json::object;

class UploadLimitsApi : public MediaApi {
 protected:
  void configureDeps(handler::Deps& deps) override { deps.renders = gate; }

  // Every file under the data directory but the database's own.
  std::set<std::string> dataFiles() {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server().dataDir())) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.rfind("wandeloom.db", 0) != 0) files.insert(e.path().string());
    }
    return files;
  }

  std::shared_ptr<photo::RenderGate> gate = std::make_shared<photo::RenderGate>(2, 1);
};

TEST_P(UploadLimitsApi, AnImageBombIsRefusedFromItsHeaderAndLeavesNothing) {
  auto album = call("POST", "/api/albums", object{{"title", "A"}, {"group_id", group}});
  ASSERT_EQ(album.status, 201) << album.body;
  const std::set<std::string> before = dataFiles();
  // 50,000 × 50,000 promised (2.5 gigapixels), 2 MiB given: a body kept in a temporary file.
  const std::string bomb = pngWithSize(50000, 50000, 2 << 20);
  for (const std::string path :
       {"/api/trips/" + trip + "/photos", "/api/albums/" + str(album.json().at("id")) + "/upload"}) {
    SCOPED_TRACE(path);
    auto res = upload(path, bomb, "bomb.png");
    EXPECT_EQ(res.status, 400) << res.body;
    if (res.status == 400) EXPECT_EQ(res.json().at("error"), "image too large");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
  EXPECT_EQ(dataFiles(), before);
}

TEST_P(UploadLimitsApi, RendersBeyondTheBoundWaitAndPastTheQueueAreRefused) {
  const std::string path = "/api/trips/" + trip + "/photos";
  const std::string photo = readMediaFixture("no-exif.jpg");
  const std::set<std::string> before = dataFiles();
  std::optional<photo::RenderGate::Slot> first(gate->enter()), second(gate->enter());
  HttpResult waited;
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    waited = upload(path, photo);
    done = true;
  });
  while (gate->waiting() == 0 && !done) std::this_thread::yield();

  if (done) {
    ADD_FAILURE() << "the upload did not wait for a slot";
  } else {
    auto refused = upload(path, photo);
    EXPECT_EQ(refused.status, 503) << refused.body;
    if (refused.status == 503) EXPECT_EQ(refused.json().at("error"), "busy, try again");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
    EXPECT_EQ(dataFiles(), before);
  }

  first.reset();
  second.reset();
  waiter.join();
  EXPECT_EQ(waited.status, 201) << waited.body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 1);
  EXPECT_EQ(dataFiles().size(), before.size() + 3);  // the upload and its two renditions
}

INSTANTIATE_TEST_SUITE_P(Db, UploadLimitsApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
