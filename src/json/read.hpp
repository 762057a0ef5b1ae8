// The readers: a type from a parsed value (command arguments) or from JSON
// text (files, cached text).
//
// Records accept the object form (keys matched exactly, unknown keys
// skipped, absent or null optional fields have no value, the first absent
// required field in declaration order reported) and the array form (the
// fields in declaration order). The first value that fails stops the read;
// nothing is partly filled in for the caller.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace tw::json {

//! A Value from JSON text: syntax checked, nesting limited to 127 levels,
//! only white space after the value. Errors carry the position.
Value parse(std::string_view text);

//! The JSON array `text` itself as a `RawJsonArray`: every value's text is
//! kept byte for byte (a number's own digits and sign, a string's escapes),
//! where a round trip through `Value` would write -0 as 0 and an integer
//! past 64 bits as a double. Checked as one array (syntax only, no nesting
//! limit, only white space after it); the white space outside strings is
//! taken out, so the text is compact. Throws `JsonError` at a fault.
RawJsonArray raw_array_of_text(std::string_view text);

namespace detail {

// Both functions must never return: record_from_value ends with such a call and no return
// statement, and from_value leaves `u` unset on the branch that makes one.
[[noreturn]] void fail_invalid_type(const Value& v, std::string_view expected);
[[noreturn]] void fail_invalid_value(std::string_view found, std::string_view expected);
// These three only build the text and leave the throwing to the caller, so the Value reader can
// put it in a plain JsonError while the text reader hands the same words to `r.fail`.
std::string unknown_variant_text(std::string_view name, const std::string_view* names, std::size_t count);
std::string invalid_length_text(std::size_t n, std::string_view expected);
std::string array_form_text(std::string_view record_name, std::size_t fields);
RawJsonArray raw_from_value(const Value& v);

// The name goes into error texts as the expected type. The 128-bit type is tested first because
// the size tests would let it fall through to "u64".
template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<T, unsigned __int128>)
    return "u128";
  else if constexpr (sizeof(T) == 1)
    return "u8";
  else if constexpr (sizeof(T) == 2)
    return "u16";
  else if constexpr (sizeof(T) == 4)
    return "u32";
  else
    return "u64";
}

template <class T>
constexpr std::string_view signed_name() {
  if constexpr (sizeof(T) == 1)
    return "i8";
  else if constexpr (sizeof(T) == 2)
    return "i16";
  else if constexpr (sizeof(T) == 4)
    return "i32";
  else
    return "i64";
}

// unsigned __int128 is named on its own because std::is_integral_v need not be true for it. bool
// has to be excluded by hand, since the standard traits count it as an unsigned integer.
template <class T>
constexpr bool is_unsigned_int = (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) ||
                                 std::is_same_v<T, unsigned __int128>;

template <class T>
constexpr bool is_signed_int = std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>;

//! Calls fn(field, index) for every field of record T.
template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  // The comma fold runs left to right, so `i` counts the fields in declaration order. The callback
  // cannot end the walk early except by throwing; a `return` inside it only moves on to the next
  // field.
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        ((fn(f, i++)), ...);
      },
      Record<T>::fields);
}

//! The index of the field whose key or alias is `key`, or -1.
template <class T>
int find_field(std::string_view key) {
  int found = -1;
  for_each_field<T>([&](const auto& f, std::size_t i) {
    // The first match wins. The test for an empty alias is needed because fields without one would
    // otherwise all match the input key "". Key and alias give the same index, so an object that
    // has both is caught as a duplicate.
    if (found < 0 && (f.key == key || (!f.alias_key.empty() && f.alias_key == key))) found = static_cast<int>(i);
  });
  return found;
}

// Gives the main key even when the input used the alias, so a repeated field is reported under one
// name. An index past the last field gives an empty text.
template <class T>
std::string_view field_key(std::size_t index) {
  std::string_view key;
  for_each_field<T>([&](const auto& f, std::size_t i) {
    if (i == index) key = f.key;
  });
  return key;
}

//! A field is required unless its member is a std::optional.
template <class F>
constexpr bool field_required(const F&) {
  // Only the member's type decides this. `left_off` is a separate matter that is consulted in the
  // array form alone.
  return !IsOptional<typename F::Member>::value;
}

template <class T>
std::string struct_text() {
  return "struct " + std::string(Record<T>::name);
}

// ---------------------------------------------------------------- from a Value

template <class T>
T from_value(const Value& v);

template <MappedRecord T>
T record_from_value(const Value& v) {
  constexpr std::size_t n = field_count<T>;
  T out{};
  if (v.is_object()) {
    // Indexed by field, not by input key, so a field counts as met whichever of its two keys was
    // used.
    std::array<bool, n> met{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const Value& item = it.value();  // a plain reference: lambdas below capture it
      const int idx = find_field<T>(it.key());
      if (idx < 0) continue;
      if (met[static_cast<std::size_t>(idx)]) {
        throw JsonError("duplicate field `" + std::string(field_key<T>(static_cast<std::size_t>(idx))) + "`");
      }
      met[static_cast<std::size_t>(idx)] = true;
      // The index is known only at run time but each member has its own type, so all fields are
      // walked and the one with the matching index does the conversion with its own Member type.
      for_each_field<T>([&](const auto& f, std::size_t i) {
        if (i == static_cast<std::size_t>(idx)) {
          out.*(f.member) = from_value<typename std::remove_cvref_t<decltype(f)>::Member>(item);
        }
      });
    }
    // Runs after all present keys were converted, so a bad value is reported before a missing
    // field.
    for_each_field<T>([&](const auto& f, std::size_t i) {
      if (met[i]) return;
      if (field_required(f)) throw JsonError("missing field `" + std::string(f.key) + "`");
      // An absent optional is emptied explicitly, which also drops a value that the struct's own
      // default initializer may have given it.
      out.*(f.member) = {};
    });
    return out;
  }
  if (v.is_array()) {
    const std::size_t len = v.size();
    // Here the position decides, not the type: a std::optional member past the end of the array is
    // still an error unless its field is marked `left_off`. With three plain fields and an array
    // of two, the walk fails at i = 2 and reports length 2.
    for_each_field<T>([&](const auto& f, std::size_t i) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (i < len) {
        out.*(f.member) = from_value<M>(v[i]);
      } else if (f.left_off) {
        out.*(f.member) = {};
      } else {
        throw JsonError(invalid_length_text(i, array_form_text(Record<T>::name, n)));
      }
    });
    // Checked last, so a bad element among the first n is reported rather than the surplus. Five
    // elements for a record of three fields report length 5.
    if (len > n) throw JsonError(invalid_length_text(len, "fewer elements in array"));
    return out;
  }
  fail_invalid_type(v, struct_text<T>());
}

// A variant is accepted as a string or as an object with one key whose value is null, so "mySQL"
// and {"mySQL": null} give the same result.
template <MappedEnum E>
E enum_from_value(const Value& v) {
  constexpr auto& variants = Enum<E>::variants;
  // Both pointers refer into `v` and nothing is copied. `payload` stays null for the string form,
  // which is how the loop below knows there is no value to check.
  const std::string* name = nullptr;
  const Value* payload = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) fail_invalid_value("map", "map with a single key");
    auto it = v.items().begin();
    name = &it.key();
    payload = &it.value();
  } else {
    fail_invalid_type(v, "string or map");
  }
  for (const auto& var : variants) {
    if (var.name == *name) {
      // The payload is looked at only once the name has matched, so an unknown variant is reported
      // ahead of a payload of the wrong type.
      if (payload && !payload->is_null()) fail_invalid_type(*payload, "unit");
      return var.value;
    }
  }
  // The names are gathered only on failure, as a plain array that the non-template
  // unknown_variant_text can take.
  std::array<std::string_view, std::size(variants)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = variants[i].name;
  throw JsonError(unknown_variant_text(*name, names.data(), names.size()));
}

// The type picks one branch at compile time and the others are not instantiated. Optionals,
// vectors, maps and records call back into this function for their parts, so a nested type needs
// nothing but a mapping for each part.
template <class T>
T from_value(const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, RawJsonArray>) {
    return raw_from_value(v);
  } else if constexpr (std::is_same_v<T, RawJsonObject>) {
    if (!v.is_object()) fail_invalid_type(v, "a map");
    RawJsonObject out;
    // write_compact appends to its target, so any text a default RawJsonObject starts with has to
    // be removed first.
    out.text.clear();
    write_compact(v, out.text);
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) fail_invalid_type(v, "a string");
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) fail_invalid_type(v, "a boolean");
    return v.get<bool>();
  } else if constexpr (is_unsigned_int<T>) {
    constexpr std::string_view name = unsigned_name<T>();
    std::uint64_t u;
    // A Value keeps unsigned and signed integers as different kinds, and a signed one is accepted
    // too if it is not negative. A floating-point value is an invalid type here, even a whole one
    // such as 3.0.
    if (v.is_number_unsigned()) {
      u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i < 0) fail_invalid_value("integer `" + std::to_string(i) + "`", name);
      u = static_cast<std::uint64_t>(i);
    } else {
      fail_invalid_type(v, name);
    }
    // Only types narrower than 64 bits can overflow, since `u` itself has 64: 256 for a u8 fails,
    // while the wider types take every `u`.
    if constexpr (!std::is_same_v<T, unsigned __int128> && sizeof(T) < 8) {
      if (u > std::numeric_limits<T>::max()) fail_invalid_value("integer `" + std::to_string(u) + "`", name);
    }
    return static_cast<T>(u);
  } else if constexpr (is_signed_int<T>) {
    constexpr std::string_view name = signed_name<T>();
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      // Compared while still unsigned, because a value above the signed maximum would turn
      // negative in a signed variable and could then pass the range check. For an i8, 200 is above
      // 127 and fails.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        fail_invalid_value("integer `" + std::to_string(u) + "`", name);
      }
      return static_cast<T>(u);
    }
    if (!v.is_number_integer()) fail_invalid_type(v, name);
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
      fail_invalid_value("integer `" + std::to_string(i) + "`", name);
    }
    return static_cast<T>(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) fail_invalid_type(v, "f64");
    // Integers are accepted as well; one past 2^53 may be rounded to the nearest double.
    return static_cast<T>(v.get<double>());
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return T(from_value<typename T::value_type>(v));
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    T out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(from_value<typename T::value_type>(e));
    return out;
  } else if constexpr (IsStringMap<T>::value) {
    if (!v.is_object()) fail_invalid_type(v, "a map");
    T out;
    for (const auto& [k, e] : v.items()) out.insert_or_assign(k, from_value<typename T::mapped_type>(e));
    return out;
  } else if constexpr (MappedEnum<T>) {
    return enum_from_value<T>(v);
  } else if constexpr (MappedRecord<T>) {
    return record_from_value<T>(v);
  } else {
    // The condition depends on T, so it fails only when this branch is instantiated, that is, for
    // a type that none of the tests above recognised.
    static_assert(sizeof(T) == 0, "no JSON mapping declared for this type");
  }
}

// ----------------------------------------------------------------- from text

template <class T>
T from_text(TextReader& r);

// Mirrors record_from_value, but the input is consumed as it goes, so each value must be read
// exactly once and in the order of the text.
template <MappedRecord T>
T record_from_text(TextReader& r) {
  constexpr std::size_t n = field_count<T>;
  const int c = r.peek_ws();
  if (c < 0) r.fail_peek("EOF while parsing a value");
  T out{};
  if (c == '{') {
    r.enter();
    r.eat();
    std::array<bool, n> met{};
    bool first = true;
    while (r.next_key(first)) {
      const std::string key = r.read_string();
      const int idx = find_field<T>(key);
      if (idx < 0) {
        r.colon();
        // The value of an unknown key still has to be consumed, or next_key would find it where it
        // expects a comma or the closing brace.
        r.skip_value();
        continue;
      }
      // Tested before the colon, so the second value of a repeated field is never converted.
      if (met[static_cast<std::size_t>(idx)]) {
        r.end_map_after_error();
        r.fail("duplicate field `" + std::string(field_key<T>(static_cast<std::size_t>(idx))) + "`");
      }
      met[static_cast<std::size_t>(idx)] = true;
      r.colon();
      // Only the field with the matching index may call from_text, because each call takes a value
      // off the input.
      for_each_field<T>([&](const auto& f, std::size_t i) {
        if (i == static_cast<std::size_t>(idx)) {
          out.*(f.member) = from_text<typename std::remove_cvref_t<decltype(f)>::Member>(r);
        }
      });
    }
    // Which fields are missing is known only once next_key has found no further key. The check
    // comes before end_map, so it is reported ahead of anything end_map would reject.
    for_each_field<T>([&](const auto& f, std::size_t i) {
      if (met[i]) return;
      if (field_required(f)) {
        r.end_map_after_error();
        r.fail("missing field `" + std::string(f.key) + "`");
      }
      out.*(f.member) = {};
    });
    r.end_map();
    r.leave();
    return out;
  }
  if (c == '[') {
    r.enter();
    r.eat();
    bool first = true;
    // Once next_element has said there is no more, it must not be asked again. The flag sends all
    // later fields straight to the `left_off` test.
    bool ended = false;
    for_each_field<T>([&](const auto& f, std::size_t i) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (!ended && r.next_element(first)) {
        out.*(f.member) = from_text<M>(r);
        return;
      }
      ended = true;
      if (f.left_off) {
        out.*(f.member) = {};
        return;
      }
      r.end_seq_after_error();
      // For three fields without `left_off` and the text [1,2], the third finds no element and the
      // error reports length 2.
      r.fail(invalid_length_text(i, array_form_text(Record<T>::name, n)));
    });
    r.end_seq();  // elements left over fail here
    r.leave();
    return out;
  }
  r.invalid_type(struct_text<T>());
}

template <MappedEnum E>
E enum_from_text(TextReader& r) {
  constexpr auto& variants = Enum<E>::variants;
  // Shared by the string form and the object form. The lambda has no return after `r.fail`, so it
  // relies on that call never coming back.
  auto lookup = [&](const std::string& name) -> E {
    for (const auto& var : variants) {
      if (var.name == name) return var.value;
    }
    std::array<std::string_view, std::size(variants)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = variants[i].name;
    r.fail(unknown_variant_text(name, names.data(), names.size()));
  };
  const int c = r.peek_ws();
  if (c == '"') return lookup(r.read_string());
  if (c < 0) r.fail_peek("EOF while parsing a value");
  if (c != '{') r.fail_peek("expected value");
  // {"variant": null}
  r.enter();
  r.eat();
  const int k = r.peek_ws();
  if (k < 0) r.fail_peek("EOF while parsing a value");
  if (k != '"') r.invalid_type("variant identifier");
  // The name is resolved before the colon is read, so an unknown variant is reported whatever
  // follows it.
  const E value = lookup(r.read_string());
  r.colon();
  const int u = r.peek_ws();
  if (u < 0) r.fail_peek("EOF while parsing a value");
  if (u != 'n') r.invalid_type("unit");
  // The peeked "n" is taken here, and read_literal checks the remaining three letters of null.
  r.eat();
  r.read_literal("ull");
  const int e = r.peek_ws();
  if (e < 0) r.fail("EOF while parsing an object");
  // A second key fails here too: in {"mySQL": null, "x": 1} the comma is found where the closing
  // brace must be.
  if (e != '}') r.fail("expected value");
  r.eat();
  r.leave();
  return value;
}

template <class T>
T number_from_text(TextReader& r, std::string_view name) {
  const int c = r.peek_ws();
  if (c < 0) r.fail_peek("EOF while parsing a value");
  // Only a minus sign or a digit can begin a JSON number. Testing this first turns a string or an
  // array into a type error that names T, before read_number is tried.
  if (c != '-' && !(c >= '0' && c <= '9')) r.invalid_type(name);
  const Number num = r.read_number();
  if constexpr (std::is_floating_point_v<T>) {
    // A number written without a fraction can arrive as an integer kind, so all three kinds are
    // converted: the text 3 is a valid f64.
    switch (num.kind) {
      case Number::U64:
        return static_cast<T>(num.u);
      case Number::I64:
        return static_cast<T>(num.i);
      default:
        return static_cast<T>(num.f);
    }
  } else {
    if (num.kind == Number::F64) r.fail("invalid type: " + num.describe() + ", expected " + std::string(name));
    if (num.kind == Number::U64) {
      // T's maximum is never negative, so the cast keeps its value. For an i8 the limit is 127 and
      // 200 fails; for a u64 it is the whole range and nothing does.
      if (num.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        r.fail("invalid value: " + num.describe() + ", expected " + std::string(name));
      }
      return static_cast<T>(num.u);
    }
    // An I64 is checked against the lower bound only, which relies on that kind holding no value
    // above T's maximum. An unsigned T skips this block and refuses every I64; an i8 refuses -129.
    if constexpr (std::is_signed_v<T>) {
      if (num.i >= std::numeric_limits<T>::min()) return static_cast<T>(num.i);
    }
    r.fail("invalid value: " + num.describe() + ", expected " + std::string(name));
  }
}

// Takes exactly one value off the reader and leaves what follows to the caller. The branches match
// those of from_value, so a type reads alike from text and from a Value.
template <class T>
T from_text(TextReader& r) {
  if constexpr (std::is_same_v<T, Value>) {
    return r.read_any();
  } else if constexpr (std::is_same_v<T, RawJsonArray>) {
    const int c = r.peek_ws();
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if (c != '[') r.invalid_type("a sequence");
    r.enter();
    r.eat();
    // Each element is parsed into a Value, written out compactly and dropped, so the whole array
    // is never held as Values. Unlike in raw_array_of_text, a number's own spelling can change on
    // the way.
    std::string text = "[";
    std::size_t count = 0;
    bool first = true;
    while (r.next_element(first)) {
      // Puts a comma before every element but the first and counts at the same time: [ 1, 2 ]
      // becomes [1,2] with a count of 2, and an empty array becomes [] with 0.
      if (count++ != 0) text.push_back(',');
      write_compact(r.read_any(), text);
    }
    text.push_back(']');
    RawJsonArray out(std::move(text), count);
    r.end_seq();
    r.leave();
    return out;
  } else if constexpr (std::is_same_v<T, RawJsonObject>) {
    const int c = r.peek_ws();
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if (c != '{') r.invalid_type("a map");
    RawJsonObject out;
    out.text.clear();
    // read_any consumes the object together with its braces, so this branch does no enter, eat or
    // leave of its own.
    write_compact(r.read_any(), out.text);
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const int c = r.peek_ws();
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if (c != '"') r.invalid_type("a string");
    return r.read_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    const int c = r.peek_ws();
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if (c != 't' && c != 'f') r.invalid_type("a boolean");
    r.eat();
    // The first letter has already chosen the literal and been eaten, so only the rest is
    // compared.
    r.read_literal(c == 't' ? "rue" : "alse");
    return c == 't';
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    // Must come before the general unsigned branch, which also matches this type but goes through
    // Number, whose integers are 64-bit.
    return r.read_u128();
  } else if constexpr (is_unsigned_int<T>) {
    return number_from_text<T>(r, unsigned_name<T>());
  } else if constexpr (is_signed_int<T>) {
    return number_from_text<T>(r, signed_name<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    return number_from_text<T>(r, "f64");
  } else if constexpr (IsOptional<T>::value) {
    // No JSON value but null begins with "n", so one character decides. At the end of the input
    // nothing is eaten and the inner type's reader reports the error.
    if (r.peek_ws() == 'n') {
      r.eat();
      r.read_literal("ull");
      return std::nullopt;
    }
    return T(from_text<typename T::value_type>(r));
  } else if constexpr (IsVector<T>::value) {
    const int c = r.peek_ws();
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if (c != '[') r.invalid_type("a sequence");
    r.enter();
    r.eat();
    T out;
    bool first = true;
    while (r.next_element(first)) out.push_back(from_text<typename T::value_type>(r));
    r.end_seq();
    r.leave();
    return out;
  } else if constexpr (IsStringMap<T>::value) {
    const int c = r.peek_ws();
    if (c < 0) r.fail_peek("EOF while parsing a value");
    if (c != '{') r.invalid_type("a map");
    r.enter();
    r.eat();
    T out;
    bool first = true;
    while (r.next_key(first)) {
      std::string key = r.read_string();
      r.colon();
      // A repeated key replaces the earlier value, so {"a":1,"a":2} gives 2, where a record would
      // fail. Moving `key` in the same call is fine: std::move is only a cast, and the value is
      // read before the map takes the key.
      out.insert_or_assign(std::move(key), from_text<typename T::mapped_type>(r));
    }
    r.end_map();
    r.leave();
    return out;
  } else if constexpr (MappedEnum<T>) {
    return enum_from_text<T>(r);
  } else if constexpr (MappedRecord<T>) {
    return record_from_text<T>(r);
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping declared for this type");
  }
}

}  // namespace detail

//! Reads T from a parsed value. Errors carry no position.
template <class T>
T read_value(const Value& v) {
  return detail::from_value<T>(v);
}

//! Reads T from JSON text in one pass; only white space may follow.
//! Every error text ends with " at line L column C".
template <class T>
T read_text(std::string_view text) {
  TextReader r(text);
  T out = detail::from_text<T>(r);
  // from_text stops after one value, so without this call a text such as [1] x would be accepted
  // as [1].
  r.finish();
  return out;
}

}  // namespace tw::json
