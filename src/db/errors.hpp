#pragma once
// Recognising database failures that callers answer differently from other failures. The
// data-access library's exceptions stop here: callers ask about a caught exception instead of
// including the library's backend headers. Safe from any thread.
#include <exception>

namespace wl::db {

// True when `error` is a unique-constraint (or primary-key) violation on either database: the
// row already exists. Anything else, including other constraint failures, is false.
bool isUniqueViolation(std::exception_ptr error);

}  // namespace wl::db
