#pragma once
// Albums: named photo collections of a group. List with photo counts and cover thumbnails,
// details, edits, deletion, cover choice, adding and removing photos, links to trips of the
// same group, the paged photo list and uploads straight into an album. The operations and
// their rules live in src/photo/albums.hpp; this handler parses, calls and renders. One object
// per process; safe from any thread.
#include <memory>

#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::photo {
class PhotoService;
}
namespace wl::storage {
class Storage;
}

namespace wl::handler {

class AlbumHandler {
 public:
  AlbumHandler(db::Database& db, Config& cfg, std::shared_ptr<storage::Storage> storage,
               std::shared_ptr<photo::PhotoService> photos)
      : db_(db), cfg_(cfg), storage_(std::move(storage)), photos_(std::move(photos)) {}

  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response get(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response setCover(http::Request& req);
  http::Response listPhotos(http::Request& req);
  http::Response addPhotos(http::Request& req);
  http::Response upload(http::Request& req);
  http::Response removePhoto(http::Request& req);
  http::Response linkTrip(http::Request& req);
  http::Response unlinkTrip(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<photo::PhotoService> photos_;
};

}  // namespace wl::handler
