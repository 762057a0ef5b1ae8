// The entry points of the text module (nfc_icu.cpp and split_regex_onig.cpp,
// built as tarnwick-text.so beside the programs): the tokenizer's NFC
// normaliser (ICU) and its pre-tokenizer regex (Oniguruma). `nfc_normalize`
// and `SplitRegex` forward to them, so a process that never tokenizes never
// loads ICU or Oniguruma. A program that links the module's code in (the
// tests) has the entry points itself.
#pragma once

#include <cstddef>
#include <string>

//! The NFC form of the `size` bytes of UTF-8 at `text`, into `out`. Throws
//! std::runtime_error on invalid UTF-8.
extern "C" void tarnwick_text_nfc(const char* text, std::size_t size, std::string& out);
//! A compiled regex (Perl syntax with named groups, UTF-8) of the `size`
//! bytes at `pattern`, owned by the caller until `tarnwick_text_regex_free`;
//! null with Oniguruma's reason in `error` when it does not compile.
extern "C" void* tarnwick_text_regex_new(const char* pattern, std::size_t size, std::string& error);
//! The first match of `regex` in the `size` bytes at `text` that starts at
//! or after byte `from`: 1 with its bytes [`begin`, `end`), 0 when there is
//! none, -1 when the search fails. Each call has a match region of its own.
extern "C" int tarnwick_text_regex_search(void* regex, const char* text, std::size_t size, std::size_t from,
                                          std::size_t& begin, std::size_t& end);
//! Frees a regex of `tarnwick_text_regex_new` (null: nothing).
extern "C" void tarnwick_text_regex_free(void* regex);

namespace tw::builtin {

//! The module's file name, beside the executable.
inline constexpr const char* kTextModuleFile = "tarnwick-text.so";

}  // namespace tw::builtin
