// The photo and album operations called directly: who sees a photo, where a photo may link,
// which photo may be an album's cover, and that an upload checks its destination and place
// before it reads a byte.
#include <gtest/gtest.h>

#include <set>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "memory_storage.hpp"
#include "model/album.hpp"
#include "model/photo.hpp"
#include "model/place.hpp"
#include "model/trip.hpp"
#include "model/trip_member.hpp"
#include "photo/albums.hpp"
#include "photo/photo_service.hpp"
#include "photo/photos.hpp"
#include "photo/uploads.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

// Two groups, each with a trip, a place and an album; photos on the trip, in the album and
// loose (no trip, no album); a trip member outside the group; a stranger.
class PhotoOps : public test::ApiTest {
 protected:
  void SetUp() override {
    // Has to come first, since everything below goes through server().
    ApiTest::SetUp();
    owner = server().createUser("sharer");
    tripGuest = server().createUser("member");
    stranger = server().createUser("member");
    // The owner belongs to g and the stranger to the other group; the trip guest is in neither.
    g = server().createGroup(owner.id);
    other = server().createGroup(stranger.id);
    db::Tx tx(server().db());
    trip = insertTrip(tx, g);
    // Gives the guest a way to the trip that does not pass through its group.
    model::TripMember guest;
    guest.trip_id = trip;
    guest.user_id = tripGuest.id;
    guest.role = "viewer";
    model::insert(tx, guest);
    placeG = insertPlace(tx, g);
    placeOther = insertPlace(tx, other);
    album = insertAlbum(tx, g);
    otherAlbum = insertAlbum(tx, other);
    onTrip = insertPhoto(tx, trip, {}, owner.id);
    // Has no uploader, so it can be seen only by way of its album.
    inAlbum = insertPhoto(tx, {}, album, {});
    looseOwn = insertPhoto(tx, {}, {}, owner.id);
    looseStranger = insertPhoto(tx, {}, {}, stranger.id);
    inOtherAlbum = insertPhoto(tx, {}, otherAlbum, stranger.id);
    tx.commit();
  }
  db::Database& db() { return server().db(); }
  // The role is "member" whatever the user was created with, so access in these tests rests on
  // ownership, group and trip membership.
  static Caller as(const test::TestUser& u) {
    Caller c;
    c.authenticated = true;
    c.userId = u.id;
    c.userRole = "member";
    return c;
  }
  std::string insertTrip(db::Tx& tx, const std::string& group) {
    model::Trip t;
    t.user_id = owner.id;
    t.title = "T";
    t.group_id = group;
    model::insert(tx, t);
    return t.id;
  }
  std::string insertPlace(db::Tx& tx, const std::string& group) {
    model::Place p;
    p.group_id = group;
    p.name = "P";
    model::insert(tx, p);
    return p.id;
  }
  std::string insertAlbum(db::Tx& tx, const std::string& group) {
    model::Album a;
    a.group_id = group;
    a.title = "A";
    model::insert(tx, a);
    return a.id;
  }
  // Inserts only the row; no blob exists under its keys. The thumbnail key is set so that a cover
  // can report having one.
  std::string insertPhoto(db::Tx& tx, std::optional<std::string> tripId, std::optional<std::string> albumId,
                          std::optional<std::string> userId) {
    model::Photo p;
    p.trip_id = std::move(tripId);
    p.album_id = std::move(albumId);
    p.user_id = std::move(userId);
    p.r2_key = "k/" + crypto::uuidV4();
    p.thumbnail_key = "t";
    model::insert(tx, p);
    return p.id;
  }
  // An empty text cannot be mistaken for success, because success reads "ok".
  static std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().message; }

  test::TestUser owner, tripGuest, stranger;
  std::string g, other, trip, placeG, placeOther, album, otherAlbum;
  std::string onTrip, inAlbum, looseOwn, looseStranger, inOtherAlbum;
};

TEST_P(PhotoOps, TheLibraryHoldsWhatTheScopeAllows) {
  // The guest sees the trip's photo but not the album's, although both belong to the same group.
  // The loose photos appear only for the user who uploaded them.
  struct Case {
    const char* name;
    test::TestUser who;
    std::set<std::string> want;
  } cases[] = {
      {"group member", owner, {onTrip, inAlbum, looseOwn}},
      {"trip member outside the group", tripGuest, {onTrip}},
      {"stranger", stranger, {looseStranger, inOtherAlbum}},
  };
  for (const auto& c : cases) {
    const auto page = photo::libraryPhotos(db(), as(c.who), {}, {1, 50});
    ASSERT_TRUE(page.ok()) << c.name;
    std::set<std::string> got;
    for (const auto& p : page->rows) {
      got.insert(p.id);
      EXPECT_FALSE(p.user_id) << c.name;  // the library does not carry the uploader
    }
    EXPECT_EQ(got, c.want) << c.name;
    // The total must be counted under the same scope as the rows, or it would reveal photos the
    // caller cannot see.
    EXPECT_EQ(page->total, static_cast<long long>(c.want.size())) << c.name;
    for (const auto& id : {onTrip, inAlbum, looseOwn, looseStranger, inOtherAlbum}) {
      // Looking up a single photo must agree with the list. A photo out of scope is a successful
      // result without a value, not an error.
      const auto found = photo::findPhoto(db(), as(c.who), id);
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(found->has_value(), c.want.count(id) == 1) << c.name << " " << id;
    }
  }
}

TEST_P(PhotoOps, APhotoLinksOnlyToAPlaceOfItsOwnGroup) {
  // The trip or album decides which group's places a photo may link to. A loose photo has no
  // group, so what its uploader can see decides. The stranger's photo is tried with a place the
  // owner may use, so that refusal is about the photo. Text that is no id gets the same answer as
  // a photo out of scope.
  struct Case {
    const char* name;
    test::TestUser who;
    std::string photo;
    std::optional<std::string> place;
    std::string want;
  } cases[] = {
      {"trip photo, own group's place", owner, onTrip, placeG, "ok"},
      {"trip photo, other group's place", owner, onTrip, placeOther, "place not found"},
      {"album photo, other group's place", owner, inAlbum, placeOther, "place not found"},
      {"loose photo, a place its uploader sees", owner, looseOwn, placeG, "ok"},
      {"loose photo, a place its uploader does not see", owner, looseOwn, placeOther, "place not found"},
      {"unlinking", owner, onTrip, std::nullopt, "ok"},
      {"a photo out of scope", owner, looseStranger, placeG, "photo not found"},
      {"not an id", owner, "../x", placeG, "photo not found"},
  };
  // The cases change the same rows in order: the unlinking case meets the link to placeG that the
  // first case made.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(photo::relinkPhoto(db(), as(c.who), c.photo, c.place)), c.want) << c.name;
  }
}

TEST_P(PhotoOps, AnAlbumCoverIsAPhotoTheWholeGroupSees) {
  // The owner can see the loose photo, but the rest of the group cannot, so it is refused as a
  // cover.
  struct Case {
    const char* name;
    std::optional<std::string> photo;
    std::string want;
  } cases[] = {
      {"in the album", inAlbum, "ok"},
      {"on a trip of the group", onTrip, "ok"},
      {"loose, seen by the caller only", looseOwn, "photo not found"},
      {"no photo", std::nullopt, "photo not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(photo::setAlbumCover(db(), as(owner), album, c.photo)), c.want) << c.name;
  }
  // An outsider is told that the album was not found, although it exists.
  EXPECT_EQ(outcome(photo::setAlbumCover(db(), as(stranger), album, inAlbum)), "album not found");
  const auto details = photo::albumDetails(db(), as(owner), album);
  ASSERT_TRUE(details.ok());
  // The trip photo was the last cover accepted; the refusals after it, the stranger's included,
  // must not have changed or cleared it.
  EXPECT_EQ(details->album.cover_photo_id, std::optional<std::string>(onTrip));
  EXPECT_TRUE(details->coverHasThumbnail);
}

TEST_P(PhotoOps, AnUploadChecksItsDestinationAndPlaceBeforeReadingTheFile) {
  photo::testing::MemoryStorage store;
  photo::PhotoService service(store, std::make_shared<photo::RenderGate>(1, 0));
  photo::Uploads uploads(db(), service);
  bool read = false;
  photo::UploadedFile file;
  // The bytes are fetched through a callback, so the test can tell whether and when the file is
  // read. Throwing plays the part of a body that cannot be read.
  file.bytes = [&read]() -> std::string_view {
    read = true;
    throw std::runtime_error("no body");
  };
  // The guest may see the trip and is told why the upload is refused; the stranger only hears that
  // there is no such trip.
  EXPECT_EQ(photo::tripUploadTarget(db(), as(tripGuest), trip).error().message, "viewers cannot edit this trip");
  EXPECT_EQ(photo::tripUploadTarget(db(), as(stranger), trip).error().message, "trip not found");
  EXPECT_EQ(photo::albumUploadTarget(db(), as(stranger), album).error().message, "album not found");

  // Both targets are ones the owner may upload to, so the place is the only thing left to refuse.
  struct Case {
    const char* name;
    Result<photo::UploadTarget> target;
    std::string place;
    std::string want;
  } cases[] = {
      {"trip, other group's place", photo::tripUploadTarget(db(), as(owner), trip), placeOther, "place not found"},
      {"album, other group's place", photo::albumUploadTarget(db(), as(owner), album), placeOther,
       "place not found"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.target.ok()) << c.name;
    const auto stored = uploads.photo(*c.target, c.place, file);
    EXPECT_EQ(stored ? "ok" : stored.error().message, c.want) << c.name;
  }
  // Still false after both refusals: the place was checked before the callback ran.
  EXPECT_FALSE(read);
  // With a place of the album's own group the checks pass and the read begins. The exception from
  // the callback comes back as an error result and does not escape.
  const auto unreadable = uploads.photo(*photo::albumUploadTarget(db(), as(owner), album), placeG, file);
  EXPECT_EQ(unreadable ? "ok" : unreadable.error().message, "failed to read file");
  EXPECT_TRUE(read);
  // Neither the refused uploads nor the failed read left a blob behind.
  EXPECT_TRUE(store.blobs.empty());
}

INSTANTIATE_TEST_SUITE_P(Db, PhotoOps, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
