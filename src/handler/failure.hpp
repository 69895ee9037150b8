#pragma once
// Answers for failures caught at a handler's edge, through the table of error_answer.hpp. For
// use inside a catch block: an HttpError in flight always passes unchanged; the cause of any
// other failure travels with the answer to the error handler's log line.
#include <string_view>

namespace wl::handler {

// A row that already exists answers 409 `conflictMessage`; a database that cannot be reached
// 503 "database unavailable"; any other failure 500 `failureMessage`.
[[noreturn]] void failConflictOr500(std::string_view conflictMessage, std::string_view failureMessage);

}  // namespace wl::handler
