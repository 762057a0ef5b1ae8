// The one base of every failure this program reports as a text.
//
// Each part of the program throws its own kind (a driver's `DbError`, a
// store's `StoreError`, a reader's `JsonError`, …), so that a caller can
// catch the failures of one part and let the others pass; every kind
// derives from `Error`, whose `message()` is the text a user is meant to
// read. The command dispatcher turns any `Error` that leaves a handler into
// the command's error answer, in one place, so no handler wraps a manager's
// failure to pass it on.
//
// `message()` keeps every byte, embedded NULs included: a server's message
// or a text read from the input may hold one. `what()` is the same text as
// a C string (cut at the first NUL): a failure passed on with words of its
// own in front keeps its text with `with_prefix`, and a failure caught as
// a `std::exception` gives its text through `message_of`.
#pragma once

#include <concepts>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

class Error : public std::runtime_error {
 public:
  //! Keeps `message` whole.
  explicit Error(std::string message)
      : std::runtime_error(message), message_(std::make_shared<const std::string>(std::move(message))) {}
  //! Keeps `message` up to its terminating NUL.
  explicit Error(const char* message) : Error(std::string(message)) {}

  //! The whole text, embedded NULs included.
  const std::string& message() const noexcept { return *message_; }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> message_;
};

//! The text of any failure: the whole `message()` of one of ours, else
//! `what()` (all a foreign exception has). The one call of `what()` on a
//! failure that may be ours: a `catch (const std::exception&)` passes its
//! text on through here (scripts/lint.sh refuses `what()` elsewhere).
inline std::string message_of(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Error*>(&e)) return ours->message();
  return e.what();
}

//! A copy of `e` (its class, and whatever it carries besides its text: an
//! error code, a state) whose message is `prefix` followed by the whole
//! message of `e`. The way to pass a failure on with words of one's own in
//! front: a text rebuilt from `what()` would end at an embedded NUL.
template <class E>
requires std::derived_from<E, Error> E with_prefix(const E& e, std::string_view prefix) {
  E out = e;
  std::string text(prefix);
  text += e.message();
  // Only the text changes: the base's part is assigned, the rest is kept.
  static_cast<Error&>(out) = Error(std::move(text));
  return out;
}

//! A start-up failure that ends the process with its message.
struct FatalError : Error {
  using Error::Error;
};

}  // namespace tw
