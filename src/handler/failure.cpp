#include "handler/failure.hpp"

#include <exception>

#include "db/errors.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

void failConflictOr500(std::string_view conflict, std::string_view failure) {
  if (db::isUniqueViolation(std::current_exception())) http::failWith(409, conflict);
  http::failWith(500, failure);
}

}  // namespace wl::handler
