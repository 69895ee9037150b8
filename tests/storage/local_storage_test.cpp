/*
 * Exercises the disk-backed store, which turns storage keys into paths below a `media` folder and
 * keeps file contents there. Path rules are checked by calling `resolvePath` directly; the rest
 * goes through uploads followed by whole or ranged reads and deletes on real files. The fixture
 * gives each of its tests a fresh directory and removes it afterwards. The last test works without
 * the fixture, because it needs a root where the folder cannot be created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "storage/local_storage.hpp"

namespace wl::storage {
namespace {

namespace fs = std::filesystem;

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart. The folder is cleared first in
    // case an earlier run left one behind, so the store has to create the directory itself.
    dir = fs::temp_directory_path() / ("wl-local-storage-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    store = NewLocalStorage(dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string base() const { return (dir / "media").string(); }
  fs::path dir;
  std::unique_ptr<LocalStorage> store;
};

TEST_F(LocalStorageTest, RefusesKeysThatLeaveTheMediaFolder) {
  // A backslash counts as a separator, so `..\x` climbs out just like `../x`. "a/../../x" enters
  // one folder but leaves two, and "." is refused because it names the media folder itself.
  for (const std::string key : {"../x", "a/../../x", "/etc/x", ".", "..", "..\\x"}) {
    try {
      store->resolvePath(key);
      ADD_FAILURE() << key << " was accepted";
    } catch (const Error& e) {
      // The message shows the key quoted with backslashes escaped, so `..\x` appears with two of
      // them.
      EXPECT_EQ(std::string(e.what()), "invalid storage key: \"" +
                                           std::string(key == "..\\x" ? "..\\\\x" : key) + "\"");
    }
  }
  // The inner catch checks the text and rethrows, so the outer macro still fails the test if
  // nothing was thrown.
  EXPECT_THROW(
      {
        try {
          store->resolvePath("");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "empty storage key");
          throw;
        }
      },
      Error);
}

TEST_F(LocalStorageTest, CleansKeysInsideTheFolder) {
  // Nothing exists on disk yet, so these keys are cleaned as text: "a/../b" becomes "b" even
  // though there is no folder "a".
  EXPECT_EQ(store->resolvePath("a/./b"), base() + "/a/b");
  EXPECT_EQ(store->resolvePath("a//b"), base() + "/a/b");
  EXPECT_EQ(store->resolvePath("a/../b"), base() + "/b");
  EXPECT_EQ(store->resolvePath("a\\b"), base() + "/a/b");
}

TEST_F(LocalStorageTest, UploadMakesFoldersReplacesAndReads) {
  store->Upload("photos/t1/u-thumb.jpg", "first", "image/jpeg");
  // The second content is shorter on purpose: writing over the old file without truncating it
  // would leave "2ndst".
  store->Upload("photos/t1/u-thumb.jpg", "2nd", "image/jpeg");
  struct stat st{};
  ASSERT_EQ(::stat((base() + "/photos/t1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::string type;
  EXPECT_EQ(store->GetAll("photos/t1/u-thumb.jpg", &type), "2nd");
  EXPECT_EQ(type, "image/jpeg");
  store->Upload("blob", "x", "image/png");
  store->GetAll("blob", &type);
  EXPECT_EQ(type, "application/octet-stream");  // the content type is not stored
  // Uploaded as video/mp4 but read back as video/quicktime: the type comes from the extension,
  // whatever its letter case.
  store->Upload("videos/t/u-clip.MOV", "x", "video/mp4");
  store->GetAll("videos/t/u-clip.MOV", &type);
  EXPECT_EQ(type, "video/quicktime");
}

TEST_F(LocalStorageTest, DeleteOfAMissingFileSucceedsButGetFails) {
  EXPECT_NO_THROW(store->Delete("photos/none.jpg"));
  EXPECT_THROW(store->GetAll("photos/none.jpg"), Error);
  store->Upload("photos/a.jpg", "x", "image/jpeg");
  store->Delete("photos/a.jpg");
  EXPECT_THROW(store->GetAll("photos/a.jpg"), Error);
  EXPECT_TRUE(fs::is_directory(base() + "/photos"));  // emptied folders stay
}

TEST_F(LocalStorageTest, GetSendsOnlyTheAskedRange) {
  store->Upload("v.mp4", "0123456789", "video/mp4");
  // A range holds first, last and suffix length, with last inclusive: {0, 3} gives four bytes. A
  // last of 100 is cut to the end of the 10-byte file. A suffix of 4 starts at 10 - 4 = 6, and a
  // suffix of 50 yields the whole file from 0.
  struct Case {
    ByteRange range;
    std::string bytes;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {{0, 3, 0}, "0123", 0},
      {{7, std::nullopt, 0}, "789", 7},
      {{8, 100, 0}, "89", 8},
      {{std::nullopt, std::nullopt, 4}, "6789", 6},
      {{std::nullopt, std::nullopt, 50}, "0123456789", 0},
  };
  for (const auto& c : cases) {
    std::string got;
    const Fetched f = store->Get("v.mp4", c.range, [&](std::string_view chunk) { got.append(chunk); });
    EXPECT_EQ(got, c.bytes);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.length, c.bytes.size());
    EXPECT_EQ(f.totalSize, 10u);
  }
  std::string got;
  // The last valid offset is 9, so starting at 10 throws, and it must do so before the callback
  // receives any bytes.
  EXPECT_THROW(store->Get("v.mp4", ByteRange{10, 12, 0}, [&](std::string_view c) { got.append(c); }),
               RangeNotSatisfiable);
  EXPECT_EQ(got, "");
}

TEST(LocalStorageSetup, FailsWhenTheMediaFolderCannotBeMade) {
  const fs::path file = fs::temp_directory_path() / ("wl-not-a-dir-" + std::to_string(::getpid()));
  // A regular file where the root directory should be makes creating `media` below it fail, even
  // for a user whom permissions would not stop.
  std::ofstream(file) << "x";
  try {
    NewLocalStorage(file.string());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("create media dir: ", 0), 0u) << e.what();
  }
  fs::remove(file);
}

}  // namespace
}  // namespace wl::storage
