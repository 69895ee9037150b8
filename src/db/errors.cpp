#include "db/errors.hpp"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <string>

namespace wl::db {

bool isUniqueViolation(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const soci::postgresql_soci_error& e) {
    return e.sqlstate() == "23505";
  } catch (const soci::sqlite3_soci_error& e) {
    // SQLITE_CONSTRAINT covers NOT NULL and CHECK too; only the text names the kind.
    const std::string text = e.what();
    return (e.result() & 0xff) == 19 && (text.find("UNIQUE constraint failed") != std::string::npos ||
                                          text.find("PRIMARY KEY") != std::string::npos);
  } catch (...) {
    return false;
  }
}

}  // namespace wl::db
