// The syntax layer of the JSON text reader (see text_reader.hpp). The order
// of the checks decides which fault a broken text reports and where, so each
// routine tests in a fixed order: end of text, then the expected byte, then
// everything else.
#include "json/text_reader.hpp"

#include <charconv>
#include <vector>

#include "util/utf8.hpp"

namespace tw::json {

namespace {

// Takes an int so that the negative value peek() gives at the end of the text can be tested
// directly and is no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The byte a one-letter escape (the letter after the backslash) stands for,
// or -1 when `c` is not one.
int short_escape(int c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return -1;
  }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // The range allowed for the second byte; the cases below narrow it where the lead byte alone
    // does not rule out a bad code point. ED A0 80 would be the surrogate U+D800, and is refused
    // because A0 is above 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must precede the reads below, which index up to len - 1 bytes past i.
    if (n - i < len) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case U64:
      return "integer `" + std::to_string(u) + "`";
    case I64:
      return "integer `" + std::to_string(i) + "`";
    default:
      return describe_float(f);
  }
}

Value Number::to_value() const {
  switch (kind) {
    case U64:
      return Value(u);
    case I64:
      return Value(i);
    default:
      return Value(f);
  }
}

std::string TextReader::position(std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

// For faults in bytes already eaten: the column is that of the last byte consumed. Callers
// therefore eat the offending byte before they call this.
void TextReader::fail(std::string_view msg) const { throw JsonError(std::string(msg) + position(i_)); }

// For faults in the byte about to be read: it reports one further than i_, as if that byte had
// been eaten, but never beyond the end of the text.
void TextReader::fail_peek(std::string_view msg) const {
  throw JsonError(std::string(msg) + position(i_ < s_.size() ? i_ + 1 : s_.size()));
}

int TextReader::peek_ws() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    // The cast keeps bytes from 0x80 up positive, so they cannot be mistaken for the -1 that means
    // end of text.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return -1;
}

void TextReader::read_literal(std::string_view rest) {
  for (char expected : rest) {
    const int c = peek();
    if (c < 0) fail("EOF while parsing a value");
    eat();
    if (c != static_cast<unsigned char>(expected)) fail("expected ident");
  }
}

// The caller must have seen n, t or f at the cursor; any other byte would be taken as the start of
// false.
Value TextReader::read_keyword() {
  const int c = peek();
  eat();
  if (c == 'n') {
    read_literal("ull");
    return Value(nullptr);
  }
  const bool truth = c == 't';
  read_literal(truth ? "rue" : "alse");
  return Value(truth);
}

// Always throws. A scalar is read in full first, both to describe it and so that a syntax fault
// inside it is reported instead of the type mismatch. Arrays and objects are named from their
// bracket alone, without being read.
void TextReader::invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case 'n':
      read_keyword();
      found = "null";
      break;
    case 't':
      read_keyword();
      found = "boolean `true`";
      break;
    case 'f':
      read_keyword();
      found = "boolean `false`";
      break;
    case '"':
      found = describe_string(read_string());
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        found = read_number().describe();
      } else {
        fail_peek("expected value");
      }
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Reads exactly four hex digits, so "00e9" gives 0xE9. With fewer than four bytes left it moves to
// the end first, so that the end is the position reported.
std::uint16_t TextReader::hex4() {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    fail("EOF while parsing a string");
  }
  int n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_digit(s_[i_ + static_cast<std::size_t>(k)]);
    if (v < 0) ok = false;
    n = (n << 4) | (v & 0xF);
  }
  // All four bytes are passed before a bad digit is reported, so the position does not depend on
  // which of them was wrong.
  i_ += 4;
  if (!ok) fail("invalid escape");
  return static_cast<std::uint16_t>(n);
}

void TextReader::parse_escape(std::string& out) {
  const int c = peek();
  if (c < 0) fail("EOF while parsing a string");
  eat();
  if (const int b = short_escape(c); b >= 0) {
    out.push_back(static_cast<char>(b));
    return;
  }
  if (c != 'u') fail("invalid escape");
  const std::uint16_t n1 = hex4();
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) fail("lone trailing surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return;
  }
  // A leading surrogate must be followed at once by an escaped trailing
  // one; anything else (the string's end, another character, another
  // escape) leaves it alone, and the fault is named where it stands.
  const std::size_t left = s_.size() - i_;
  const bool escape_follows = left >= 2 && s_[i_] == '\\' && s_[i_ + 1] == 'u';
  if (!escape_follows) {
    // A single backslash at the end could still have begun the second escape, so it counts as
    // cut-off text and not as a lone surrogate.
    if (left == 0 || (left == 1 && s_[i_] == '\\')) {
      i_ = s_.size();
      fail("EOF while parsing a string");
    }
    fail("lone leading surrogate in hex escape");
  }
  i_ += 2;
  const std::uint16_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
  // The range checks leave ten bits from each half. For D83D and DE00 that is 0x3D shifted to
  // 0xF400, or-ed with 0x200, plus 0x10000, which gives U+1F600.
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)));
}

// Stops at a quote, a backslash or a control character without consuming it. The end of the text
// throws, so callers always get a real byte.
char TextReader::to_string_stop() {
  while (i_ < s_.size()) {
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++i_;
  }
  if (i_ == s_.size()) fail("EOF while parsing a string");
  return s_[i_];
}

std::string TextReader::read_string() {
  eat();  // the opening quote
  std::string out;
  // Start of the run of plain bytes not yet copied; runs are appended whole, and start is moved
  // past each escape once that is decoded.
  std::size_t start = i_;
  for (;;) {
    const char c = to_string_stop();
    out.append(s_.data() + start, i_ - start);
    ++i_;
    if (c == '"') {
      // The check covers the whole decoded string at its closing quote, so a bad byte is reported
      // at the string's end and not where it stands.
      if (!valid_utf8(out)) fail("invalid unicode code point");
      return out;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    parse_escape(out);
    start = i_;
  }
}

void TextReader::skip_escape() {
  const int c = peek();
  if (c < 0) fail("EOF while parsing a string");
  eat();
  if (short_escape(c) >= 0) return;
  if (c != 'u') fail("invalid escape");
  hex4();  // surrogates are not checked in skipped text
}

// The opening quote must already be eaten, unlike for read_string, which eats it itself. The
// contents are neither decoded nor checked as UTF-8.
void TextReader::skip_string() {
  for (;;) {
    const char c = to_string_stop();
    if (c == '"') {
      ++i_;
      return;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++i_;
    skip_escape();
  }
}

// Checks the JSON grammar while it scans and picks the kind: U64 for integers without a sign, I64
// for negative ones, and F64 for anything with a fraction or exponent, for -0 and for integers
// that fit neither 64-bit type.
Number TextReader::read_number() {
  const std::size_t start = i_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  const int first = peek();
  if (first < 0) fail("EOF while parsing a value");
  eat();
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    // A zero may not be followed by another digit, so "01" fails at the 1.
    if (is_digit(peek())) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, so the sum cannot wrap. After 1844674407370955161 a 5 still fits
      // and gives UINT64_MAX, while a 6 turns the number into a float.
      if (significand > (UINT64_MAX - digit) / 10) {
        // Beyond 64 bits: the number is read as a floating-point number.
        is_float = true;
        while (is_digit(peek())) eat();
        break;
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    fail("invalid number");
  }
  if (peek() == '.') {
    is_float = true;
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) {
      // At least one digit must follow the point; "1.x" is an invalid number, while "1." at the
      // end of the text is reported as cut off.
      if (peek() >= 0) fail_peek("invalid number");
      fail_peek("EOF while parsing a value");
    }
  }
  bool exp_negative = false;
  int first_sig_exp_shift = 0;  // the exponent's value, for telling overflow from underflow
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      eat();
    }
    const int d = peek();
    if (d < 0) fail("EOF while parsing a value");
    eat();
    if (!is_digit(d)) fail("invalid number");
    std::int64_t exp = d - '0';
    // The digits are scanned again because significand does not include the fraction. A zero stays
    // zero under any exponent, so 0.0e99999999999 is accepted where 0.1e99999999999 is out of
    // range.
    bool zero_significand = true;
    for (std::size_t k = start; k < i_; ++k) {
      const char ch = s_[k];
      if (ch == 'e' || ch == 'E') break;
      if (ch >= '1' && ch <= '9') zero_significand = false;
    }
    while (is_digit(peek())) {
      const int digit = peek() - '0';
      eat();
      // Keeps exp within 32 bits: after 214748364 a 7 is still taken, an 8 ends the exact count.
      if (exp > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: infinity is refused, anything that
        // would only shrink towards zero is zero.
        if (!zero_significand && !exp_negative) fail("number out of range");
        while (is_digit(peek())) eat();
        Number n;
        n.kind = Number::F64;
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
      exp = exp * 10 + digit;
    }
    first_sig_exp_shift = static_cast<int>(exp_negative ? -exp : exp);
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::U64;
      n.u = significand;
    } else if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.kind = Number::F64;  // "-0" and integers below the 64-bit range
      n.f = -static_cast<double>(significand);
      if (significand != 0) {
        std::from_chars(s_.data() + start, s_.data() + i_, n.f);
      }
    } else {
      n.kind = Number::I64;
      // The negation is done unsigned, where it wraps by definition; negating the lowest 64-bit
      // value as a signed number would overflow.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }
  n.kind = Number::F64;
  // Converts straight from the source bytes, minus sign included, so nothing is lost to the 64-bit
  // significand. When out of range it leaves n.f unchanged, so a result has to be chosen below.
  auto res = std::from_chars(s_.data() + start, s_.data() + i_, n.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow (refused) and underflow (zero) by the decimal
    // exponent of the first significant digit.
    int int_digits = 0, lead_frac_zeros = 0;
    bool seen_sig = false, in_frac = false;
    for (std::size_t k = start; k < i_; ++k) {
      const char ch = s_[k];
      if (ch == 'e' || ch == 'E') break;
      if (ch == '.') {
        in_frac = true;
        continue;
      }
      if (!is_digit(ch)) continue;
      if (!in_frac) {
        if (seen_sig || ch != '0') {
          seen_sig = true;
          ++int_digits;
        }
      } else if (!seen_sig) {
        if (ch == '0') {
          ++lead_frac_zeros;
        } else {
          seen_sig = true;
        }
      }
    }
    const long first_exp =
        (int_digits > 0 ? int_digits - 1 : -(lead_frac_zeros + 1)) + static_cast<long>(first_sig_exp_shift);
    // Only values far from 1 get here, so the sign of the exponent is enough. 12e400 gives 1 + 400
    // = 401 and is refused; 0.001e-400 gives -3 - 400 = -403 and becomes zero.
    if (first_exp > 0) fail("number out of range");
    n.f = positive ? 0.0 : -0.0;
  }
  return n;
}

// Accepts digits only and stops at the first other byte, so a fraction or exponent is left unread.
// A minus sign is scanned too, so that "-5" is reported as out of range and not as an invalid
// number.
unsigned __int128 TextReader::read_u128() {
  bool negative = false;
  int c = peek_ws();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c == '-') {
    eat();
    negative = true;
  }
  c = peek();
  if (c >= 0) eat();
  unsigned __int128 value = 0;
  bool overflow = false;
  if (c == '0') {
    if (is_digit(peek())) fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    value = static_cast<unsigned>(c - '0');
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    while (is_digit(peek())) {
      const unsigned digit = static_cast<unsigned>(peek() - '0');
      eat();
      if (value > (kMax - digit) / 10) overflow = true;
      // After an overflow the value is frozen but the remaining digits are still eaten, so the
      // fault is reported at the number's end.
      if (!overflow) value = value * 10 + digit;
    }
  } else {
    fail("invalid number");
  }
  if (negative || overflow) fail("number out of range");
  return value;
}

void TextReader::enter() {
  // The count drops before the test, so the container that brings it to zero is itself refused:
  // with 2 left, one more level opens and the next one fails.
  if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
}

// Shared step before each element or key. In [1,2] the first call only clears first, the second
// eats the comma, and the third sees the bracket and returns false, leaving it for end_seq. A
// comma before the first member is not eaten, so the caller meets it and reports it.
bool TextReader::to_next_member(bool& first, char close, std::string_view eof_text, std::string_view expected_text) {
  const int c = peek_ws();
  if (c == close) return false;
  if (c == ',' && !first) {
    eat();
    // Leaves the cursor on the next member, since the callers look at it with peek(), which is not
    // asked to skip whitespace.
    peek_ws();
  } else if (c < 0) {
    fail_peek(eof_text);
  } else if (first) {
    first = false;
  } else {
    fail_peek(expected_text);
  }
  return true;
}

bool TextReader::next_element(bool& first) {
  if (!to_next_member(first, ']', "EOF while parsing a list", "expected `,` or `]`")) return false;
  const int c = peek();
  // A closing bracket can be seen here only after a comma, because without one the call above has
  // already returned false.
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  return true;
}

// On true the cursor is on the key's opening quote, where read_string expects it.
bool TextReader::next_key(bool& first) {
  if (!to_next_member(first, '}', "EOF while parsing an object", "expected `,` or `}`")) return false;
  const int c = peek();
  if (c == '"') return true;
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void TextReader::colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// Also catches arrays whose reader stopped early: if one element of [1,2] was taken, the comma
// leads to "trailing characters" at the 2, while [1,] is reported as a trailing comma.
void TextReader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

void TextReader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

// Unlike end_seq it raises no fault whatever it finds, so an error the caller already holds is not
// replaced; it only moves the cursor.
void TextReader::end_seq_after_error() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
}

void TextReader::end_map_after_error() {
  if (peek_ws() == '}') eat();
}

// Call after the last value: only whitespace may be left.
void TextReader::finish() {
  if (peek_ws() >= 0) fail_peek("trailing characters");
}

// Recurses for each array element and object member; enter() bounds the depth, and so the use of
// the call stack.
Value TextReader::read_any() {
  const int c = peek_ws();
  switch (c) {
    case -1:
      fail_peek("EOF while parsing a value");
    case 'n':
    case 't':
    case 'f':
      return read_keyword();
    case '"':
      return Value(read_string());
    case '[': {
      // Comes before the bracket is eaten, so that a fault of depth is reported at the bracket
      // itself.
      enter();
      eat();
      Value arr = Value::array();
      bool first = true;
      while (next_element(first)) arr.push_back(read_any());
      end_seq();
      leave();
      return arr;
    }
    case '{': {
      enter();
      eat();
      Value obj = Value::object();
      bool first = true;
      while (next_key(first)) {
        std::string key = read_string();
        colon();
        Value v = read_any();
        obj[key] = std::move(v);  // a repeated key keeps its place, last value wins
      }
      end_map();
      leave();
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) return read_number().to_value();
      fail_peek("expected value");
  }
}

// Checks the same grammar as read_number but not the range: 1e999 is skipped without a fault,
// though reading it would throw.
void TextReader::skip_number() {
  if (peek() == '-') eat();
  const int c = peek();
  if (c >= 0) eat();
  if (c == '0') {
    if (is_digit(peek())) fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    fail("invalid number");
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) fail_peek("invalid number");
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int d = peek();
    if (d >= 0) eat();
    if (!is_digit(d)) fail("invalid number");
    while (is_digit(peek())) eat();
  }
}

void TextReader::skip_value() {
  // Iterative, with its own stack of open brackets: a skipped value may nest
  // without limit and must not exhaust the call stack.
  std::vector<char> stack;
  for (;;) {
    const int c = peek_ws();
    // The container that the next round continues in, as its opening bracket; 0 means a complete
    // scalar was just skipped.
    char frame = 0;
    switch (c) {
      case -1:
        fail_peek("EOF while parsing a value");
      case 'n':
      case 't':
      case 'f':
        read_keyword();
        break;
      case '"':
        eat();
        skip_string();
        break;
      case '[':
      case '{':
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          skip_number();
        } else {
          fail_peek("expected value");
        }
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return;
    }
    // Closes as many containers as end here. In [1,[]] the first bracket ends the inner array,
    // whose parent is popped, and the second ends the parent; the stack is then empty and the
    // value is done.
    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if (!((d == ']' && frame == '[') || (d == '}' && frame == '{'))) {
        if (d < 0) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;  // the first value of a container
      }
      eat();
      if (stack.empty()) return;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // In an object the key and colon are consumed here, so that the next round always starts at a
    // value.
    if (frame == '{') {
      const int d = peek_ws();
      if (d == '"') {
        eat();
      } else if (d >= 0) {
        fail_peek("key must be a string");
      } else {
        fail_peek("EOF while parsing an object");
      }
      skip_string();
      colon();
    }
    // The container goes back on the stack while its next value is skipped, and is popped again
    // once that value is complete.
    stack.push_back(frame);
  }
}

}  // namespace tw::json
