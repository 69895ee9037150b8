/*
 * Makes random UUIDs and assigns one only where the id is empty.
 */
#include "model/id.hpp"

#include "core/crypto.hpp"

namespace wl::model {

std::string newID() { return crypto::uuidV4(); }

const std::string& assignID(std::string& id) {
  if (id.empty()) id = newID();
  return id;
}

}  // namespace wl::model
