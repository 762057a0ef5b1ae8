// What every input of the JSON text reader must satisfy, shared by the
// fuzz target and by the unit test that replays every input the fuzzer
// ever found (fuzz/regressions/).
//
// Any input must either read or fail with a JsonError whose whole text
// ends with " at line L column C"; nothing else may escape. What reads must
// survive a write and a second read unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "models/app_settings.hpp"
#include "models/connection.hpp"

namespace tw::fuzz {

//! True when `text` ends with " at line <digits> column <digits>".
inline bool ends_with_position(const std::string& text) {
  std::size_t i = text.size();
  auto digits_back = [&]() {
    const std::size_t end = i;
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
    return i < end;
  };
  auto word_back = [&](std::string_view w) {
    if (i < w.size() || text.compare(i - w.size(), w.size(), w) != 0) return false;
    i -= w.size();
    return true;
  };
  return digits_back() && word_back(" column ") && digits_back() && word_back(" at line ");
}

namespace detail {

// Runs `fn`; answers the broken rule, or nullopt.
template <class Fn>
std::optional<std::string> positioned(Fn&& fn) {
  try {
    return fn();
  } catch (const json::JsonError& e) {
    if (!ends_with_position(e.message())) return "error without position: " + e.message();
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
  return std::nullopt;
}

template <class T>
std::optional<std::string> round_trip(std::string_view text) {
  return positioned([&]() -> std::optional<std::string> {
    const T first = json::read_text<T>(text);
    if (!(json::read_text<T>(json::write_compact(first)) == first)) return "compact round trip changed the record";
    if (!(json::read_text<T>(json::write_pretty(first)) == first)) return "pretty round trip changed the record";
    return std::nullopt;
  });
}

}  // namespace detail

//! Non-blocking. The first rule `text` breaks, or nullopt when it keeps
//! them all.
inline std::optional<std::string> check_json_input(std::string_view text) {
  if (auto broken = detail::positioned([&]() -> std::optional<std::string> {
        const json::Value v = json::parse(text);
        if (json::parse(json::write_compact(v)) != v) return "compact round trip changed the value";
        if (json::parse(json::write_pretty(v)) != v) return "pretty round trip changed the value";
        return std::nullopt;
      })) {
    return broken;
  }
  if (auto broken = detail::round_trip<ConnectionConfig>(text)) return broken;
  if (auto broken = detail::round_trip<std::vector<ConnectionConfig>>(text)) return broken;
  return detail::round_trip<AppSettings>(text);
}

}  // namespace tw::fuzz
