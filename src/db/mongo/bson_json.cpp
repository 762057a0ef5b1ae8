// The JSON <-> BSON conversions; see bson_json.hpp.
#include "db/mongo/bson_json.hpp"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "app/logging.hpp"

namespace tw::mongo {
namespace {

// Deeper values are refused rather than risking the stack; the JSON reader
// stops at 127 levels already, so only hand-built values reach this.
constexpr int kMaxDepth = 200;

std::shared_ptr<spdlog::logger> logger() { return log_target("app_lib::db::mongo"); }

std::string unsigned_refusal(std::uint64_t n) {
  return "BSON does not support unsigned integers.\n                 An attempt to serialize the value: " +
         std::to_string(n) + " in a signed type failed due to the value's size.";
}

// Checks a field name and returns its length as the int that libbson takes. Names from callers and
// from JSON objects pass through here before they are appended; array indexes made by
// std::to_string need no check.
int key_length(std::string_view key) {
  // BSON keys are C strings: a NUL would cut the key short and make the
  // server read another field than the one named.
  if (key.find('\0') != std::string_view::npos) throw ConversionError("A field name must not contain a NUL character.");
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw ConversionError("A field name is too long.");
  return static_cast<int>(key.size());
}

// Needed wherever text goes to libbson as a bare C string, which would end at the first NUL. Calls
// that pass a length, as those for strings and symbols do, can carry a NUL and skip this test.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The keys of `v` are exactly `keys` (in any order).
bool has_exactly(const json::Value& v, std::initializer_list<const char*> keys) {
  if (!v.is_object() || v.size() != keys.size()) return false;
  for (const char* k : keys) {
    if (!v.contains(k)) return false;
  }
  return true;
}

// The value as a signed 64-bit integer, or none when it is not an integer or exceeds INT64_MAX. A
// float is refused even when whole, so 5.0 gives none. Unsigned is tested first because an
// unsigned value also answers true to is_number_integer.
std::optional<std::int64_t> int64_of(const json::Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Narrows through int64_of, so a negative number or one above 4294967295 gives none instead of
// wrapping around.
std::optional<std::uint32_t> uint32_of(const json::Value& v) {
  auto n = int64_of(v);
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Reads a number held as JSON text, and only when the whole text is consumed: "12x", " 5", "+5"
// and "" all give none. A value outside T gives none as well, so "2147483648" fails for a 32-bit
// integer but reads as a 64-bit one.
template <class T>
std::optional<T> number_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  T out{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

// Accepts the three names append_plain_value writes for doubles that JSON has no number for, then
// falls back to ordinary number text.
std::optional<double> double_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  return number_text<double>(v);
}

// Reads exactly `n` decimal digits starting at `at`. The bounds check is included, so callers may
// probe past the end of the text. After a false return `out` may hold a partial number and must
// not be used.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Returns milliseconds since 1970-01-01 UTC, or none when the text does not match in full. The
// date, the time to the second and a zone are required; the fraction is optional.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The checks run left to right and the length test comes before the first direct index, so s[4]
  // to s[16] are read only when at least 19 characters exist.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes kDays. The table gives February 29 days, and the leap
  // test then refuses the 29th in other years. Second 60 is accepted and counts as the first
  // second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 || sec > 60)
    return std::nullopt;
  std::size_t i = 19;
  std::int64_t ms = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    int scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The digits weigh 100, 10, 1 and then 0, so anything finer than a millisecond is cut off,
      // not rounded: ".5" gives 500 and ".1239" gives 123. The loop still has to consume the extra
      // digits, because the zone is expected right after them.
      ms += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A point with no digit after it is refused.
    if (i == start) return std::nullopt;
  }
  std::int64_t offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The offset must be written as +hh:mm or -hh:mm; the size test guards the direct read of the
    // colon.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    // A time without a zone is refused, since it would not name one instant.
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is subtracted because local time runs ahead of UTC by it: 1970-01-01T02:00:00+02:00
  // is 7200 - 120 * 60 = 0.
  std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offset_min * 60;
  // The fraction is added also before 1970, where the seconds are negative:
  // 1969-12-31T23:59:59.500Z is -1 * 1000 + 500 = -500.
  return secs * 1000 + ms;
}

namespace {

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Each group of four characters decodes to three bytes, padding included, so this is the full
  // room EVP_DecodeBlock may write to.
  std::string out(text.size() / 4 * 3, '\0');
  // Empty text is valid and gives no bytes. Returning here also keeps back() and the size - 2
  // index below within the text.
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  // EVP_DecodeBlock counts the bytes that '=' stands for as zeros in its result, so they are taken
  // off here: "QQ==" decodes to 3 bytes, 2 of them padding, which leaves the single byte "A".
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::uint32_t len) {
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes at the end. For 4 bytes the buffer is 9 characters, and the resize to
  // the returned count leaves 8.
  std::string out((len + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<bson_oid_t> oid_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  // bson_oid_init_from_string expects text already known to be valid, so the length and the digits
  // are checked first.
  if (s.size() != 24 || !bson_oid_is_valid(s.c_str(), s.size())) return std::nullopt;
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, s.c_str());
  return oid;
}

// Declared ahead because it and fill_document call each other for nested objects.
void append_value(bson_t* doc, const char* key, int klen, const json::Value& v, int depth);

// Appends every member of `object` to `doc`, in the object's own iteration order. Members count as
// one level deeper than `depth`, and append_value applies the limit to them. It serves whole
// documents, embedded ones and the scope of JavaScript code alike.
void fill_document(bson_t* doc, const json::Value& object, int depth) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    int klen = key_length(it.key());
    append_value(doc, it.key().c_str(), klen, it.value(), depth + 1);
  }
}

// Appends `v` when it is a type wrapper whose content parses; false (and
// nothing appended) otherwise.
bool append_wrapper(bson_t* doc, const char* key, int klen, const json::Value& v, int depth) {
  // A wrapper has one key, or two for code with its scope, so larger objects are passed over
  // without trying each form.
  if (!v.is_object() || v.empty() || v.size() > 2) return false;
  if (has_exactly(v, {"$oid"})) {
    auto oid = oid_of(v["$oid"]);
    return oid && bson_append_oid(doc, key, klen, &*oid);
  }
  if (has_exactly(v, {"$date"})) {
    const auto& d = v["$date"];
    std::optional<std::int64_t> ms;
    // Three forms of date are read: a plain count of milliseconds, the same count as text under
    // $numberLong, which is the form append_wrapped_value writes, and date-time text. Any other
    // content leaves `ms` empty and the wrapper is refused.
    if (d.is_number_integer()) {
      ms = int64_of(d);
    } else if (has_exactly(d, {"$numberLong"})) {
      ms = number_text<std::int64_t>(d["$numberLong"]);
    } else if (d.is_string()) {
      ms = parse_rfc3339(d.get_ref<const std::string&>());
    }
    return ms && bson_append_date_time(doc, key, klen, *ms);
  }
  if (has_exactly(v, {"$numberInt"})) {
    auto n = number_text<std::int32_t>(v["$numberInt"]);
    return n && bson_append_int32(doc, key, klen, *n);
  }
  if (has_exactly(v, {"$numberLong"})) {
    auto n = number_text<std::int64_t>(v["$numberLong"]);
    return n && bson_append_int64(doc, key, klen, *n);
  }
  if (has_exactly(v, {"$numberDouble"})) {
    auto n = double_text(v["$numberDouble"]);
    return n && bson_append_double(doc, key, klen, *n);
  }
  if (has_exactly(v, {"$numberDecimal"})) {
    const auto& s = v["$numberDecimal"];
    // The decimal parser takes a C string, so text after a NUL would be dropped silently; such
    // text is refused instead.
    if (!s.is_string() || has_nul(s.get_ref<const std::string&>())) return false;
    bson_decimal128_t dec;
    if (!bson_decimal128_from_string(s.get_ref<const std::string&>().c_str(), &dec)) return false;
    return bson_append_decimal128(doc, key, klen, &dec);
  }
  if (has_exactly(v, {"$numberDecimalBytes"})) {
    const auto& a = v["$numberDecimalBytes"];
    if (!a.is_array() || a.size() != 16) return false;
    std::uint8_t bytes[16];
    for (std::size_t i = 0; i < 16; ++i) {
      auto b = int64_of(a[i]);
      if (!b || *b < 0 || *b > 255) return false;
      bytes[i] = static_cast<std::uint8_t>(*b);
    }
    bson_decimal128_t dec{};
    // The 16 bytes come in little-endian order: bytes 0 to 7 form the low half and 8 to 15 the
    // high half. Each loop starts at its most significant byte, so an array of 1 followed by
    // fifteen zeros gives low = 1 and high = 0.
    for (int i = 7; i >= 0; --i) dec.low = (dec.low << 8) | bytes[i];
    for (int i = 15; i >= 8; --i) dec.high = (dec.high << 8) | bytes[i];
    return bson_append_decimal128(doc, key, klen, &dec);
  }
  if (has_exactly(v, {"$binary"})) {
    const auto& b = v["$binary"];
    if (!has_exactly(b, {"base64", "subType"}) || !b["base64"].is_string() || !b["subType"].is_string()) return false;
    const auto& st = b["subType"].get_ref<const std::string&>();
    unsigned subtype = 0;
    auto [end, ec] = std::from_chars(st.data(), st.data() + st.size(), subtype, 16);
    // At most two hexadecimal digits keep the subtype within one byte, and the whole text must be
    // digits: "80" reads as 128, while "0x" and "" are refused.
    if (st.empty() || st.size() > 2 || ec != std::errc() || end != st.data() + st.size()) return false;
    auto bytes = base64_decode(b["base64"].get_ref<const std::string&>());
    if (!bytes) return false;
    return bson_append_binary(doc, key, klen, static_cast<bson_subtype_t>(subtype),
                              reinterpret_cast<const std::uint8_t*>(bytes->data()),
                              static_cast<std::uint32_t>(bytes->size()));
  }
  if (has_exactly(v, {"$timestamp"})) {
    const auto& t = v["$timestamp"];
    if (!has_exactly(t, {"t", "i"})) return false;
    auto secs = uint32_of(t["t"]);
    auto inc = uint32_of(t["i"]);
    return secs && inc && bson_append_timestamp(doc, key, klen, *secs, *inc);
  }
  if (has_exactly(v, {"$regularExpression"})) {
    const auto& r = v["$regularExpression"];
    if (!has_exactly(r, {"pattern", "options"}) || !r["pattern"].is_string() || !r["options"].is_string()) return false;
    const auto& p = r["pattern"].get_ref<const std::string&>();
    const auto& o = r["options"].get_ref<const std::string&>();
    // Pattern and options are both passed as C strings, so a NUL in either would shorten the
    // expression.
    if (has_nul(p) || has_nul(o)) return false;
    return bson_append_regex(doc, key, klen, p.c_str(), o.c_str());
  }
  if (has_exactly(v, {"$symbol"})) {
    const auto& s = v["$symbol"];
    if (!s.is_string()) return false;
    const auto& t = s.get_ref<const std::string&>();
    return bson_append_symbol(doc, key, klen, t.data(), static_cast<int>(t.size()));
  }
  if (has_exactly(v, {"$code"})) {
    const auto& s = v["$code"];
    if (!s.is_string() || has_nul(s.get_ref<const std::string&>())) return false;
    return bson_append_code(doc, key, klen, s.get_ref<const std::string&>().c_str());
  }
  if (has_exactly(v, {"$code", "$scope"})) {
    const auto& s = v["$code"];
    const auto& scope = v["$scope"];
    if (!s.is_string() || has_nul(s.get_ref<const std::string&>()) || !scope.is_object()) return false;
    // The scope is built as a document of its own by the same rules as any other. A value in it
    // that cannot be converted therefore throws ConversionError instead of making this function
    // return false.
    BsonPtr scope_doc = new_document();
    fill_document(scope_doc.get(), scope, depth);
    return bson_append_code_with_scope(doc, key, klen, s.get_ref<const std::string&>().c_str(), scope_doc.get());
  }
  if (has_exactly(v, {"$dbPointer"})) {
    const auto& p = v["$dbPointer"];
    // The form of $id is checked before $oid is read out of it below; the order of these tests
    // matters.
    if (!has_exactly(p, {"$ref", "$id"}) || !p["$ref"].is_string() || !has_exactly(p["$id"], {"$oid"})) return false;
    auto oid = oid_of(p["$id"]["$oid"]);
    const auto& ns = p["$ref"].get_ref<const std::string&>();
    if (!oid || has_nul(ns)) return false;
    return bson_append_dbpointer(doc, key, klen, ns.c_str(), &*oid);
  }
  if (has_exactly(v, {"$minKey"})) return v["$minKey"] == 1 && bson_append_minkey(doc, key, klen);
  if (has_exactly(v, {"$maxKey"})) return v["$maxKey"] == 1 && bson_append_maxkey(doc, key, klen);
  if (has_exactly(v, {"$undefined"})) return v["$undefined"] == true && bson_append_undefined(doc, key, klen);
  return false;
}

// What a type wrapper holds, named by its keys alone, with what that kind
// takes: for {"$numberDecimal": …} whether or not its text reads as one.
// Null when the keys are no wrapper's.
const char* wrapper_kind(const json::Value& v) {
  struct Kind {
    const char* key;
    const char* what;
  };
  static constexpr Kind kKinds[] = {
      {"$oid", "an ObjectId (24 hexadecimal digits)"},
      {"$date", "a date (a count of milliseconds, or a date-time such as 2024-01-02T03:04:05.678Z)"},
      {"$numberInt", "a 32-bit integer"},
      {"$numberLong", "a 64-bit integer"},
      {"$numberDouble", "a double"},
      {"$numberDecimal", "a Decimal128 (at most 34 significant digits)"},
      {"$numberDecimalBytes", "a Decimal128 (16 bytes)"},
      {"$binary", "binary data (base64 text and a hexadecimal subtype)"},
      {"$timestamp", "a timestamp"},
      {"$regularExpression", "a regular expression"},
      {"$symbol", "a symbol"},
      {"$code", "JavaScript code"},
      {"$dbPointer", "a DBPointer"},
      {"$minKey", "MinKey"},
      {"$maxKey", "MaxKey"},
      {"$undefined", "undefined"},
  };
  // The one wrapper with two keys has to be recognised before the size test below rules it out.
  if (has_exactly(v, {"$code", "$scope"})) return "JavaScript code with its scope";
  if (!v.is_object() || v.size() != 1) return nullptr;
  for (const Kind& k : kKinds) {
    if (v.contains(k.key)) return k.what;
  }
  return nullptr;
}

// An integer that converts to a double and back unchanged.
bool exact_as_double(std::int64_t n) {
  const auto d = static_cast<double>(n);
  // 2^63 itself (where INT64_MAX rounds to) is beyond the range.
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == n;
}

// Appends one JSON value under `key`, choosing the BSON type from the JSON type alone. Every
// integer becomes an Int64, however small; append_number_as is the way to keep another numeric
// kind. Arrays and objects recurse with a greater depth, and a failed append becomes a
// ConversionError.
void append_value(bson_t* doc, const char* key, int klen, const json::Value& v, int depth) {
  if (depth > kMaxDepth) throw ConversionError("The value is nested too deeply.");
  bool ok = true;
  switch (v.type()) {
    case json::Value::value_t::null:
      ok = bson_append_null(doc, key, klen);
      break;
    case json::Value::value_t::boolean:
      ok = bson_append_bool(doc, key, klen, v.get<bool>());
      break;
    case json::Value::value_t::number_integer:
      ok = bson_append_int64(doc, key, klen, v.get<std::int64_t>());
      break;
    case json::Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // BSON has no unsigned 64-bit type, so 9223372036854775807 is the largest integer stored;
      // one more is refused rather than wrapped to a negative number.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ConversionError(unsigned_refusal(u));
      ok = bson_append_int64(doc, key, klen, static_cast<std::int64_t>(u));
      break;
    }
    case json::Value::value_t::number_float:
      ok = bson_append_double(doc, key, klen, v.get<double>());
      break;
    case json::Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (s.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ConversionError("A text is too long.");
      ok = bson_append_utf8(doc, key, klen, s.data(), static_cast<int>(s.size()));
      break;
    }
    case json::Value::value_t::array: {
      // `child` writes into the parent's buffer, so the parent must not be appended to until the
      // matching end call has closed it.
      bson_t child;
      ok = bson_append_array_begin(doc, key, klen, &child);
      if (!ok) break;
      std::size_t i = 0;
      for (const auto& element : v) {
        // BSON stores an array as a document whose keys are the positions "0", "1", "2" and so on.
        std::string index = std::to_string(i++);
        append_value(&child, index.c_str(), static_cast<int>(index.size()), element, depth + 1);
      }
      ok = bson_append_array_end(doc, &child);
      break;
    }
    case json::Value::value_t::object: {
      // Wrappers are tried first. An object that only looks like one, such as {"$oid": "xyz"},
      // appends nothing there and goes on to be stored as an embedded document with a field named
      // $oid.
      if (append_wrapper(doc, key, klen, v, depth)) return;
      bson_t child;
      ok = bson_append_document_begin(doc, key, klen, &child);
      if (!ok) break;
      fill_document(&child, v, depth);
      ok = bson_append_document_end(doc, &child);
      break;
    }
    default:
      ok = false;
      break;
  }
  if (!ok) throw ConversionError("The document is too large for BSON.");
}

// --- BSON to JSON ----------------------------------------------------------

void append_text(std::string& out, const char* s, std::size_t len) {
  if (!bson_utf8_validate(s, len, true)) throw ConversionError("invalid UTF-8 text in the document");
  json::append_quoted(out, std::string_view(s, len));
}

// Declared ahead because embedded documents, arrays and code scopes lead back to it.
void append_members(std::string& out, bson_iter_t* it, bool array, int depth);

// The kinds plain JSON holds: numbers, text, documents and arrays, booleans
// and null. False for every other kind.
bool append_plain_value(std::string& out, const bson_iter_t* it, int depth) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE: {
      // JSON has no NaN or infinities; the wrapper keeps them doubles, apart
      // from a string that happens to read "NaN", and reads back as one.
      const double d = bson_iter_double(it);
      if (std::isnan(d)) {
        out += R"({"$numberDouble":"NaN"})";
      } else if (std::isinf(d)) {
        out += d > 0 ? R"({"$numberDouble":"Infinity"})" : R"({"$numberDouble":"-Infinity"})";
      } else {
        json::append_double(out, d);
      }
      return true;
    }
    case BSON_TYPE_UTF8: {
      std::uint32_t len = 0;
      const char* s = bson_iter_utf8(it, &len);
      append_text(out, s, len);
      return true;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      if (!bson_iter_recurse(it, &child)) throw ConversionError("corrupt embedded document");
      append_members(out, &child, bson_iter_type(it) == BSON_TYPE_ARRAY, depth + 1);
      return true;
    }
    case BSON_TYPE_BOOL:
      out += bson_iter_bool(it) ? "true" : "false";
      return true;
    case BSON_TYPE_NULL:
      out += "null";
      return true;
    // Int32 and Int64 both become a plain JSON number, so the width is lost in the output. An edit
    // gets it back from the stored value through append_in_held_kinds.
    case BSON_TYPE_INT32:
      json::append_i64(out, bson_iter_int32(it));
      return true;
    case BSON_TYPE_INT64:
      json::append_i64(out, bson_iter_int64(it));
      return true;
    default:
      return false;
  }
}

// The kinds that hold code or text of their own, each as its wrapper. False
// for every other kind.
bool append_code_value(std::string& out, const bson_iter_t* it, int depth) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(it, &options);
      out += R"({"$regularExpression":{"pattern":)";
      // BSON stores pattern and options as NUL-terminated strings, so strlen gives their full
      // length.
      append_text(out, pattern, std::strlen(pattern));
      out += R"(,"options":)";
      append_text(out, options, std::strlen(options));
      out += "}}";
      return true;
    }
    case BSON_TYPE_CODE: {
      std::uint32_t len = 0;
      const char* code = bson_iter_code(it, &len);
      out += R"({"$code":)";
      append_text(out, code, len);
      out += '}';
      return true;
    }
    case BSON_TYPE_CODEWSCOPE: {
      std::uint32_t len = 0, scope_len = 0;
      const std::uint8_t* scope_data = nullptr;
      const char* code = bson_iter_codewscope(it, &len, &scope_len, &scope_data);
      bson_t scope;
      // The scope is viewed in place, not copied, so it is valid only as long as the document that
      // `it` walks over.
      if (!bson_init_static(&scope, scope_data, scope_len)) throw ConversionError("corrupt code scope");
      out += R"({"$code":)";
      append_text(out, code, len);
      out += R"(,"$scope":)";
      bson_iter_t child;
      if (!bson_iter_init(&child, &scope)) throw ConversionError("corrupt code scope");
      append_members(out, &child, false, depth + 1);
      out += '}';
      return true;
    }
    case BSON_TYPE_SYMBOL: {
      std::uint32_t len = 0;
      const char* s = bson_iter_symbol(it, &len);
      out += R"({"$symbol":)";
      append_text(out, s, len);
      out += '}';
      return true;
    }
    case BSON_TYPE_DBPOINTER: {
      std::uint32_t len = 0;
      const char* ns = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(it, &len, &ns, &oid);
      // 24 hexadecimal digits and the closing NUL.
      char hex[25];
      bson_oid_to_string(oid, hex);
      out += R"({"$dbPointer":{"$ref":)";
      append_text(out, ns, len);
      out += R"(,"$id":{"$oid":")";
      out += hex;
      out += "\"}}}";
      return true;
    }
    default:
      return false;
  }
}

// Every kind plain JSON cannot hold, as its wrapper.
void append_wrapped_value(std::string& out, const bson_iter_t* it, int depth) {
  if (append_code_value(out, it, depth)) return;
  switch (bson_iter_type(it)) {
    case BSON_TYPE_TIMESTAMP: {
      std::uint32_t t = 0, i = 0;
      bson_iter_timestamp(it, &t, &i);
      out += R"({"$timestamp":{"t":)";
      json::append_u64(out, t);
      out += R"(,"i":)";
      json::append_u64(out, i);
      out += "}}";
      break;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(it, &subtype, &len, &data);
      // Every subtype as its wrapper: generic bytes written as an array of
      // numbers would read as an array and go back as one.
      static const char kHex[] = "0123456789abcdef";
      // Masked to one byte so that it is always written as two digits: subtype 4 becomes "04".
      // append_wrapper reads the same two digits back in base 16.
      auto st = static_cast<unsigned>(subtype) & 0xFF;
      out += R"({"$binary":{"base64":")";
      out += base64_encode(data, len);
      out += R"(","subType":")";
      out += kHex[st >> 4];
      out += kHex[st & 15];
      out += "\"}}";
      break;
    }
    case BSON_TYPE_OID: {
      char hex[25];
      bson_oid_to_string(bson_iter_oid(it), hex);
      out += R"({"$oid":")";
      out += hex;
      out += "\"}";
      break;
    }
    case BSON_TYPE_DATE_TIME:
      // The count of milliseconds is written as text, so dates before 1970 or far in the future
      // need no calendar form, and append_wrapper reads the exact count back.
      out += R"({"$date":{"$numberLong":")";
      json::append_i64(out, bson_iter_date_time(it));
      out += "\"}}";
      break;
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(it, &dec);
      char text[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, text);
      out += R"({"$numberDecimal":)";
      json::append_quoted(out, text);
      out += '}';
      break;
    }
    case BSON_TYPE_UNDEFINED:
      out += R"({"$undefined":true})";
      break;
    case BSON_TYPE_MAXKEY:
      out += R"({"$maxKey":1})";
      break;
    case BSON_TYPE_MINKEY:
      out += R"({"$minKey":1})";
      break;
    default:
      throw ConversionError("unknown BSON type " + std::to_string(static_cast<int>(bson_iter_type(it))));
  }
}

void append_iter_value(std::string& out, const bson_iter_t* it, int depth) {
  // Checked for every value, so nested documents, arrays and code scopes all count toward the same
  // limit. A value at depth 200 is still written, and one at 201 is refused.
  if (depth > kMaxDepth) throw ConversionError("the document is nested too deeply");
  if (!append_plain_value(out, it, depth)) append_wrapped_value(out, it, depth);
}

// Writes all that is left in `it` as a JSON array or object. An array's keys are only its
// positions, so they are left out. When it throws, `out` keeps the part already written;
// append_document_row is the caller that cuts it off.
void append_members(std::string& out, bson_iter_t* it, bool array, int depth) {
  out += array ? '[' : '{';
  bool first = true;
  while (bson_iter_next(it)) {
    if (!first) out += ',';
    first = false;
    if (!array) {
      append_text(out, bson_iter_key(it), bson_iter_key_len(it));
      out += ':';
    }
    append_iter_value(out, it, depth);
  }
  // bson_iter_next returns false both at the end and on damaged data; only err_off tells the two
  // apart. Without this test a damaged document would read as a shorter valid one.
  if (it->err_off != 0) throw ConversionError("corrupt BSON document");
  out += array ? ']' : '}';
}

}  // namespace

BsonPtr new_document() { return BsonPtr(bson_new()); }

void append_json(bson_t* doc, std::string_view key, const json::Value& value) {
  int klen = key_length(key);
  // A string_view need not end in a NUL, so the key is copied into a string that does before its
  // pointer goes to libbson.
  std::string k(key);
  append_value(doc, k.c_str(), klen, value, 0);
}

// Stores a JSON number in the numeric kind asked for when it fits, and otherwise in the kind
// append_json picks. With Int32 asked for, 7 stays Int32, 3000000000 becomes Int64 and 2.5 becomes
// a Double. Without a kind, or for a value that is no number, it is plain append_json.
void append_number_as(bson_t* doc, std::string_view key, const json::Value& value, std::optional<bson_type_t> kind) {
  if (!kind || !value.is_number()) {
    append_json(doc, key, value);
    return;
  }
  const int klen = key_length(key);
  const std::string k(key);
  bool ok = true;
  switch (*kind) {
    case BSON_TYPE_INT32: {
      auto n = int64_of(value);
      if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        append_json(doc, key, value);
        return;
      }
      ok = bson_append_int32(doc, k.c_str(), klen, static_cast<std::int32_t>(*n));
      break;
    }
    case BSON_TYPE_DOUBLE: {
      // A whole number becomes a Double only when none of its digits change. 5 is stored as 5.0,
      // while 9007199254740993 falls back to Int64 and keeps its last digit. A JSON float is
      // already a double and needs no test.
      if (value.is_number_integer()) {
        auto n = int64_of(value);
        if (!n || !exact_as_double(*n)) {
          append_json(doc, key, value);
          return;
        }
      }
      ok = bson_append_double(doc, k.c_str(), klen, value.get<double>());
      break;
    }
    case BSON_TYPE_DECIMAL128: {
      std::string digits;
      // Unsigned before integer, because an unsigned value answers true to both and must be read
      // as unsigned to keep its full range. Whole numbers go to the decimal as digits, never
      // through a double, so none are rounded.
      if (value.is_number_unsigned()) {
        json::append_u64(digits, value.get<std::uint64_t>());
      } else if (value.is_number_integer()) {
        json::append_i64(digits, value.get<std::int64_t>());
      } else {
        json::append_double(digits, value.get<double>());
      }
      bson_decimal128_t dec;
      if (!bson_decimal128_from_string(digits.c_str(), &dec)) {
        append_json(doc, key, value);
        return;
      }
      ok = bson_append_decimal128(doc, k.c_str(), klen, &dec);
      break;
    }
    // Int64 comes this way too: append_json already stores integers as Int64, and a fraction as a
    // Double.
    default:
      append_json(doc, key, value);
      return;
  }
  if (!ok) throw ConversionError("The document is too large for BSON.");
}

// Refuses an object whose keys are a wrapper's but whose content does not parse, since
// append_value would store it as an embedded document in place of the value meant. Only `value`
// itself is checked here, not the objects inside it.
void append_edit_value(bson_t* doc, std::string_view key, const json::Value& value, std::optional<bson_type_t> kind) {
  if (const char* what = wrapper_kind(value); what && !is_type_wrapper(value)) {
    throw ConversionError(
        "The value of `" + std::string(key) + "` has the form of " + what +
        " but does not read as one: " + value.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  }
  append_number_as(doc, key, value, kind);
}

namespace {

// The numeric kind of the value `held` points at; none for another value.
std::optional<bson_type_t> number_kind_of(const bson_iter_t* held) {
  if (!held) return std::nullopt;
  switch (bson_iter_type(held)) {
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
      return bson_iter_type(held);
    default:
      return std::nullopt;
  }
}

// Writes `value` while giving each number the numeric kind of the stored value in the same place.
// `held` points at that value, or is null when there is none. It descends only while both sides
// are documents or both are arrays; elsewhere the new value's own type decides. The iterator
// `held` itself is not advanced.
void append_in_held_kinds(bson_t* doc, std::string_view key, const json::Value& value, const bson_iter_t* held,
                          int depth) {
  if (depth > kMaxDepth) throw ConversionError("The value is nested too deeply.");
  // A valid wrapper such as {"$oid": …} is a single value, so it is appended whole and not matched
  // member by member against the stored document.
  const bool document = value.is_object() && held && BSON_ITER_HOLDS_DOCUMENT(held) && !is_type_wrapper(value);
  const bool array = value.is_array() && held && BSON_ITER_HOLDS_ARRAY(held);
  if (!document && !array) {
    append_number_as(doc, key, value, value.is_number() ? number_kind_of(held) : std::nullopt);
    return;
  }
  const int klen = key_length(key);
  const std::string k(key);
  bson_t child;
  bool ok = document ? bson_append_document_begin(doc, k.c_str(), klen, &child)
                     : bson_append_array_begin(doc, k.c_str(), klen, &child);
  if (!ok) throw ConversionError("The document is too large for BSON.");
  // The elements held, in their order, one step per element typed.
  bson_iter_t elements;
  // `elements` is set only for an array, and `more` guards each use of it. Once the stored array
  // has run out, `more` stays false and no further step is taken.
  bool more = array && bson_iter_recurse(held, &elements);
  std::size_t index = 0;
  for (auto it = value.begin(); it != value.end(); ++it, ++index) {
    if (array) {
      more = more && bson_iter_next(&elements);
      // Elements are matched by position. With Int32 1 and Double 2 stored, the new array [5, 7,
      // 9] becomes Int32 5, Double 7 and Int64 9, the last having no counterpart.
      append_in_held_kinds(&child, std::to_string(index), it.value(), more ? &elements : nullptr, depth + 1);
      continue;
    }
    // The member of the same name.
    const std::string& name = it.key();
    // A fresh iterator for each member, because bson_iter_find only moves forward and the new
    // members may come in another order than the stored ones. A name with a NUL is not searched
    // for, as it would match a shorter name; key_length refuses it when it is appended.
    bson_iter_t members;
    const bool found = name.find('\0') == std::string::npos && bson_iter_recurse(held, &members) &&
                       bson_iter_find(&members, name.c_str());
    append_in_held_kinds(&child, name, it.value(), found ? &members : nullptr, depth + 1);
  }
  ok = document ? bson_append_document_end(doc, &child) : bson_append_array_end(doc, &child);
  if (!ok) throw ConversionError("The document is too large for BSON.");
}

}  // namespace

// The same refusal as in the overload that takes a kind, but here the kinds come from the stored
// value and reach into nested documents and arrays. A null `held` leaves every number to its own
// JSON type.
void append_edit_value(bson_t* doc, std::string_view key, const json::Value& value, const bson_iter_t* held) {
  if (const char* what = wrapper_kind(value); what && !is_type_wrapper(value)) {
    throw ConversionError(
        "The value of `" + std::string(key) + "` has the form of " + what +
        " but does not read as one: " + value.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  }
  append_in_held_kinds(doc, key, value, held, 0);
}

// The outermost object is always taken as a document, even when its keys are a wrapper's; only the
// values inside it are tried as wrappers.
BsonPtr object_to_document(const json::Value& object) {
  if (!object.is_object()) throw ConversionError("Expected a JSON object.");
  BsonPtr doc = new_document();
  fill_document(doc.get(), object, 0);
  return doc;
}

// Answers by really converting into a scratch document, so it agrees with what append_wrapper
// accepts. That costs a full conversion of the content, and a code scope that cannot be converted
// throws here too.
bool is_type_wrapper(const json::Value& object) {
  if (!object.is_object()) return false;
  BsonPtr scratch = new_document();
  return append_wrapper(scratch.get(), "v", 1, object, 0);
}

void append_document_json(std::string& out, const bson_t* doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) throw ConversionError("corrupt BSON document");
  append_members(out, &it, false, 0);
}

// Puts one document into a larger output without letting a bad one spoil it. On a ConversionError
// the document is replaced by a quoted error text, so what stands around it remains valid JSON.
void append_document_row(std::string& out, const bson_t* doc) {
  const std::size_t mark = out.size();
  try {
    append_document_json(out, doc);
  } catch (const ConversionError& e) {
    // Drops the half-written document, whose open brackets and quotes would break the output.
    out.resize(mark);
    logger()->error("Failed to convert BSON document to JSON: {}", e.message());
    json::append_quoted(out, std::string("[Serialization Error: ") + e.message() + "]");
  }
}

// Depth starts at 0 here, so the limit counts from this value and not from the document that holds
// it.
void append_value_json(std::string& out, const bson_iter_t* iter) { append_iter_value(out, iter, 0); }

// Names only the commonest kinds. All others, Decimal128 and binary data among them, answer
// "BSON", so the result cannot be used to tell those apart.
const char* bson_kind_name(const bson_iter_t* iter) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_DOUBLE:
      return "Double";
    case BSON_TYPE_UTF8:
      return "String";
    case BSON_TYPE_ARRAY:
      return "Array";
    case BSON_TYPE_DOCUMENT:
      return "Document";
    case BSON_TYPE_BOOL:
      return "Boolean";
    case BSON_TYPE_NULL:
      return "Null";
    case BSON_TYPE_INT32:
      return "Int32";
    case BSON_TYPE_INT64:
      return "Int64";
    case BSON_TYPE_OID:
      return "ObjectId";
    case BSON_TYPE_DATE_TIME:
      return "DateTime";
    default:
      return "BSON";
  }
}

}  // namespace tw::mongo
