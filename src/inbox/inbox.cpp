/*
 * Keeps inbox items in the database and ties access to them to the caller's user id. Reads and
 * deletes put the owner into the query itself; updateItem writes by item id and relies on getItem
 * having confirmed the owner first. Exceptions from the queries are caught within each operation
 * and returned as errors in the Result.
 */
#include "inbox/inbox.hpp"

#include "core/crypto.hpp"
#include "db/errors.hpp"

namespace wl::inbox {

namespace {

// Upper bound for one free-text field, as for every body the API reads.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
// The parameters must follow this order: user id, then item id.
constexpr const char* kOwnItem = "created_by = ? AND id = ?";

Error itemNotFound() { return notFound("inbox item not found"); }

// An absent text passes. The size is in bytes, not characters: 65,536 is accepted, 65,537 is not.
std::optional<Error> lengthError(std::string_view key, const std::optional<std::string>& text) {
  if (text && text->size() > kMaxTextBytes) return invalid(std::string(key) + " is too long");
  return std::nullopt;
}

// Tested before a query is made, so a malformed id ends as not found without one.
bool wellFormed(const Caller& caller, const std::string& itemId) {
  return crypto::isUuid(itemId) && crypto::isUuid(caller.userId);
}

// The caller's item, or nullopt (also for another user's item or a malformed id).
std::optional<model::InboxItem> findOwnItem(model::Conn c, const Caller& caller, const std::string& itemId) {
  if (!wellFormed(caller, itemId)) return std::nullopt;
  return model::selectOne<model::InboxItem>(c, model::Query{kOwnItem, model::Params{caller.userId, itemId}});
}

}  // namespace

Result<model::InboxItem> addItem(db::Database& db, const Caller& caller, const NewItem& in) {
  if (in.url.value_or("").empty() && in.note.value_or("").empty()) return invalid("url or note is required");
  // The pairs hold pointers, so the texts are not copied just to be measured.
  for (auto [key, text] : {std::pair{"url", &in.url}, {"note", &in.note}, {"kind", &in.kind}}) {
    if (auto e = lengthError(key, *text)) return std::move(*e);
  }
  model::InboxItem item;
  item.url = in.url.value_or("");
  item.note = in.note.value_or("");
  item.kind = in.kind.value_or("").empty() ? "auto" : *in.kind;
  item.status = "pending";
  item.created_by = caller.userId;
  try {
    db::Session s(db);
    model::insert(s, item);
  } catch (...) {
    return db::failedAs("failed to create inbox item");
  }
  return item;
}

Result<std::vector<model::InboxItem>> listItems(db::Database& db, const Caller& caller,
                                                const std::string& status, long long limit) {
  // A malformed user id can own nothing, so the answer is an empty list, not an error.
  if (!crypto::isUuid(caller.userId)) return std::vector<model::InboxItem>{};
  model::Query q{"created_by = ?", model::Params{caller.userId}};
  if (!status.empty()) {
    q.where += " AND status = ?";
    // Placeholders are filled in order, so the status has to go in between the user id and the
    // limit.
    q.params.emplace_back(status);
  }
  q.tail = "ORDER BY created_at DESC LIMIT ?";
  q.params.emplace_back(limit);
  try {
    db::Session s(db);
    return model::select<model::InboxItem>(s, q);
  } catch (...) {
    return db::failedAs("failed to list inbox items");
  }
}

Result<model::InboxItem> getItem(db::Database& db, const Caller& caller, const std::string& itemId) {
  std::optional<model::InboxItem> item;
  try {
    db::Session s(db);
    item = findOwnItem(s, caller, itemId);
  } catch (...) {
    return db::unexpected();
  }
  if (!item) return itemNotFound();
  return std::move(*item);
}

Result<model::InboxItem> updateItem(db::Database& db, const Caller& caller, const std::string& itemId,
                                    const ItemChange& change) {
  if (auto e = lengthError("status", change.status)) return std::move(*e);
  model::Changes changes;
  if (change.status) {
    changes.emplace_back("status", *change.status);
    // Other statuses leave processed_at as it was, so an item set back to "pending" keeps its
    // earlier stamp.
    if (*change.status == "done" || *change.status == "failed") changes.emplace_back("processed_at", db.clock().now());
  }
  if (change.result) changes.emplace_back("result", *change.result);
  // Only the caller's own item is written.
  auto own = getItem(db, caller, itemId);
  // The update below names the row by id alone; without this return it would reach another user's
  // item.
  if (!own) return own;
  // A change with neither field set is valid: nothing is written and the stored item is returned.
  if (!changes.empty()) {
    try {
      db::Session s(db);
      model::update<model::InboxItem>(s, itemId, changes);
    } catch (...) {
      return db::failedAs("failed to update inbox item");
    }
  }
  // Read again to answer with what is stored; an item deleted in the meantime comes back as not
  // found.
  return getItem(db, caller, itemId);
}

Result<void> deleteItem(db::Database& db, const Caller& caller, const std::string& itemId) {
  if (!wellFormed(caller, itemId)) return itemNotFound();
  long long n = 0;
  try {
    db::Session s(db);
    n = model::exec(s, "DELETE FROM inbox_items WHERE created_by = ? AND id = ?", {caller.userId, itemId});
  } catch (...) {
    return db::failedAs("failed to delete inbox item");
  }
  // The owner is part of the DELETE, so zero rows covers a missing item and another user's alike,
  // with no separate lookup.
  if (n == 0) return itemNotFound();
  return {};
}

}  // namespace wl::inbox
