// The one way the built-in model's readers and runner report a failure: a
// runtime_error whose text is what the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace tw::builtin {

[[noreturn]] inline void fail(const std::string& text) { throw std::runtime_error(text); }

}  // namespace tw::builtin
