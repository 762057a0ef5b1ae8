// The saved editor session (auto-session.json): its tabs and the active one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

struct TabState {
  std::string id;
  std::string title;
  std::string tabType;
  std::string connectionId;
  std::optional<std::string> content;
  std::optional<std::string> filePath;
  std::optional<json::Value> metadata;  // any JSON value; null is none
  std::optional<json::Value> cursorPosition;
  // The tab's database and schema, so a restored tab runs where it ran.
  // Files written before they existed leave them out; so may the array form.
  std::optional<std::string> database;
  std::optional<std::string> schema;

  bool operator==(const TabState&) const = default;
};

struct SessionState {
  std::vector<TabState> tabs;
  std::optional<std::string> activeTabId;

  bool operator==(const SessionState&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<TabState> {
  using T = TabState;
  static constexpr std::string_view name = "TabState";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("title", &T::title), field("tabType", &T::tabType),
      field("connectionId", &T::connectionId), field("content", &T::content), field("filePath", &T::filePath),
      field("metadata", &T::metadata), field("cursorPosition", &T::cursorPosition),
      field("database", &T::database).may_be_left_off(), field("schema", &T::schema).may_be_left_off());
};

template <>
struct Record<SessionState> {
  using T = SessionState;
  static constexpr std::string_view name = "SessionState";
  static constexpr auto fields = std::make_tuple(field("tabs", &T::tabs), field("activeTabId", &T::activeTabId));
};

}  // namespace tw::json
