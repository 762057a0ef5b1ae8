// How a record and an enumeration declare their JSON mapping.
//
// A record's mapping is one list of fields, in declaration order: that order
// is the order of the keys written, the order of the elements of the array
// form, and the order in which absent required keys are reported. Declare it
// once, next to the struct, as a specialisation of `Record`:
//
//   template <>
//   struct tw::json::Record<tw::DbObject> {      // (inside namespace tw::json)
//     static constexpr std::string_view name = "DbObject";
//     static constexpr auto fields = std::make_tuple(
//         field("name", &DbObject::name),
//         field("objectType", &DbObject::objectType).alias("object_type"),
//         field("columns", &DbObject::columns));
//   };
//
// A field whose member is a `std::optional` is optional (absent or null is no
// value); every other field is required. `.may_be_left_off()` lets the array
// form end before the field (it then has no value). `.alias(k)` accepts `k`
// on input as a second key of the field; output always uses the key.
// `.written_only_with_value()` leaves an optional field's key out of the
// output while it has no value (a member added to a record whose texts
// others compare byte for byte).
//
// An enumeration declares its variants, each with its JSON name, the same way:
//
//   template <>
//   struct tw::json::Enum<tw::DbType> {
//     static constexpr std::string_view name = "DbType";
//     static constexpr std::array variants = {
//         variant("mySQL", DbType::MySQL), variant("sqlite", DbType::Sqlite)};
//   };
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tw::json {

//! One field of a record mapping: its key, the member it fills, an optional
//! input alias, and whether the array form may end before it.
template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  std::string_view alias_key{};
  bool left_off = false;
  bool only_with_value = false;

  //! A copy that also accepts `k` as the key on input.
  constexpr Field alias(std::string_view k) const {
    Field f = *this;
    f.alias_key = k;
    return f;
  }
  //! A copy whose key the writers leave out while the member has no value.
  constexpr Field written_only_with_value() const {
    Field f = *this;
    f.only_with_value = true;
    return f;
  }
  //! A copy that the array form may leave off.
  constexpr Field may_be_left_off() const {
    Field f = *this;
    f.left_off = true;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

//! The mapping of record T; specialise it with `name` and `fields`.
template <class T>
struct Record;

//! One variant of an enumeration mapping.
template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class E>
constexpr Variant<E> variant(std::string_view name, E value) {
  return Variant<E>{name, value};
}

//! The mapping of enumeration E; specialise it with `name` and `variants`.
template <class E>
struct Enum;

template <class T>
concept MappedRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class T>
concept MappedEnum = requires {
  Enum<T>::name;
  Enum<T>::variants;
};

//! The number of fields of record T.
template <MappedRecord T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

}  // namespace tw::json
