/*
 * Reads and writes the rows that tie users to a trip. Each operation settles access before it
 * touches those rows: listing needs viewing rights, inviting and removing need editing rights. An
 * invitation finds or creates the user first, because the member row stores that user's id.
 */
#include "trips/members.hpp"

#include "core/crypto.hpp"
#include "model/user.hpp"
#include "trips/trip_access.hpp"

namespace wl::trips {

namespace {

constexpr const char* kRemoveMember = "DELETE FROM trip_members WHERE trip_id = ? AND user_id = ?";

// The column order must match the indexes 0 to 5 read in listMembers. The id breaks ties between
// members created at the same moment, which keeps the list order stable.
std::string membersSql(const db::Database& db) {
  return "SELECT m.id, m.user_id, u.name, u.email, m.role, " + db.ts("m.created_at") +
         " FROM trip_members m JOIN users u ON u.id = m.user_id "
         "WHERE m.trip_id = ? ORDER BY m.created_at, m.id";
}

}  // namespace

Result<std::string> memberRole(std::string role) {
  if (role.empty()) return std::string("viewer");
  if (role != "editor" && role != "viewer") return invalid("role must be editor or viewer");
  return role;
}

Result<std::vector<MemberRow>> listMembers(db::Database& db, const Caller& caller, std::string_view tripIdView) {
  const std::string tripId(tripIdView);
  if (auto r = checkAccess(db, caller, tripId, false); !r) return std::move(r).error();
  std::vector<MemberRow> rows;
  try {
    db::Session s(db);
    model::queryRows(s, membersSql(db), {tripId}, [&](const soci::row& r) {
      rows.push_back({model::getText(r, 0), model::getText(r, 1), model::getText(r, 2), model::getText(r, 3),
                      model::getText(r, 4), model::getTime(r, 5)});
    });
  } catch (...) {
    return storeFailure("failed to list trip members");
  }
  return rows;
}

Result<Invited> inviteMember(db::Database& db, const Caller& caller, std::string_view tripId,
                             const std::string& email, const std::string& roleText) {
  if (auto r = checkTripEdit(db, caller, tripId); !r) return std::move(r).error();
  if (email.empty()) return invalid("email is required");
  // Settled before a user is looked up or created, so a role such as "owner" is refused without
  // making an account.
  auto role = memberRole(roleText);
  if (!role) return std::move(role).error();

  Invited out;
  db::Session s(db);
  std::optional<model::User> user;
  try {
    user = model::findUserByEmail(s, email);
  } catch (...) {
    return storeFailure("internal server error");
  }
  // Noted before user is filled in below, after which a new account looks like an existing one.
  out.newGuest = !user;
  if (!user) {
    model::User fresh;
    fresh.email = email;
    // The account's own role; the role on this trip goes on the member row.
    fresh.role = "member";
    try {
      model::insert(s, fresh);
    } catch (...) {
      return storeFailure("failed to create member user", "failed to create member user");
    }
    user = std::move(fresh);
  }
  out.email = user->email;
  out.member.trip_id = std::string(tripId);
  out.member.user_id = user->id;
  out.member.role = *role;
  try {
    model::insert(s, out.member);
  } catch (...) {
    return storeFailure("this user has already been invited to this trip", "failed to invite member");
  }
  return out;
}

Result<void> removeMember(db::Database& db, const Caller& caller, std::string_view tripIdView,
                          std::string_view userIdView) {
  const std::string tripId(tripIdView), userId(userIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  long long removed = 0;
  // An id that is not a UUID runs no statement: removed stays 0 and the answer is the same as for
  // a user who is not a member.
  if (crypto::isUuid(userId)) {
    try {
      db::Session s(db);
      removed = model::exec(s, kRemoveMember, {tripId, userId});
    } catch (...) {
      return storeFailure("internal server error");
    }
  }
  if (removed == 0) return notFound("member not found");
  return {};
}

}  // namespace wl::trips
