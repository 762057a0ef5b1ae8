// The shape of a mapped type as JSON data: what a value of the type looks
// like on the wire, derived from the same record and enumeration mappings
// the readers and writers use. It lets a check outside C++ (the front end's
// wire types) be compared with what the back end really reads and writes.
//
// A shape is an object with a "kind": "string", "number", "boolean", "any"
// (any JSON value), "array" and "map" (with the shape of the elements in
// "of"), "enum" (its "name" and the JSON names in "values") or "record" (its
// "name"). A record's fields are kept once, by name, in the `records` object
// the shape functions fill: {"fields": [{"key", "optional", "shape"}, ...]},
// in declaration order, a field being optional when its member is a
// std::optional (absent or null is no value).
#pragma once

#include <string>
#include <type_traits>

#include "json/json.hpp"

namespace tw::json {

template <class T>
Value shape_of(Value& records);

namespace detail {

inline Value shape_kind(const char* kind) { return Value{{"kind", kind}}; }

template <class T>
Value shape_with_elements(const char* kind, Value& records) {
  Value s = shape_kind(kind);
  s["of"] = shape_of<T>(records);
  return s;
}

template <MappedRecord T>
Value record_shape(Value& records) {
  const std::string name(Record<T>::name);
  Value s = shape_kind("record");
  s["name"] = name;
  if (records.contains(name)) return s;
  // Entered before the fields, so a record that holds itself (a result's
  // further results) ends the walk.
  records[name] = Value::object();
  Value fields = Value::array();
  for_each_field<T>([&](const auto& f, std::size_t) {
    using Member = typename std::remove_cvref_t<decltype(f)>::Member;
    Value entry = Value::object();
    entry["key"] = std::string(f.key);
    if constexpr (IsOptional<Member>::value) {
      entry["optional"] = true;
      entry["shape"] = shape_of<typename Member::value_type>(records);
    } else {
      entry["optional"] = false;
      entry["shape"] = shape_of<Member>(records);
    }
    fields.push_back(std::move(entry));
  });
  records[name]["fields"] = std::move(fields);
  return s;
}

template <MappedEnum E>
Value enum_shape() {
  Value s = shape_kind("enum");
  s["name"] = std::string(Enum<E>::name);
  Value values = Value::array();
  for (const auto& v : Enum<E>::variants) values.push_back(std::string(v.name));
  s["values"] = std::move(values);
  return s;
}

}  // namespace detail

//! The shape of T; the records it reaches are added to `records` (an object).
template <class T>
Value shape_of(Value& records) {
  if constexpr (std::is_same_v<T, Value>) {
    return detail::shape_kind("any");
  } else if constexpr (std::is_same_v<T, RawJsonArray>) {
    return detail::shape_with_elements<Value>("array", records);
  } else if constexpr (std::is_same_v<T, RawJsonObject>) {
    return detail::shape_with_elements<Value>("map", records);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::shape_kind("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::shape_kind("boolean");
  } else if constexpr (detail::is_unsigned_int<T> || detail::is_signed_int<T> || std::is_floating_point_v<T>) {
    return detail::shape_kind("number");
  } else if constexpr (IsOptional<T>::value) {
    // Only a record's field says whether it may be left out; a bare optional
    // (an answer that may be null) is marked here.
    Value s = shape_of<typename T::value_type>(records);
    s["nullable"] = true;
    return s;
  } else if constexpr (IsVector<T>::value) {
    return detail::shape_with_elements<typename T::value_type>("array", records);
  } else if constexpr (IsStringMap<T>::value) {
    return detail::shape_with_elements<typename T::mapped_type>("map", records);
  } else if constexpr (MappedEnum<T>) {
    return detail::enum_shape<T>();
  } else if constexpr (MappedRecord<T>) {
    return detail::record_shape<T>(records);
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping declared for this type");
  }
}

}  // namespace tw::json
