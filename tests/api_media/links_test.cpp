// Links between media and other rows stay within one group: a photo's place and an album's
// cover. A place or photo outside it is answered like a missing one.
#include "api_media/media_fixture.hpp"

namespace wl::test {
namespace {

using boost::json::object;

class LinksApi : public MediaApi {
 protected:
  // The base set-up must run first: it creates the member, group, otherGroup and the server that
  // the lines below use. The second group is made for the same member, so a refusal of its rows
  // can't be explained by the caller lacking access.
  void SetUp() override {
    MediaApi::SetUp();
    siblingGroup = server().createGroup(member.id);  // the member is in both groups
    // The three places share the coordinates 1, 1, so the group is what tells them apart.
    own = makePlace(group, 1, 1);
    sibling = makePlace(siblingGroup, 1, 1);
    foreign = makePlace(otherGroup, 1, 1);
    auto made = call("POST", "/api/albums", object{{"title", "A"}, {"group_id", group}});
    EXPECT_EQ(made.status, 201) << made.body;
    album = str(made.json().at("id"));
  }

  std::string siblingGroup, own, sibling, foreign, album;
};

TEST_P(LinksApi, APhotosPlaceBelongsToItsTripsOrAlbumsGroup) {
  const std::string deleted = makePlace(group, 1, 1);
  // Copying created_at marks the place deleted with a time already in the database's own format,
  // so the statement works on each database kind.
  exec("UPDATE places SET deleted_at = created_at WHERE id = ?", {deleted});
  const std::string photoBytes = readMediaFixture("no-exif.jpg");
  struct Upload {
    std::string path, fileName;
  };
  const Upload uploads[] = {{"/api/trips/" + trip + "/photos", "p.jpg"},
                            {"/api/trips/" + trip + "/videos", "v.mp4"},
                            {"/api/albums/" + album + "/upload", "p.jpg"}};
  for (const auto& up : uploads) {
    for (const std::string& refused : {sibling, foreign, deleted, std::string("not-a-uuid")}) {
      // Counted anew for each refusal, because the accepted upload at the end of a path leaves a
      // row: the trip photo path starts at 0, the video path at 1, the album path at 2.
      const long long before = scalar("SELECT COUNT(*) FROM photos");
      auto res = upload(up.path, photoBytes, up.fileName, {{"place_id", refused}});
      EXPECT_EQ(res.status, 404) << up.path << " " << refused << " " << res.body;
      EXPECT_EQ(res.json().at("error"), "place not found") << up.path;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), before) << up.path;
    }
    // The same bytes and path now succeed with the group's own place, which shows that the
    // refusals above came from the place and not from the file.
    auto res = upload(up.path, photoBytes, up.fileName, {{"place_id", own}});
    ASSERT_EQ(res.status, 201) << up.path << " " << res.body;
    EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {str(res.json().at("id"))}), own);
  }

  // Re-linking: a trip photo, an album photo, and a loose photo (its uploader's places).
  const std::string tripPhoto = uploadPhoto(trip, "no-exif.jpg", {{"place_id", own}});
  // This photo has an album but no trip, so the group its place is checked against must come from
  // the album.
  const std::string albumPhoto = insertPhoto(std::nullopt, album, member.id);
  const std::string loose = insertPhoto(std::nullopt, std::nullopt, member.id);
  struct Relink {
    std::string photo, place;
    int status;
  };
  // The trip photo starts linked to own, so its three refusals must leave own in place. The other
  // two photos start unlinked, which textOf reads as an empty string. The loose photo has no
  // group; it may take the sibling place because its uploader is in that group too.
  const Relink relinks[] = {
      {tripPhoto, sibling, 404}, {tripPhoto, foreign, 404}, {tripPhoto, deleted, 404}, {albumPhoto, sibling, 404},
      {loose, foreign, 404},     {tripPhoto, own, 200},     {albumPhoto, own, 200},    {loose, sibling, 200},
  };
  for (const auto& r : relinks) {
    const std::string before = textOf("SELECT place_id FROM photos WHERE id = ?", {r.photo});
    auto res = call("PUT", "/api/photos/" + r.photo, object{{"place_id", r.place}});
    EXPECT_EQ(res.status, r.status) << r.photo << " " << r.place << " " << res.body;
    EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {r.photo}), r.status == 200 ? r.place : before);
    if (r.status == 404) EXPECT_EQ(res.json().at("error"), "place not found");
  }
  // An empty place unlinks, as null does.
  ASSERT_EQ(call("PUT", "/api/photos/" + tripPhoto, object{{"place_id", ""}}).status, 200);
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {tripPhoto}), "");
}

TEST_P(LinksApi, AnAlbumsCoverIsAPhotoItsGroupSees) {
  const std::string siblingTrip = makeTrip(siblingGroup);
  struct Case {
    std::string photo;
    int status;
    const char* why;
  };
  // The rows are written while this array is built, before the first request. The outsider's trip
  // needs the outsider's token. In the last case the trip belongs to another group, yet the
  // photo's album_id is enough to make it a valid cover.
  const Case cases[] = {
      {insertPhoto(siblingTrip, std::nullopt, member.id), 404, "a trip of another group of the caller"},
      {insertPhoto(makeTrip(otherGroup, outsider.token), std::nullopt, outsider.id), 404, "a group the caller is not in"},
      {insertPhoto(std::nullopt, std::nullopt, member.id), 404, "the caller's loose photo"},
      {insertPhoto(trip, std::nullopt, member.id), 200, "a trip of the album's group"},
      {insertPhoto(siblingTrip, album, member.id), 200, "a photo moved into the album"},
  };
  for (const auto& c : cases) {
    // The three refusals run while the cover is still unset, so before is empty. The fourth case
    // sets a cover and the fifth must replace it.
    const std::string before = textOf("SELECT cover_photo_id FROM albums WHERE id = ?", {album});
    auto res = call("PUT", "/api/albums/" + album + "/cover", object{{"photo_id", c.photo}});
    EXPECT_EQ(res.status, c.status) << c.why << " " << res.body;
    EXPECT_EQ(textOf("SELECT cover_photo_id FROM albums WHERE id = ?", {album}), c.status == 200 ? c.photo : before)
        << c.why;
    if (c.status == 404) EXPECT_EQ(res.json().at("error"), "photo not found") << c.why;
  }
}

TEST_P(LinksApi, FormTextHoldingNulIsRefused) {
  // The explicit length 3 keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "a".
  const std::string nul("a\0b", 3);
  // One form carries the NUL in a field's value, the other in the file name, as both end up as
  // text.
  const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> forms[] = {
      {"v.mp4", {{"place_id", nul}}},
      {"v" + nul + ".mp4", {}},
  };
  for (const auto& [fileName, fields] : forms) {
    auto res = upload("/api/trips/" + trip + "/videos", "video bytes", fileName, fields);
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.json().at("error"), "text must not contain NUL characters");
  }
  // Set-up makes no photos, so zero shows that both forms were refused before a row was written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
}

INSTANTIATE_TEST_SUITE_P(Db, LinksApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
