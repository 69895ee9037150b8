#pragma once
// The group component's statements, by name. Each runs on the caller's connection and throws
// the database's failure; the operations in groups.hpp turn that into an `Error`.
#include <functional>
#include <string_view>

#include "core/time.hpp"
#include "model/record.hpp"

namespace wl::groups::store {

// Rows (id, name, creator name, creator email, member count, created_at) of every group.
void eachGroup(model::Conn c, const std::function<void(const soci::row&)>& each);
// Rows (id, name, created_by, created_at, member count, is owner 0/1) of the user's groups.
void eachGroupOf(model::Conn c, std::string_view userId, const std::function<void(const soci::row&)>& each);
// Rows (id, user_id, name, email, role, created_at) of the roster in joining order.
void eachMember(model::Conn c, std::string_view groupId, const std::function<void(const soci::row&)>& each);
// Rows (id, user_id, author name, author email, content, created_at), newest first.
void eachLatestMessage(model::Conn c, std::string_view groupId, int limit,
                       const std::function<void(const soci::row&)>& each);

long long deleteMember(model::Conn c, std::string_view groupId, std::string_view userId);

// Everything that hangs on the group, in an order PostgreSQL's references accept; false when
// the group row itself was not there. REQUIRES: an open transaction.
bool deleteGroupCascade(model::Conn c, std::string_view groupId, Time at, const std::string& adopter);

}  // namespace wl::groups::store
