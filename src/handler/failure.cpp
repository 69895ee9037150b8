/*
 * Sorts the exception in flight: an HttpError continues unchanged, and any other is classified by
 * the database layer, given the message that fits its kind, and thrown as an answer.
 */
#include "handler/failure.hpp"

#include <exception>

#include "db/errors.hpp"
#include "handler/error_answer.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

void failConflictOr500(std::string_view conflictMessage, std::string_view failureMessage) {
  const std::exception_ptr current = std::current_exception();
  if (current) {
    // Rethrowing is how the type behind an exception_ptr is tested; the empty catch-all lets
    // everything but an HttpError go on to the classification below.
    try {
      std::rethrow_exception(current);
    } catch (const http::HttpError&) {
      throw;
    } catch (...) {
    }
  }
  Error e = db::errorFrom(current);
  if (e.kind == ErrorKind::conflict) {
    e.message = conflictMessage;
  } else if (e.kind != ErrorKind::unavailable) {
    // The cause is moved into the replacement error, so the log keeps the original reason while
    // the client sees only failureMessage.
    e = failure(std::string(failureMessage), std::move(e.cause));
  }
  fail(e);
}

}  // namespace wl::handler
