#pragma once
// Each user's private inbox of links and notes waiting to be processed. Every operation is
// limited to the caller's own items; another user's item is "inbox item not found", like a
// missing one. Safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "model/inbox.hpp"

namespace wl::inbox {

// A url or a note (at least one); `kind` empty or absent is "auto".
struct NewItem {
  std::optional<std::string> url, note, kind;
};
Result<model::InboxItem> addItem(db::Database& db, const Caller& caller, const NewItem& input);

// The caller's newest items first, at most `limit`; `status` empty: any.
Result<std::vector<model::InboxItem>> listItems(db::Database& db, const Caller& caller,
                                                const std::string& status, long long limit);

Result<model::InboxItem> getItem(db::Database& db, const Caller& caller, const std::string& itemId);

// Sets the given status (a "done" or "failed" one also stamps processed_at) and result, and
// answers the stored item.
struct ItemChange {
  std::optional<std::string> status;
  std::optional<model::JSON> result;
};
Result<model::InboxItem> updateItem(db::Database& db, const Caller& caller, const std::string& itemId,
                                    const ItemChange& change);

Result<void> deleteItem(db::Database& db, const Caller& caller, const std::string& itemId);

}  // namespace wl::inbox
