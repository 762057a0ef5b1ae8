// The syntax layer of the JSON text reader: one pass over one buffer.
//
// The typed readers (read.hpp) drive it token by token, so a file is read
// and checked in the same pass and a failure stops at the exact place it
// was found. Every failure is a JsonError whose text ends with
// " at line L column C": L counts from 1, C is the number of bytes of that
// line before the place where reading stopped. Failures found while looking
// at a byte without taking it ("peek" failures) count that byte as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tw::json {

//! A JSON number as read: a non-negative integer, a negative integer, or a
//! floating-point number (anything with a fraction or exponent, "-0", and
//! integers beyond the 64-bit range).
struct Number {
  enum Kind { U64, I64, F64 } kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  //! The found-value description ("integer `5`", "floating point `1.5`").
  std::string describe() const;
  Value to_value() const;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  //! Skips white space (space, tab, line feed, carriage return) and answers
  //! the next byte without taking it, or -1 at the end.
  int peek_ws();
  //! The next byte without skipping anything, or -1 at the end.
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }

  //! Fails with `msg` at the place reached.
  [[noreturn]] void fail(std::string_view msg) const;
  //! Fails with `msg`, counting the byte looked at as read.
  [[noreturn]] void fail_peek(std::string_view msg) const;
  //! Fails with "invalid type: {found}, expected {expected}", reading the
  //! scalar found first (its own syntax faults win).
  [[noreturn]] void invalid_type(std::string_view expected);

  //! A string; the opening quote is next. Escapes decoded, UTF-8 checked.
  std::string read_string();
  //! A number; its first byte ('-' or a digit) is next.
  Number read_number();
  //! An unsigned integer of up to 128 bits written in plain digits (the
  //! 128-bit field form); the next byte may be '-'.
  unsigned __int128 read_u128();
  //! The rest of `true`, `false` or `null`; its first letter was taken.
  void read_literal(std::string_view rest);
  //! Any value (nesting limit applies).
  Value read_any();
  //! A value whose content is not kept; checked for syntax only, with no
  //! nesting limit.
  void skip_value();

  //! One more level of array or object; fails beyond 127.
  void enter();
  void leave() { ++remaining_depth_; }

  //! After '[' or a previous element: true when an element follows (the
  //! reader stands at its start), false at ']' (not taken).
  bool next_element(bool& first);
  //! After '{' or a previous member: true when a key follows (the reader
  //! stands at its opening quote), false at '}' (not taken).
  bool next_key(bool& first);
  //! The ':' after a key.
  void colon();
  //! The closing ']' or '}' of a container that was read to its end.
  void end_seq();
  void end_map();
  //! What closing a container does when its content failed to read: it
  //! takes the closing bracket if that is next. The failure's place is then
  //! taken after it.
  void end_seq_after_error();
  void end_map_after_error();
  //! Only white space may follow the top-level value.
  void finish();

 private:
  //! After the opening bracket or a member: false at `close` (not taken);
  //! else takes the comma between members (failing with `expected_text`
  //! where it is missing, `eof_text` at the end) and stands at the first
  //! byte after the white space that follows.
  bool to_next_member(bool& first, char close, std::string_view eof_text, std::string_view expected_text);
  //! `null`, `true` or `false`, whichever its first letter (next) begins.
  Value read_keyword();
  //! Inside a string: moves over the bytes that stand for themselves and
  //! answers the byte that ends them (a quote, a backslash or a control
  //! byte), not taken; fails at the end of the text.
  char to_string_stop();
  void parse_escape(std::string& out);
  void skip_escape();
  void skip_string();
  void skip_number();
  std::uint16_t hex4();
  std::string position(std::size_t index) const;

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace tw::json
