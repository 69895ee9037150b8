#pragma once
// The photo store: which photos a caller sees (the photo scope), finding one, a page of them,
// the group a photo belongs to, and the statements that change a photo's row. Each function
// runs on the connection it is given and lets the database's failure escape as an exception;
// the operations in photos.hpp and albums.hpp turn it into an `Error`. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/photo.hpp"
#include "model/record.hpp"

namespace wl::photo::store {

inline constexpr long long kMaxPageSize = 500;

// The photo scope as a condition on the table `photos` (unaliased) with its parameters: the
// photo's trip group, else its album group, is one of the caller's groups; or the caller is
// a member of its trip; or it has neither trip nor album and the caller uploaded it.
model::Query scope(const std::string& userId);

// The photo `id` within the caller's scope (or by id alone when `unscoped`); nullopt when
// there is none.
std::optional<model::Photo> find(model::Conn c, const std::string& userId, const std::string& id,
                                 bool unscoped = false);

// The group a photo belongs to: its trip's group, else its album's; nullopt when it has
// neither (a photo only its uploader sees).
std::optional<std::string> groupOf(model::Conn c, const std::optional<std::string>& tripId,
                                   const std::optional<std::string>& albumId);

// A page of the photos `q` selects, newest first (taken, else uploaded), and how many it
// selects in all. REQUIRES: page >= 1, limit >= 1.
struct Page {
  std::vector<model::Photo> rows;
  long long total = 0;
};
Page page(model::Conn c, model::Query q, long long page, long long limit);

// The nearest place among the trip's stops within `radiusMeters` of the position, or nullopt.
std::optional<std::string> nearestStop(model::Conn c, const std::string& tripId, double lat, double lng,
                                       double radiusMeters);

// Rows changed (0 when the photo is gone).
long long setPlace(model::Conn c, const std::string& id, const std::optional<std::string>& placeId);
long long setPosition(model::Conn c, const std::string& id, double lat, double lng);
// The row and every album's cover pointing at it. REQUIRES: an open transaction.
void erase(model::Conn c, const std::string& id);

}  // namespace wl::photo::store
