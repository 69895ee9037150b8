// Albums through HTTP: group scope, counts and covers, photo moves, trip links, uploads.
#include "api_media/media_fixture.hpp"

namespace wl::test {
namespace {

using boost::json::object;

// Albums are made and listed through the API, so group checks apply to the setup too. Only
// createdAt() writes to the database directly, to fix an order that requests made in quick
// succession would leave open.
class AlbumApi : public MediaApi {
 protected:
  // Returns an empty id when creation fails, after recording the failure. An album in otherGroup
  // needs outsider's token, because member is told "group not found" there.
  std::string makeAlbum(const std::string& groupId, const std::string& title = "Album", const std::string& token = {}) {
    auto res = call("POST", "/api/albums", object{{"title", title}, {"group_id", groupId}}, token);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.status == 201 ? str(res.json().at("id")) : std::string();
  }
  // Returns one page of the list as the default caller sees it. A query must bring its own
  // question mark.
  boost::json::array albums(const std::string& query = "") {
    auto res = call("GET", "/api/albums" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.json().at("data").as_array();
  }
  // Stamps a photo's created_at, so "earliest" is decided by the test.
  void createdAt(const std::string& photoId, const std::string& when) {
    exec("UPDATE photos SET created_at = ? WHERE id = ?", {parseTimestamp(when).value(), photoId});
  }
};

TEST_P(AlbumApi, CreateChecksItsFields) {
  struct Case {
    object body;
    int status;
    std::string message;
  };
  // A missing field is named in the message, while a field of the wrong type, like the title 5,
  // rejects the body as a whole. A group the caller is not in answers 404, not 403.
  const Case cases[] = {
      {{{"group_id", group}}, 400, "title is required"},
      {{{"title", "A"}}, 400, "group_id is required"},
      {{{"title", "A"}, {"group_id", otherGroup}}, 404, "group not found"},
      {{{"title", 5}, {"group_id", group}}, 400, "invalid request body"},
  };
  for (const auto& c : cases) {
    auto res = call("POST", "/api/albums", c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.json().at("error"), c.message.c_str());
  }
  auto made = call("POST", "/api/albums", object{{"title", "Kyoto"}, {"description", "d"}, {"group_id", group}});
  ASSERT_EQ(made.status, 201);
  // The vectors compare in order, so this pins the order of the keys as well as their names. A new
  // album has neither photo_count nor cover_url.
  EXPECT_EQ(keysOf(made.json().as_object()),
            (std::vector<std::string>{"id", "group_id", "title", "description", "created_at", "updated_at"}));
}

// Covers follow two rules. A chosen photo is final, even if it yields no cover_url; with no choice
// made, the earliest photo that has a thumbnail is used.
TEST_P(AlbumApi, ListCountsPhotosAndPicksCovers) {
  const std::string chosenVideo = makeAlbum(group, "video cover");
  const std::string earliest = makeAlbum(group, "earliest");
  const std::string empty = makeAlbum(group, "empty");
  makeAlbum(otherGroup, "foreign", outsider.token);

  const std::string video = insertPhoto(trip, chosenVideo, member.id, "", "video");
  // Brings the count to 2 and is the photo a fallback would pick, which is why the missing
  // cover_url below means something.
  const std::string other = insertPhoto(trip, chosenVideo, member.id);
  call("PUT", "/api/albums/" + chosenVideo + "/cover", object{{"photo_id", video}});
  const std::string late = insertPhoto(trip, earliest, member.id);
  const std::string early = insertPhoto(trip, earliest, member.id);
  const std::string noThumb = insertPhoto(trip, earliest, member.id, "");
  // The dates run against the insertion order: late is inserted first but dated 3 January, early
  // is 2 January and noThumb is 1 January. Expecting early as the cover shows that noThumb is
  // passed over although it is the oldest.
  createdAt(late, "2024-01-03T00:00:00Z");
  createdAt(early, "2024-01-02T00:00:00Z");
  createdAt(noThumb, "2024-01-01T00:00:00Z");
  (void)other;

  // Keyed by title because the order of the list is not the point yet. The size check must come
  // first, since indexing a missing title would quietly add an empty object. Three entries also
  // show that the other group's album is left out.
  std::map<std::string, object> byTitle;
  for (const auto& a : albums()) byTitle[str(a.at("title"))] = a.as_object();
  ASSERT_EQ(byTitle.size(), 3u);
  EXPECT_EQ(byTitle["video cover"].at("photo_count"), 2);
  EXPECT_FALSE(byTitle["video cover"].contains("cover_url"));  // no fallback to the other photo
  EXPECT_EQ(byTitle["earliest"].at("photo_count"), 3);
  // Only the start of the URL is fixed; whatever follows "st=" is left unchecked.
  EXPECT_EQ(str(byTitle["earliest"].at("cover_url")).rfind("/api/photos/" + early + "/file?size=thumb&st=", 0), 0u);
  EXPECT_EQ(byTitle["empty"].at("photo_count"), 0);
  EXPECT_EQ(keysOf(byTitle["earliest"]).back(), "cover_url");

  // Choosing a cover bumps the album to the top.
  ASSERT_EQ(call("PUT", "/api/albums/" + empty + "/cover", object{{"photo_id", early}}).status, 200);
  // The cover just set, early, sits in another album, so a cover need not be one of the album's
  // own photos.
  EXPECT_EQ(albums().at(0).at("id"), empty.c_str());
  // Filtering by a group the caller is not in gives an empty list, not an error.
  EXPECT_EQ(albums("?group_id=" + otherGroup).size(), 0u);
  EXPECT_EQ(albums("?limit=1&page=2").size(), 1u);
  // A fresh random id matches no photo, so the cover is refused.
  auto foreignCover = call("PUT", "/api/albums/" + empty + "/cover", object{{"photo_id", crypto::uuidV4()}});
  EXPECT_EQ(foreignCover.json().at("error"), "photo not found");
}

TEST_P(AlbumApi, DetailsUpdateAndScope) {
  const std::string album = makeAlbum(group);
  const std::string p = insertPhoto(trip, album, member.id);
  call("PUT", "/api/albums/" + album + "/cover", object{{"photo_id", p}});
  // This link is what the single entry in "trips" comes from further down.
  ASSERT_EQ(call("POST", "/api/albums/" + album + "/trips", object{{"trip_id", trip}}).status, 201);

  auto got = call("GET", "/api/albums/" + album);
  ASSERT_EQ(got.status, 200) << got.body;
  const object d = got.json().as_object();
  // The detail view has its own key set, in alphabetical order, unlike the answer to a create.
  EXPECT_EQ(keysOf(d), (std::vector<std::string>{"cover_photo_id", "cover_url", "created_at", "description", "id",
                                                 "photo_count", "title", "trips", "updated_at"}));
  EXPECT_EQ(d.at("photo_count"), 1);
  EXPECT_EQ(d.at("trips").as_array().size(), 1u);
  EXPECT_EQ(str(d.at("cover_url")).rfind("/api/photos/" + p + "/file?size=thumb", 0), 0u);

  auto renamed = call("PUT", "/api/albums/" + album, object{{"title", "New"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.json().at("title"), "New");
  // Called as outsider, an existing album and the malformed id give the same 404 and message, so
  // nothing tells them apart. The PUT body is empty, yet the answer is still about the album.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/albums/" + album}, {"PUT", "/api/albums/" + album}, {"DELETE", "/api/albums/" + album},
      {"GET", "/api/albums/" + album + "/photos"}, {"GET", "/api/albums/not-a-uuid"}};
  for (const auto& [method, path] : routes) {
    auto r = call(method, path, object{}, outsider.token);
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.json().at("error"), "album not found");
  }
}

// Deleting an album removes its trip links and clears album_id on its photos, but the photo rows
// stay.
TEST_P(AlbumApi, DeleteKeepsPhotosAndAdoptsOwnerlessOnes) {
  const std::string album = makeAlbum(group);
  // Neither a trip nor an owner: once the album is gone nothing would tie this photo to anyone, so
  // it passes to the member who deletes the album.
  const std::string ownerless = insertPhoto(std::nullopt, album, std::nullopt);
  const std::string tripPhoto = insertPhoto(trip, album, outsider.id);
  call("POST", "/api/albums/" + album + "/trips", object{{"trip_id", trip}});
  EXPECT_EQ(call("DELETE", "/api/albums/" + album).status, 204);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM albums"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_albums"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE album_id IS NULL"), 2);
  EXPECT_EQ(textOf("SELECT user_id FROM photos WHERE id = ?", {ownerless}), member.id);
  // A photo that already has an owner keeps it, even when someone else deletes the album.
  EXPECT_EQ(textOf("SELECT user_id FROM photos WHERE id = ?", {tripPhoto}), outsider.id);
  // The two are visible for different reasons: the adopted photo through its new owner, the other
  // through its trip, although outsider owns it.
  EXPECT_EQ(call("GET", "/api/photos").json().at("total"), 2);  // own loose photo + trip photo
}

TEST_P(AlbumApi, AddAndRemovePhotos) {
  const std::string album = makeAlbum(group);
  const std::string second = makeAlbum(group);
  const std::string visible = insertPhoto(trip, std::nullopt, member.id);
  const std::string foreign = insertPhoto(makeTrip(otherGroup, outsider.token), std::nullopt, outsider.id);
  const std::string loose = insertPhoto(std::nullopt, std::nullopt, member.id);  // own, but no group

  // Four ids go in and one is updated. The photo from the other group's trip, the one without a
  // group and the malformed "x" are skipped without failing the request, so callers must read
  // "updated" to learn how many moved.
  auto added = call("POST", "/api/albums/" + album + "/photos",
                    object{{"photo_ids", boost::json::array{visible.c_str(), foreign.c_str(), loose.c_str(), "x"}}});
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json().at("updated"), 1);
  // An empty list counts as a missing one.
  EXPECT_EQ(call("POST", "/api/albums/" + album + "/photos", object{{"photo_ids", boost::json::array{}}})
                .json()
                .at("error"),
            "photo_ids is required");
  EXPECT_EQ(call("POST", "/api/albums/" + album + "/photos", object{{"photo_ids", "x"}}).status, 400);

  auto listed = call("GET", "/api/albums/" + album + "/photos");
  ASSERT_EQ(listed.status, 200);
  // No limit was asked for, so this is the default page size.
  EXPECT_EQ(listed.json().at("limit"), 50);
  EXPECT_EQ(listed.json().at("data").as_array().at(0).at("album_id"), album.c_str());

  // Has to run before the real removal: the photo is still in the first album, so the 404 shows
  // that the album in the path is checked and not just the photo.
  auto wrongAlbum = call("DELETE", "/api/albums/" + second + "/photos/" + visible);
  EXPECT_EQ(wrongAlbum.status, 404);
  EXPECT_EQ(wrongAlbum.json().at("error"), "photo not found in this album");
  auto removed = call("DELETE", "/api/albums/" + album + "/photos/" + visible);
  EXPECT_EQ(removed.json().at("message"), "photo removed from album");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE album_id IS NOT NULL"), 0);
}

TEST_P(AlbumApi, TripLinksNeedTheSameGroup) {
  const std::string album = makeAlbum(group);
  const std::string foreignTrip = makeTrip(otherGroup, outsider.token);
  struct Case {
    std::string method, path;
    boost::json::value body;
    int status;
    std::string message;
  };
  // The order matters, because each case works on what the last one left: the link is made,
  // refused as a duplicate, removed, and then no longer found. A trip that exists in another group
  // gives 403, an unknown id 404.
  const Case cases[] = {
      {"POST", "/api/albums/" + album + "/trips", object{{"trip_id", foreignTrip}}, 403,
       "trip and album must belong to the same group to link"},
      {"POST", "/api/albums/" + album + "/trips", object{{"trip_id", crypto::uuidV4()}}, 404, "trip not found"},
      {"POST", "/api/albums/" + album + "/trips", object{{"trip_id", trip}}, 201, ""},
      {"POST", "/api/albums/" + album + "/trips", object{{"trip_id", trip}}, 409, "trip already linked"},
      {"DELETE", "/api/albums/" + album + "/trips/" + trip, nullptr, 204, ""},
      {"DELETE", "/api/albums/" + album + "/trips/" + trip, nullptr, 404, "link not found"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    // Reads the error only when the status matched, since an unexpected reply may have no such
    // field and at() would throw. Cases with an empty message, including the 204, are not parsed.
    if (!c.message.empty() && r.status == c.status) {
      EXPECT_EQ(r.json().at("error"), c.message.c_str());
    }
  }
}

TEST_P(AlbumApi, UploadsGoStraightIntoTheAlbum) {
  const std::string album = makeAlbum(group);
  const std::string foreign = makeAlbum(otherGroup, "theirs", outsider.token);
  // The bytes are no image, yet the answer is about the album: access is settled before the file
  // is looked at.
  auto refused = upload("/api/albums/" + foreign + "/upload", "not even an image");
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.json().at("error"), "album not found");

  const std::string place = makePlace(group, 1, 1);
  auto res = upload("/api/albums/" + album + "/upload", readMediaFixture("gps-north.jpg"), "p.jpg",
                    {{"place_id", place}});
  ASSERT_EQ(res.status, 201) << res.body;
  const std::string id = str(res.json().at("id"));
  EXPECT_EQ(str(res.json().at("r2_key")).rfind("photos/albums/" + album + "/", 0), 0u);
  // Floating-point degrees are compared within 1e-6.
  EXPECT_NEAR(res.json().at("lat").as_double(), kPhotoLat, 1e-6);
  EXPECT_EQ(textOf("SELECT album_id FROM photos WHERE id = ?", {id}), album);
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {id}), place);
  // An album upload is not attached to a trip, while the place sent as a form field is stored.
  EXPECT_EQ(textOf("SELECT trip_id FROM photos WHERE id = ?", {id}), "");
  // Fetched without an Authorization header, so the URL has to be enough by itself.
  auto thumb = client().get(str(res.json().at("thumbnail_url")));
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");

  // A device token of kind "mcp" may read the album but not upload to it. The 403 comes although
  // "x" is no image either, so the token is judged first.
  const std::string ai = server().addDeviceToken(member.id, "mcp");
  EXPECT_EQ(upload("/api/albums/" + album + "/upload", "x", "p.jpg", {}, ai).status, 403);
  EXPECT_EQ(call("GET", "/api/albums/" + album, nullptr, ai).status, 200);
}

// Each test runs once per database kind, so the SQL behind counts, covers and deletes is exercised
// on all of them.
INSTANTIATE_TEST_SUITE_P(Db, AlbumApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
