#pragma once
// Identifier assignment: entities keyed by a single text id get a random version-4 UUID in
// canonical lower-case form just before their first insert, unless the caller set one.
#include <string>

namespace wl::model {

std::string newID();
// Sets `id` to newID() when it is empty; returns it.
const std::string& assignID(std::string& id);

}  // namespace wl::model
