#pragma once
// Identities read by the authentication middleware, kept per credential so that an ordinary
// request needs no database round trip to learn who is calling.
//
// An entry is good only while the database's identity version (db::Database::
// currentVersions) is the one read before the entry was loaded: every committed change to
// users or device_tokens, through any connection of this process or of another (an
// administrator's SQL, another server process), moves that version, so a revoke, a role
// change, a deactivation, a deletion or a last_seen_at refresh is seen by the very next
// request. Memory is bounded by `capacity` entries.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/identity.hpp"

namespace wl::auth {

class IdentityCache {
 public:
  struct Entry {
    http::Identity who;
    std::string lastSeen;  // device tokens: last_seen_at as read, "" for NULL
  };
  explicit IdentityCache(std::size_t capacity = 4096) : capacity_(capacity) {}

  std::optional<Entry> find(const std::string& key, std::uint64_t version) const;
  // `version` must have been read before the database read that produced `e`.
  void put(const std::string& key, std::uint64_t version, Entry e);

 private:
  struct Slot {
    Entry entry;
    std::uint64_t version;
  };
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Slot> slots_;
};

}  // namespace wl::auth
