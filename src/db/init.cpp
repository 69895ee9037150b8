/*
 * Opens the database or ends the process: a std::exception is logged and the exit status is 1.
 */
#include <cstdlib>

#include "core/log.hpp"
#include "db/open.hpp"

namespace wl::db {

std::unique_ptr<Database> Init(const std::string& databaseURL, const std::string& dataDir) {
  try {
    return Open(databaseURL, dataDir);
  } catch (const std::exception& e) {
    log::error(e.what());
    std::exit(1);
  }
}

}  // namespace wl::db
