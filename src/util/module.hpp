// Code built as a module of its own: code whose client library is costly to
// load (it maps and initialises shared libraries before `main`) lives in a
// module beside the executable, opened on its first use, so a process that
// never uses it never pays for it. A program that links the module's code
// in (the tests) uses that code instead.
//
// A module exports C entry points; each caller names one through a
// `ModuleEntry`, whose `linked` pointer is the program's own definition
// declared weak (null when the code is the module's):
//
//   extern "C" void tarnwick_x_open(...) __attribute__((weak));
//   const ModuleEntry<decltype(tarnwick_x_open)> kOpen{tarnwick_x_open, "tarnwick-x.so", "tarnwick_x_open"};
//
// The module takes the core's symbols from the program that opens it (the
// programs export theirs), so both share one copy of the core's state.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace tw {

//! A module that could not be loaded, or that lacks an entry point; the
//! text names the module's file and the loader's reason.
class ModuleError : public Error {
 public:
  using Error::Error;
};

//! Blocking (the first call for a module loads it). The address of `entry`
//! in the module `file` of the executable's folder. A module, once loaded,
//! stays loaded for the life of the process: the objects it made and their
//! threads may outlive any one use. A failure is not kept: the next call
//! tries again. Thread-safe. Throws `ModuleError`.
void* module_symbol(const std::string& file, const std::string& entry);

//! One entry point of a module, of function type `Fn`.
template <class Fn>
class ModuleEntry {
 public:
  //! `linked`: the program's own definition (a weak declaration), or null.
  ModuleEntry(Fn* linked, std::string file, std::string name)
      : linked_(linked), file_(std::move(file)), name_(std::move(name)) {}
  ModuleEntry(const ModuleEntry& other)
      : linked_(other.linked_), file_(other.file_), name_(other.name_), found_(other.found_.load()) {}
  ModuleEntry& operator=(const ModuleEntry&) = delete;

  //! Blocking on the first call (see `module_symbol`). The entry point.
  //! Thread-safe. Throws `ModuleError`.
  Fn* get() const {
    if (linked_) return linked_;
    Fn* found = found_.load(std::memory_order_acquire);
    if (!found) {
      found = reinterpret_cast<Fn*>(module_symbol(file_, name_));
      found_.store(found, std::memory_order_release);
    }
    return found;
  }

  //! As `get`, with a load failure thrown as `E(prefix + the loader's
  //! reason)`, the error of the caller's own layer.
  template <class E>
  Fn* get_or_throw(std::string_view prefix) const {
    try {
      return get();
    } catch (const ModuleError& e) {
      throw E(std::string(prefix) + e.message());
    }
  }

  //! The module's file name.
  const std::string& file() const { return file_; }

 private:
  Fn* linked_;
  std::string file_;
  std::string name_;
  mutable std::atomic<Fn*> found_{nullptr};
};

}  // namespace tw
