// The JSON value type and the small pieces every reader and writer shares.
//
// `Value` keeps object keys in the order they were read or inserted, which
// result rows depend on (a row's cells stand in column order). `RawJsonArray`
// carries a compact JSON array as finished text so that a driver can hand over
// a million rows without building one `Value` per row; `RawJsonObject` one
// row, exactly as the driver's decoder wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/text_pieces.hpp"
#include "util/error.hpp"

namespace tw::json {

using Value = nlohmann::ordered_json;

//! The error of a failed read. `message()` is the complete error text; a
//! text read from the input may hold a NUL, where `what()` (a C string)
//! would end early, so answers and logs take `message()`.
class JsonError : public Error {
 public:
  using Error::Error;
};

//! A compact JSON array held as text, with its number of elements.
//! Invariant: `text` is one complete compact JSON array ("[]" when empty)
//! and `count` is its number of top-level elements. The text stays in the
//! pieces it was written in (a large result's chunks) up to the transport.
struct RawJsonArray {
  RawJsonArray() = default;
  RawJsonArray(std::string array, std::size_t n) : text(std::move(array)), count(n) {}
  RawJsonArray(TextPieces array, std::size_t n) : text(std::move(array)), count(n) {}

  TextPieces text = TextPieces::literal("[]");
  std::size_t count = 0;

  //! The whole array in one new string (see `TextPieces::joined`).
  std::string joined() const { return text.joined(); }

  bool operator==(const RawJsonArray&) const = default;
};

//! One compact JSON object held as text (a result row as its driver wrote
//! it, passed on without a round trip through `Value`).
//! Invariant: `text` is one complete compact JSON object.
struct RawJsonObject {
  std::string text = "{}";

  bool operator==(const RawJsonObject&) const = default;
};

//! Builds a `RawJsonArray` one element at a time, for drivers that write
//! rows straight into text:
//!
//!   RawArrayWriter rows;
//!   std::string& out = rows.begin_element();   // then append one compact value
//!   out += '{'; append_quoted(out, "id"); out += ':'; append_u64(out, 7); out += '}';
//!   rows.raw_element("[1,2]");                 // or a finished compact value
//!   QueryResult r; r.rows = std::move(rows).finish();
//!
//! Each element must be one complete compact JSON value; the writer only
//! places the brackets and commas.
class RawArrayWriter {
 public:
  RawArrayWriter() { text_.push_back('['); }

  //! Starts the next element and answers the buffer to append it to.
  std::string& begin_element() {
    if (count_++ != 0) text_.push_back(',');
    return text_;
  }
  //! Appends one finished compact element.
  void raw_element(std::string_view element) { begin_element().append(element); }
  //! Appends one element written from a value.
  void value_element(const Value& v);

  std::size_t count() const { return count_; }
  void reserve(std::size_t bytes) { text_.reserve(bytes); }

  //! The finished array; the writer is empty afterwards.
  RawJsonArray finish() && {
    text_.push_back(']');
    RawJsonArray out(std::move(text_), count_);
    text_ = "[";
    count_ = 0;
    return out;
  }

 private:
  std::string text_;
  std::size_t count_ = 0;
};

//! The description of a found value used in "invalid type: …" and
//! "invalid value: …" texts ("null", "boolean `true`", "integer `-1`",
//! "floating point `5432.0`", "string \"x\"", "sequence", "map").
std::string describe(const Value& v);

//! The descriptions of a string and of a floating-point number alone.
std::string describe_string(std::string_view s);
std::string describe_float(double d);

//! `s` between double quotes, escaped as in the descriptions: \" \\ \n \r
//! \t \0 and other control characters as \u{1f}.
std::string debug_quoted(std::string_view s);

//! The JSON string literal of `s`, quotes included.
std::string quote(std::string_view s);

//! Appends the JSON string literal of `s` to `out`.
void append_quoted(std::string& out, std::string_view s);

//! Appends the writer's form of a floating-point number ("1.0", "1e+16";
//! "null" when not finite).
void append_double(std::string& out, double d);

//! Appends an integer in plain decimal.
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);
void append_u128(std::string& out, unsigned __int128 n);

}  // namespace tw::json
