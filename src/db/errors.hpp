#pragma once
// Recognising database failures that callers answer differently from other failures. The
// data-access library's exceptions stop here: callers ask about a caught exception instead of
// including the library's backend headers. Safe from any thread.
#include <exception>
#include <string>

#include "core/result.hpp"

namespace wl::db {

// True when `error` is a unique-constraint (or primary-key) violation on either database: the
// row already exists. Anything else, including other constraint failures, is false.
bool isUniqueViolation(std::exception_ptr error);

// The kind of a caught database failure, its text kept as the cause: a unique violation is
// `conflict`; a lock held too long (SQLite busy or locked, PostgreSQL lock time-out or
// serialization failure) is `busy`; a lost or refused connection (SQLite cannot open,
// PostgreSQL connection classes 08 and 57P, or no live session) is `unavailable`; anything
// else is `failure`. Never `not_found`: a failed read is not a missing row.
Error errorFrom(std::exception_ptr error);

// Inside a catch block: the caught failure as errorFrom classifies it, answered as `message`
// with status 500 whatever its kind (the answer routes have always given for it).
Error failedAs(std::string message);

// Inside a catch block, for a failure the API has no message of its own for: answered as a
// failure escaping a route is, 503 "database unavailable" when the database cannot be
// reached, else 500 "internal server error". The second form answers an error already
// classified (a failed lookup) the same way.
Error unexpected();
Error unexpected(Error e);

// The caught failure as `failure` with the client's `message` whatever its kind, for answers
// the API fixes at 500 (e.g. "failed to create group"); its text is kept as the cause.
Error failureFrom(std::exception_ptr error, std::string message);

}  // namespace wl::db
