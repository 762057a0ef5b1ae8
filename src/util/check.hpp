// Invariants that the comments state, checked where the tests run.
//
// TW_ASSERT(condition, "the rule it keeps") stops the program with the
// rule, the condition and its place when the condition is false, in the
// checked build: the sanitizer tree (TARNWICK_SANITIZED), where the tests
// run. The programs' tree compiles it out: there the condition is not
// evaluated, so it must have no effect of its own (it is still compiled, so
// it cannot rot). A broken invariant is a fault of this code, never of its
// input: input is checked and answered with an error.
#pragma once

#if defined(TARNWICK_SANITIZED)

#include <cstdio>
#include <cstdlib>

namespace tw::detail {

[[noreturn]] inline void assertion_failed(const char* rule, const char* condition, const char* file,
                                          int line) noexcept {
  std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, rule, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tw::detail

#define TW_ASSERT(condition, rule) \
  ((condition) ? static_cast<void>(0) : ::tw::detail::assertion_failed(rule, #condition, __FILE__, __LINE__))

#else

#define TW_ASSERT(condition, rule) static_cast<void>(sizeof(!(condition)))

#endif
