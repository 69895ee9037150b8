#pragma once
// Errors as values below the handlers. An operation returns `Result<T>`: its value, or an
// `Error` whose kind the handler layer maps to a status (one table in src/handler) and whose
// cause travels to the log, never to a client. Plain values: safe to move between threads.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace wl {

enum class ErrorKind {
  invalid,      // the input breaks a rule; `message` says which, in the API's words
  not_found,    // the row does not exist or lies outside the caller's scope
  forbidden,    // the caller may see it but not do this
  conflict,     // the row already exists, or the state forbids the change
  busy,         // a limit on work at once was reached; trying again later may succeed
  unavailable,  // the database or an outside service could not be reached
  failure,      // anything else: a fault of ours
};

struct Error {
  ErrorKind kind = ErrorKind::failure;
  std::string message;  // what the client may read (may be empty: the table's default)
  std::string cause;    // what the log may read: a library's text, never shown to clients
  int status = 0;       // a status the API fixes for this one failure, else 0 (the kind decides)
};

inline Error invalid(std::string message) { return {ErrorKind::invalid, std::move(message), {}}; }
inline Error notFound(std::string message) { return {ErrorKind::not_found, std::move(message), {}}; }
inline Error forbidden(std::string message) { return {ErrorKind::forbidden, std::move(message), {}}; }
inline Error conflict(std::string message, std::string cause = {}) {
  return {ErrorKind::conflict, std::move(message), std::move(cause)};
}
inline Error busy(std::string message) { return {ErrorKind::busy, std::move(message), {}}; }
inline Error unavailable(std::string cause) { return {ErrorKind::unavailable, {}, std::move(cause)}; }
inline Error failure(std::string message, std::string cause = {}) {
  return {ErrorKind::failure, std::move(message), std::move(cause)};
}

// A value or an error. `Result<void>` carries only the error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok()
  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // REQUIRES: !ok()
  const Error& error() const& { assert(!ok_); return error_; }
  Error&& error() && { assert(!ok_); return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace wl
