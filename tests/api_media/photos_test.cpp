// Trip photos and videos through HTTP: uploads, place matching, scope, files with ranges.
#include <filesystem>

#include "api_media/media_fixture.hpp"

namespace wl::test {
namespace {

using boost::json::object;

class PhotoApi : public MediaApi {};

TEST_P(PhotoApi, UploadAnswersWithPositionTimeAndSignedUrls) {
  auto res = upload("/api/trips/" + trip + "/photos", readMediaFixture("gps-north.jpg"));
  ASSERT_EQ(res.status, 201) << res.body;
  const object a = res.json().as_object();
  // Compares the whole key list in order, so an added, dropped or moved field fails here.
  EXPECT_EQ(keysOf(a), (std::vector<std::string>{"id", "lat", "lng", "media_type", "preview_url", "r2_key",
                                                 "taken_at", "thumbnail_url"}));
  // The latitude is 25 + 2/60 + 12.3396/3600, about 25.036761. The tolerance of 1e-6 degrees is
  // roughly 0.1 m on the ground.
  EXPECT_NEAR(a.at("lat").as_double(), kPhotoLat, 1e-6);
  EXPECT_NEAR(a.at("lng").as_double(), kPhotoLng, 1e-9);
  EXPECT_EQ(a.at("taken_at"), "2024-05-01T08:30:00Z");
  EXPECT_EQ(a.at("media_type"), "photo");
  const std::string id = str(a.at("id"));
  // rfind with position 0 tries the start of the string alone, so a result of 0 means "starts
  // with". The token after st= varies and is left out.
  EXPECT_EQ(str(a.at("thumbnail_url")).rfind("/api/photos/" + id + "/file?size=thumb&st=", 0), 0u);
  EXPECT_EQ(str(a.at("r2_key")).rfind("photos/" + trip + "/", 0), 0u);
  EXPECT_EQ(textOf("SELECT user_id FROM photos WHERE id = ?", {id}), member.id);
  EXPECT_NE(textOf("SELECT exif_data FROM photos WHERE id = ?", {id}).find("GPSLatitude"), std::string::npos);

  auto plain = upload("/api/trips/" + trip + "/photos", readMediaFixture("no-exif.jpg"));
  ASSERT_EQ(plain.status, 201) << plain.body;
  EXPECT_TRUE(plain.json().at("lat").is_null());
  EXPECT_TRUE(plain.json().at("lng").is_null());
  EXPECT_TRUE(plain.json().at("taken_at").is_null());
  // A photo without a position is stored as 0, 0 but answered as null. The first upload has real
  // coordinates, so exactly one row matches.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE lat = 0 AND lng = 0 AND place_id IS NULL"), 1);
}

TEST_P(PhotoApi, PhotosLandOnTheNearestStopWithin250Metres) {
  // The offsets run due north on the photo's own longitude, so each distance is the stated number
  // of metres: 200 m is about 0.0018 degrees.
  const std::string near = makePlace(group, kPhotoLat + 200 / kMetersPerDegreeLat, kPhotoLng);
  const std::string nearer = makePlace(group, kPhotoLat + 150 / kMetersPerDegreeLat, kPhotoLng);
  const std::string far = makePlace(group, kPhotoLat + 300 / kMetersPerDegreeLat, kPhotoLng);
  const std::string unplaced = makePlace(group, 0, 0);
  // The 200 m stop is added before the 150 m one, so taking the first stop within range would pick
  // the wrong place.
  addStop(trip, near);
  addStop(trip, nearer);
  // A stop at 0, 0 has no position and must not get in the way of the match.
  addStop(trip, unplaced);
  // The 300 m place gets a trip of its own, where no closer stop can hide the limit; the photo
  // there must stay without a place.
  const std::string farTrip = makeTrip(group);
  addStop(farTrip, far);

  const std::string a = uploadPhoto(trip);
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {a}), nearer);
  const std::string b = uploadPhoto(farTrip);
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {b}), "");
  // This place is neither a stop of the trip nor within 250 m, so it can only have come from the
  // form.
  const std::string c = uploadPhoto(trip, "gps-north.jpg", {{"place_id", far}});
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {c}), far);  // the form wins
}

TEST_P(PhotoApi, BadUploadsAreAnsweredAndLeaveNoRow) {
  const std::string path = "/api/trips/" + trip + "/photos";
  struct Case {
    std::string name;
    HttpResult res;
    int status;
    std::string message;
  };
  auto c = client();
  c.setBearer(member.token);
  const auto noFile = multipartBody({{"place_id", ""}}, "", "");
  // The image itself is good but its part is named "photo", and the route looks for "file".
  const auto otherField = multipartBody({}, "p.jpg", readMediaFixture("no-exif.jpg"), "photo");
  // The requests are sent while the array is built, so the loop only checks answers. A form in
  // which no file part is found gives 400; a file that arrives but can't be processed gives 500.
  // With boundary zzz the body's own separators match nothing, so no part is found.
  Case cases[] = {
      {"no file part", c.post(path, noFile.body, {{"Content-Type", noFile.contentType}}), 400, "file is required"},
      {"other field", c.post(path, otherField.body, {{"Content-Type", otherField.contentType}}), 400,
       "file is required"},
      {"json body", c.post(path, "{}"), 400, "file is required"},
      {"wrong boundary", c.post(path, noFile.body, {{"Content-Type", "multipart/form-data; boundary=zzz"}}), 400,
       "file is required"},
      {"webp", upload(path, readMediaFixture("small.webp")), 500, "photo processing failed"},
      {"truncated", upload(path, readMediaFixture("truncated.jpg")), 500, "photo processing failed"},
      {"empty", upload(path, ""), 500, "photo processing failed"},
      {"huge part header",
       c.post(path, "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + std::string(200000, 'a') +
                        "\"\r\n\r\nxx\r\n--b--\r\n",
              {{"Content-Type", "multipart/form-data; boundary=b"}}),
       400, "file is required"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.res.status, k.status) << k.res.body;
    // The message is read only when the status fits, because at() throws on an answer without an
    // error field, such as a successful upload.
    if (k.res.status == k.status) {
      EXPECT_EQ(k.res.json().at("error"), k.message.c_str());
    }
  }
  // One count after the loop covers all the cases, since no upload in this test should succeed.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
}

TEST_P(PhotoApi, AccessFollowsTheTripRoles) {
  const auto viewer = server().createUser("member");
  // The viewer is given a trip role but is not added to the group, so the access below comes from
  // this row.
  exec("INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, 'viewer', ?)",
       {crypto::uuidV4(), trip, viewer.id, now()});
  uploadPhoto(trip);
  auto listed = call("GET", "/api/trips/" + trip + "/photos", nullptr, viewer.token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json().at("total"), 1);
  // The viewer can see the trip and is told 403. The outsider can't see it and gets 404, the
  // answer for a trip that doesn't exist.
  auto refused = upload("/api/trips/" + trip + "/photos", readMediaFixture("no-exif.jpg"), "p.jpg", {}, viewer.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json().at("error"), "viewers cannot edit this trip");
  auto foreign = upload("/api/trips/" + trip + "/videos", "v", "v.mp4", {}, outsider.token);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.json().at("error"), "trip not found");

  // The token belongs to the trip's own member, so the refusals are about the kind of token and
  // not about scope. The id x names no photo, yet the answer is 403 and not 404: the token is
  // checked before the photo is looked up.
  const std::string ai = server().addDeviceToken(member.id, "mcp");
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/photos"}, {"GET", "/api/trips/" + trip + "/photos"}, {"DELETE", "/api/photos/x"},
      {"PUT", "/api/photos/x/location"}};
  for (const auto& [method, path] : routes) {
    auto r = call(method, path, nullptr, ai);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.json().at("code"), "MCP_FORBIDDEN") << path;
  }
}

TEST_P(PhotoApi, FilesNeedTheScopeOrASignedUrl) {
  const std::string original = readMediaFixture("gps-north.jpg");
  uploadPhoto(trip);
  auto list = call("GET", "/api/trips/" + trip + "/photos");
  ASSERT_EQ(list.status, 200);
  const object p = list.json().at("data").as_array().at(0).as_object();
  const std::string id = str(p.at("id"));
  // The upload stored the user's id, but the list doesn't reveal it.
  EXPECT_TRUE(p.at("user_id").is_null());
  EXPECT_EQ(keysOf(p).back(), "original_url");

  auto plainFile = call("GET", "/api/photos/" + id + "/file?size=original", nullptr, outsider.token);
  EXPECT_EQ(plainFile.status, 404);
  EXPECT_EQ(plainFile.json().at("error"), "photo not found");

  auto anon = client();  // a signed URL needs no credentials at all
  auto orig = anon.get(str(p.at("original_url")));
  ASSERT_EQ(orig.status, 200) << orig.body;
  EXPECT_EQ(orig.body, original);
  EXPECT_EQ(orig.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(orig.header("Cache-Control"), "private, max-age=86400");
  EXPECT_EQ(orig.header("Accept-Ranges"), "bytes");
  // The token binds the path only: the thumbnail's token opens the original as well.
  const std::string thumbUrl = str(p.at("thumbnail_url"));
  // Takes everything from "&st=" to the end, so it can be appended to another URL that already has
  // a query.
  const std::string token = thumbUrl.substr(thumbUrl.find("&st="));
  EXPECT_EQ(anon.get("/api/photos/" + id + "/file?size=original" + token).body, original);
  // The token was made for another photo's path and the client has no credentials, so this ends in
  // 401 before it matters whether the photo exists.
  auto other = anon.get("/api/photos/" + crypto::uuidV4() + "/file?size=original" + token);
  EXPECT_EQ(other.status, 401);

  // An unknown size is treated like no size at all and gives the preview, as the last comparison
  // in this test shows.
  auto mine = call("GET", "/api/photos/" + id + "/file?size=whatever");
  ASSERT_EQ(mine.status, 200);
  // These three bytes open a JPEG, so the preview is an image and not an error text.
  EXPECT_EQ(mine.body.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_NE(mine.body, original);  // the preview
  EXPECT_EQ(mine.body, call("GET", "/api/photos/" + id + "/file").body);
}

TEST_P(PhotoApi, VideosStreamWithRanges) {
  std::string video(3 << 20, '\0');  // over 1 MiB: the body goes through a temporary file
  // The pattern repeats every 253 bytes, which doesn't divide a power of two, so blocks of such a
  // size that are swapped or repeated show up as a mismatch.
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i % 253);
  auto up = upload("/api/trips/" + trip + "/videos", video, "holiday clip.mp4");
  ASSERT_EQ(up.status, 201) << up.body;
  const object v = up.json().as_object();
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{"id", "media_type", "r2_key", "url"}));
  EXPECT_EQ(v.at("media_type"), "video");
  EXPECT_EQ(str(v.at("url")), "/media/" + str(v.at("r2_key")));
  // Asks for a thumbnail on purpose: a video answers with the video itself whatever the size.
  const std::string base = "/api/photos/" + str(v.at("id")) + "/file?size=thumb";

  auto whole = call("GET", base);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, video);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");

  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::size_t offset, length;
  };
  const std::size_t n = video.size();
  // Both ends of a range are inclusive, so 0-1 is two bytes. With n = 3145728, the last ten bytes
  // are 3145718 to 3145727, and a range starting at n lies one past the end, hence 416.
  const Case cases[] = {
      {"bytes=0-1", 206, "bytes 0-1/" + std::to_string(n), 0, 2},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(n - 1) + "/" + std::to_string(n), 100, n - 100},
      {"bytes=-10", 206, "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + std::to_string(n),
       n - 10, 10},
      {"bytes=" + std::to_string(n) + "-", 416, "bytes */" + std::to_string(n), 0, 0},
      {"bytes=5-2", 200, "", 0, n},   // malformed: ignored
      {"bytes=0-1,4-5", 200, "", 0, n},  // several ranges: answered whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto cl = client();
    cl.setBearer(member.token);
    auto r = cl.get(base, {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    // A 416 answer carries no part of the video, so there is nothing to compare.
    if (c.status != 416) {
      EXPECT_EQ(r.body, video.substr(c.offset, c.length));
    }
  }
}

TEST_P(PhotoApi, LibraryListsTheScopeWithFilters) {
  const std::string jp = makePlace(group, 35, 135, "JP");
  const std::string inJapan = uploadPhoto(trip, "no-exif.jpg", {{"place_id", jp}});
  uploadPhoto(trip, "no-exif.jpg");
  const std::string mineAlone = insertPhoto(std::nullopt, std::nullopt, member.id);
  insertPhoto(std::nullopt, std::nullopt, outsider.id);
  insertPhoto(makeTrip(otherGroup, outsider.token), std::nullopt, outsider.id);
  // Visible through the album's group although its trip has no group.
  const std::string groupless = insertPhoto(std::nullopt, std::nullopt, outsider.id);
  // The album belongs to the member's group while its photo was uploaded by the outsider, so the
  // album alone brings the photo into the member's library.
  const std::string album = crypto::uuidV4();
  exec("INSERT INTO albums (id, group_id, title, created_at, updated_at) VALUES (?, ?, 'A', ?, ?)",
       {album, group, now(), now()});
  exec("UPDATE photos SET album_id = ? WHERE id = ?", {album, groupless});

  auto all = call("GET", "/api/photos");
  ASSERT_EQ(all.status, 200) << all.body;
  // The four are the two uploads, the member's loose photo and the one in the album. The
  // outsider's loose photo and trip photo stay out.
  EXPECT_EQ(all.json().at("total"), 4);
  auto japan = call("GET", "/api/photos?country=JP");
  ASSERT_EQ(japan.json().at("total"), 1);
  EXPECT_EQ(japan.json().at("data").as_array().at(0).at("id"), inJapan.c_str());
  EXPECT_EQ(call("GET", "/api/photos?place_id=" + jp).json().at("total"), 1);
  // An id that isn't a UUID matches nothing and gives an empty list, not an error.
  EXPECT_EQ(call("GET", "/api/photos?place_id=nonsense").json().at("total"), 0);
  // The outsider also uploaded the album photo, but it is not counted here: once in an album of a
  // group the outsider is not in, being its uploader is not enough.
  auto outside = call("GET", "/api/photos", nullptr, outsider.token);
  EXPECT_EQ(outside.json().at("total"), 2);  // its trip photo and its own loose photo
  EXPECT_EQ(call("GET", "/api/photos/" + mineAlone + "/file", nullptr, outsider.token).status, 404);
  // Four photos at three a page leave one for page 2.
  auto paged = call("GET", "/api/photos?limit=3&page=2");
  EXPECT_EQ(paged.json().at("data").as_array().size(), 1u);
  EXPECT_EQ(paged.json().at("limit"), 3);
}

TEST_P(PhotoApi, AFailedListAnswers500NotAnEmptyPage) {
  const std::string album = crypto::uuidV4();
  exec("INSERT INTO albums (id, group_id, title, created_at, updated_at) VALUES (?, ?, 'A', ?, ?)",
       {album, group, now(), now()});
  // Renaming the table makes the photo queries fail while trips and albums can still be read, so
  // the access checks pass and the failure comes from the listing itself. The album must be in
  // place before this.
  exec("ALTER TABLE photos RENAME TO photos_gone", {});
  const std::pair<std::string, std::string> cases[] = {
      {"/api/photos", "failed to list photos"},
      {"/api/trips/" + trip + "/photos", "failed to list trip photos"},
      {"/api/albums/" + album + "/photos", "failed to list album photos"},
  };
  for (const auto& [path, message] : cases) {
    auto res = call("GET", path);
    EXPECT_EQ(res.status, 500) << path << " " << res.body;
    EXPECT_EQ(res.json().at("error"), message.c_str()) << path;
  }
}

TEST_P(PhotoApi, RelinkAndLocationStayInScope) {
  const std::string id = uploadPhoto(trip, "no-exif.jpg");
  const std::string place = makePlace(group, 1, 2);
  auto linked = call("PUT", "/api/photos/" + id, object{{"place_id", place}});
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.json().at("message"), "photo updated");
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {id}), place);
  // A body without place_id also unlinks, so a client that means to keep the place has to send it.
  EXPECT_EQ(call("PUT", "/api/photos/" + id, object{}).status, 200);
  EXPECT_EQ(textOf("SELECT place_id FROM photos WHERE id = ?", {id}), "");

  auto moved = call("PUT", "/api/photos/" + id + "/location", object{{"lat", 48.85}, {"lng", 2.35}});
  EXPECT_EQ(moved.json().at("message"), "location updated");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE lat > 48 AND lng > 2"), 1);
  // Text in place of a number is refused as a bad request.
  EXPECT_EQ(call("PUT", "/api/photos/" + id + "/location", object{{"lat", "north"}}).status, 400);
  // The body is valid here, so the 404 comes from the outsider's lack of access.
  auto foreign = call("PUT", "/api/photos/" + id + "/location", object{{"lat", 1}}, outsider.token);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.json().at("error"), "photo not found");
}

TEST_P(PhotoApi, DeleteRemovesBlobsCoverAndRow) {
  const std::string id = uploadPhoto(trip);
  const std::string key = textOf("SELECT r2_key FROM photos WHERE id = ?", {id});
  const std::string thumb = textOf("SELECT thumbnail_key FROM photos WHERE id = ?", {id});
  const auto media = server().dataDir() / "media";
  // Confirms the blob is there first; otherwise the check after the delete would pass without
  // proving anything.
  ASSERT_TRUE(std::filesystem::exists(media / key));
  std::filesystem::remove(media / thumb);  // already gone: still deleted
  const std::string album = crypto::uuidV4();
  // Makes the photo an album's cover, so the delete has a reference to clear.
  exec("INSERT INTO albums (id, group_id, title, cover_photo_id, created_at, updated_at) VALUES (?, ?, 'A', ?, ?, ?)",
       {album, group, id, now(), now()});

  // The outsider's attempt comes first, while the photo still exists, so its 404 is about access.
  EXPECT_EQ(call("DELETE", "/api/photos/" + id, nullptr, outsider.token).status, 404);
  auto gone = call("DELETE", "/api/photos/" + id);
  EXPECT_EQ(gone.status, 204);
  EXPECT_FALSE(std::filesystem::exists(media / key));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
  // A count of 1 shows two things: the cover was cleared, and the album itself survived.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM albums WHERE cover_photo_id IS NULL"), 1);
}

// Without this line the TEST_P cases above would have no parameters to run with; it runs each of
// them once per database kind.
INSTANTIATE_TEST_SUITE_P(Db, PhotoApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
