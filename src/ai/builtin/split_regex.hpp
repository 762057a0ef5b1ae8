// The pre-tokenizer's Split regex: the pieces of a text are its matches and
// the text between them. The regex engine (Oniguruma) is in the text module
// (text_module.hpp), loaded on the first regex compiled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::builtin {

class SplitRegex {
 public:
  //! Blocking (the first regex loads the text module). Compiles `pattern`;
  //! throws std::runtime_error when it does not compile or the module
  //! cannot be loaded (the text names the module's file).
  explicit SplitRegex(const std::string& pattern);
  ~SplitRegex();
  SplitRegex(const SplitRegex&) = delete;
  SplitRegex& operator=(const SplitRegex&) = delete;

  //! The first match in `text` that starts at or after byte `from`: true
  //! with its bytes [`begin`, `end`), false when there is none. Throws
  //! std::runtime_error when the search fails. Used as the tokenizer is, by
  //! one thread at a time.
  bool search(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const;

 private:
  void* regex_ = nullptr;
};

}  // namespace tw::builtin
