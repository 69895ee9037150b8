#pragma once
// Answers for failures caught at a handler's edge. For use inside a catch block: an HttpError
// in flight always passes unchanged; the cause of any other failure travels with the answer
// to the error handler's log line.
#include <string_view>

namespace wl::handler {

// A row that already exists answers 409 `conflict`; any other failure 500 `failure`.
[[noreturn]] void failConflictOr500(std::string_view conflict, std::string_view failure);

}  // namespace wl::handler
