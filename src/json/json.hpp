// The JSON layer: one include for the value type, the readers, the writers
// and the record mappings.
//
//   json::read_value<T>(v)     T from a parsed value (command arguments);
//                              errors carry no position.
//   json::read_text<T>(text)   T from JSON text, syntax checked in the same
//                              pass; every error ends " at line L column C".
//   json::parse(text)          a Value from JSON text (same syntax rules,
//                              arrays and objects nested at most 127 deep).
//   json::write_compact(x)     one line, no white space between tokens.
//   json::write_pretty(x)      two-space indent, "\n" only, no final newline.
//   json::quote(s)             a JSON string literal, for hand-written rows.
//   json::RawArrayWriter       builds a RawJsonArray of rows without a Value
//                              per row.
//
// T may be std::string, bool, an unsigned (or signed) integer type,
// unsigned __int128, double, Value, RawJsonArray, RawJsonObject,
// std::optional<T>, std::vector<T>, std::map<std::string, T>, a mapped
// enumeration or a mapped record.
//
// Declaring a record (inside namespace tw::json, next to the struct; the
// struct must be default-constructible):
//
//   template <>
//   struct Record<QueryHistoryEntry> {
//     using T = QueryHistoryEntry;
//     static constexpr std::string_view name = "QueryHistoryEntry";  // "struct QueryHistoryEntry"
//     static constexpr auto fields = std::make_tuple(
//         field("id", &T::id),                          // required: not std::optional
//         field("scriptId", &T::scriptId),              // optional: absent or null is none
//         field("objectType", &T::objectType).alias("object_type"),   // second input key
//         field("group", &T::group).may_be_left_off()); // the array form may end before it
//   };
//
// Declaring an enumeration (written as its variant's name):
//
//   template <>
//   struct Enum<DbType> {
//     static constexpr std::string_view name = "DbType";
//     static constexpr std::array variants = {variant("mySQL", DbType::MySQL), ...};
//   };
//
// See record.hpp for the rules the declarations follow.
#pragma once

#include "json/value.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "json/read.hpp"
