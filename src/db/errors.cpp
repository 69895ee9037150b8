/*
 * Sorts a caught exception into an error kind by rethrowing it and letting the catch clauses match
 * its type. errorFrom does the sorting and asks isUniqueViolation first; failureFrom, failedAs and
 * unexpected build on its result, keeping the cause while replacing what the client is told. The
 * forms that take no exception read std::current_exception(), so they need a catch block that is
 * still running.
 */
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
    // The low byte is the primary code, so an extended result such as 2067 (8 * 256 + 19) still
    // compares equal to 19.
    return (e.result() & 0xff) == 19 && (text.find("UNIQUE constraint failed") != std::string::npos ||
                                          text.find("PRIMARY KEY") != std::string::npos);
  } catch (...) {
    return false;
  }
}

namespace {

bool unreachableText(const std::string& text) {
  // libpq and SOCI say so only in words when the connection is gone before a statement.
  for (const char* words : {"not connected", "server closed the connection", "connection to server",
                            "could not connect", "no connection to the server", "terminating connection"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

}  // namespace

Error errorFrom(std::exception_ptr error) {
  if (!error) return failure("", "no exception");
  // Asked before the general sorting below, where the same exception would end as a plain failure.
  if (isUniqueViolation(error)) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return conflict("", e.what());
    } catch (...) {
      return conflict("", "unique violation");
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const soci::postgresql_soci_error& e) {
    const std::string state = e.sqlstate();
    // rfind with position 0 is a prefix test: "08006" and "57P01" both match. The text is tried
    // too, since a dead connection may leave no such state.
    if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || unreachableText(e.what()))
      return unavailable(e.what());
    if (state == "55P03" || state == "40001" || state == "40P01") return {ErrorKind::busy, "", e.what()};
    return failure("", e.what());
  } catch (const soci::sqlite3_soci_error& e) {
    const int code = e.result() & 0xff;
    if (code == 5 || code == 6) return {ErrorKind::busy, "", e.what()};  // SQLITE_BUSY, SQLITE_LOCKED
    if (code == 14) return unavailable(e.what());                        // SQLITE_CANTOPEN
    return failure("", e.what());
  } catch (const soci::soci_error& e) {
    // soci_error is the base of both backend exceptions, so this clause must follow theirs or it
    // would catch them first.
    const std::string text = e.what();
    return unreachableText(text) ? unavailable(text) : failure("", text);
  } catch (const std::exception& e) {
    return failure("", e.what());
  } catch (...) {
    return failure("", "unknown exception");
  }
}

Error failureFrom(std::exception_ptr error, std::string message) {
  // Takes over the cause alone; the kind errorFrom found is dropped.
  return failure(std::move(message), errorFrom(error).cause);
}

Error failedAs(std::string message) { return failureFrom(std::current_exception(), std::move(message)); }

Error unexpected() { return unexpected(errorFrom(std::current_exception())); }

Error unexpected(Error e) {
  // The kind and cause stay as they came; only message and status change.
  const bool down = e.kind == ErrorKind::unavailable;
  e.message = down ? "database unavailable" : "internal server error";
  e.status = down ? 503 : 500;
  return e;
}

}  // namespace wl::db
