// The compact and pretty writers.
//
// Both write every field of a record, in declaration order, an optional
// field with no value as null; no key is left out except that of a field
// declared `.written_only_with_value()` while it has no value. Compact has no white
// space between tokens; pretty indents by two spaces, breaks lines with "\n"
// only, writes "[]" and "{}" for empty containers and ends without a line
// break. Writing cannot fail: a non-finite number is written as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tw::json {

//! Appends the compact text of `v` to `out` (the hot path of answers).
void write_compact(const Value& v, std::string& out);

//! Builds one JSON text. Containers are opened and closed explicitly; the
//! writer places the separators and, when pretty, the line breaks.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) { out_.reserve(128); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  //! Starts a member of the open object: separator, key and colon.
  void key(std::string_view k);
  //! Starts an element of the open array (or the top-level value).
  void element();

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void string(std::string_view s) { append_quoted(out_, s); }
  void u64(std::uint64_t n) { append_u64(out_, n); }
  void i64(std::int64_t n) { append_i64(out_, n); }
  void u128(unsigned __int128 n) { append_u128(out_, n); }
  void f64(double d) { append_double(out_, d); }
  //! A whole JSON value; in compact mode `raw` compact text is copied as is.
  void value(const Value& v);
  void raw_array(const RawJsonArray& a);
  void raw_object(const RawJsonObject& o);

  std::string take() && { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void separator();

  bool pretty_;
  std::string out_;
  std::vector<bool> has_members_;  // one entry per open container
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
void write_to(Writer& w, const T& x);

template <class F, class T>
bool written(const F& f, const T& x) {
  if constexpr (IsOptional<typename F::Member>::value) {
    return !f.only_with_value || (x.*(f.member)).has_value();
  } else {
    return true;
  }
}

template <MappedRecord T>
void write_record(Writer& w, const T& x) {
  w.begin_object();
  std::apply([&](const auto&... f) { ((written(f, x) ? (w.key(f.key), write_to(w, x.*(f.member)), 0) : 0), ...); },
             Record<T>::fields);
  w.end_object();
}

template <MappedEnum E>
void write_enum(Writer& w, E e) {
  for (const auto& v : Enum<E>::variants) {
    if (v.value == e) {
      w.string(v.name);
      return;
    }
  }
  w.null();  // not a declared variant: cannot come from a reader
}

template <class T>
void write_to(Writer& w, const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    w.value(x);
  } else if constexpr (std::is_same_v<T, RawJsonArray>) {
    w.raw_array(x);
  } else if constexpr (std::is_same_v<T, RawJsonObject>) {
    w.raw_object(x);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(std::string_view(x));
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(x);
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    w.u128(x);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.u64(x);
  } else if constexpr (std::is_integral_v<T>) {
    w.i64(x);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.f64(static_cast<double>(x));
  } else if constexpr (IsOptional<T>::value) {
    if (x) {
      write_to(w, *x);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    for (const auto& e : x) {
      w.element();
      write_to(w, e);
    }
    w.end_array();
  } else if constexpr (IsStringMap<T>::value) {
    w.begin_object();
    for (const auto& [k, v] : x) {
      w.key(k);
      write_to(w, v);
    }
    w.end_object();
  } else if constexpr (MappedEnum<T>) {
    write_enum(w, x);
  } else if constexpr (MappedRecord<T>) {
    write_record(w, x);
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping declared for this type");
  }
}

//! The compact text of `x`: a record, a list of records, a Value, …
template <class T>
std::string write_compact(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    std::string out;
    out.reserve(128);
    write_compact(x, out);
    return out;
  } else {
    Writer w(false);
    w.element();
    write_to(w, x);
    return std::move(w).take();
  }
}

//! The pretty text of `x` (files).
template <class T>
std::string write_pretty(const T& x) {
  Writer w(true);
  w.element();
  write_to(w, x);
  return std::move(w).take();
}

}  // namespace tw::json
