// The source text of a stored routine or a view, with its name and place.
#pragma once

#include <optional>
#include <string>

#include "json/json.hpp"

namespace tw {

// Carries the source text of a routine or a view together with the name, catalog and schema that
// place it. The two records are alike except that only a routine has a type, and each has its own
// Record specialization listing its JSON keys.
struct RoutineDefinition {
  std::string name;
  std::string routineType;  // "procedure", "function", …: carried unchanged
  std::string definition;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;

  bool operator==(const RoutineDefinition&) const = default;
};

struct ViewDefinition {
  std::string name;
  std::string definition;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;

  bool operator==(const ViewDefinition&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<RoutineDefinition> {
  using T = RoutineDefinition;
  static constexpr std::string_view name = "RoutineDefinition";
  // A definition without catalog or schema still has both keys in its text, as
  // "catalog":null,"schema":null.
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("routineType", &T::routineType),
                      field("definition", &T::definition), field("catalog", &T::catalog), field("schema", &T::schema));
};

template <>
struct Record<ViewDefinition> {
  using T = ViewDefinition;
  static constexpr std::string_view name = "ViewDefinition";
  // Lists the same keys as the routine's mapping, less routineType; a member added to both structs
  // needs an entry in both lists.
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("definition", &T::definition),
                                                 field("catalog", &T::catalog), field("schema", &T::schema));
};

}  // namespace tw::json
