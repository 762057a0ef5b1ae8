// The non-template parts of the readers: the fixed pieces of the error texts
// and the whole-text value reader.
#include "json/read.hpp"

namespace tw::json {

// Reads one value, then lets finish() refuse anything but whitespace after it, so "1 2" fails
// while "1 " gives 1. Empty text throws in read_any.
Value parse(std::string_view text) {
  TextReader r(text);
  Value v = r.read_any();
  r.finish();
  return v;
}

// Works in two passes: the first checks the syntax and counts the elements without building them,
// the second copies the text without the whitespace between tokens. For example, [ "a b" , 1 ]
// becomes ["a b",1] with a count of 2.
RawJsonArray raw_array_of_text(std::string_view text) {
  TextReader r(text);
  const int c = r.peek_ws();
  if (c < 0) r.fail_peek("EOF while parsing a value");
  if (c != '[') r.invalid_type("a sequence");
  r.eat();
  std::size_t count = 0;
  bool first = true;
  while (r.next_element(first)) {
    r.skip_value();
    ++count;
  }
  r.end_seq();
  r.finish();
  std::string compact;
  compact.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_string) {
      compact += ch;
      // The byte after a backslash is copied together with it, so an escaped quote does not end
      // the string and whitespace later in the string is kept.
      if (ch == '\\') {
        compact += text[++i];  // checked above: an escape is never the last byte
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') {
      in_string = ch == '"';
      compact += ch;
    }
  }
  return RawJsonArray(std::move(compact), count);
}

void RawArrayWriter::value_element(const Value& v) { write_compact(v, begin_element()); }

namespace detail {

void fail_invalid_type(const Value& v, std::string_view expected) {
  throw JsonError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

void fail_invalid_value(std::string_view found, std::string_view expected) {
  throw JsonError("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

std::string unknown_variant_text(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  if (count == 0) return out.substr(0, out.size() - 10) + ", there are no variants";
  if (count == 1) return out + "`" + std::string(names[0]) + "`";
  // Only two or more names get this prefix: a and b give "one of `a`, `b`", while a single name
  // stands alone.
  out += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string invalid_length_text(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string array_form_text(std::string_view record_name, std::size_t fields) {
  return "struct " + std::string(record_name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

RawJsonArray raw_from_value(const Value& v) {
  // Must come before the write: the count passed on below is v.size(), which is meant as a number
  // of array elements.
  if (!v.is_array()) fail_invalid_type(v, "a sequence");
  std::string text;
  write_compact(v, text);
  return RawJsonArray(std::move(text), v.size());
}

}  // namespace detail
}  // namespace tw::json
