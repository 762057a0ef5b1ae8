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
// a C string (cut at the first NUL), for loggers only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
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

//! A start-up failure that ends the process with its message.
struct FatalError : Error {
  using Error::Error;
};

}  // namespace tw
