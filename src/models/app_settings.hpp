// AppSettings: the nineteen optional settings of settings.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace tw {

// Carries the settings as a plain record in which each value is optional, so "not set" stays
// distinct from 0, false or empty text. defaults() builds the starting record; the Record
// specialization at the end ties each member to its JSON key, and write_record walks that list to
// make the text. A setting added to the struct alone still compiles but is missing from the text:
// it needs an entry in the list too.
struct AppSettings {
  std::optional<std::string> appDataPath;
  std::optional<std::uint32_t> schemaCacheTtl;
  std::optional<std::string> aiMode;
  std::optional<std::string> ollamaUrl;
  std::optional<std::string> ollamaModel;
  std::optional<std::string> cloudProvider;
  std::optional<std::string> cloudApiKey;  // in clear inside the process only
  std::optional<std::string> cloudModel;
  std::optional<std::string> cloudBaseUrl;
  std::optional<std::string> aiExcludePatterns;
  std::optional<std::string> oracleLibDir;
  std::optional<std::uint32_t> historyMaxTotal;
  std::optional<std::uint32_t> historyMaxPerConnection;
  std::optional<std::uint32_t> historyMaxLifetimeDays;
  std::optional<std::uint32_t> historyMaxLifetimeHours;
  std::optional<std::uint32_t> historyMaxLifetimeMinutes;
  std::optional<bool> enableHistoryRetentionTotal;
  std::optional<bool> enableHistoryRetentionPerConnection;
  std::optional<bool> enableHistoryRetentionLifetime;

  //! The record written into a new settings.json.
  static AppSettings defaults() {
    // Starts with no setting holding a value. The eleven not assigned below, from appDataPath to
    // oracleLibDir, stay that way and are written as null.
    AppSettings s;
    s.historyMaxTotal = 1000;
    s.historyMaxPerConnection = 100;
    s.historyMaxLifetimeDays = 30;
    s.historyMaxLifetimeHours = 0;
    s.historyMaxLifetimeMinutes = 0;
    // Limits and switches are independent values: the per-connection limit (100) and the lifetime
    // (30 days) are filled in although their switches are off.
    s.enableHistoryRetentionTotal = true;
    s.enableHistoryRetentionPerConnection = false;
    s.enableHistoryRetentionLifetime = false;
    return s;
  }

  // An empty optional is not equal to one holding zero, so historyMaxLifetimeHours alone makes
  // AppSettings{} differ from defaults().
  bool operator==(const AppSettings&) const = default;
};

}  // namespace tw

// The JSON mapping of AppSettings is declared below this line.

namespace tw::json {

template <>
struct Record<AppSettings> {
  using T = AppSettings;
  static constexpr std::string_view name = "AppSettings";
  // The order here, not that of the struct, is the order of the keys in the text; defaults() gives
  // one that begins {"appDataPath":null,"schemaCacheTtl":null.
  static constexpr auto fields = std::make_tuple(
      field("appDataPath", &T::appDataPath), field("schemaCacheTtl", &T::schemaCacheTtl), field("aiMode", &T::aiMode),
      field("ollamaUrl", &T::ollamaUrl), field("ollamaModel", &T::ollamaModel),
      field("cloudProvider", &T::cloudProvider), field("cloudApiKey", &T::cloudApiKey),
      field("cloudModel", &T::cloudModel), field("cloudBaseUrl", &T::cloudBaseUrl),
      field("aiExcludePatterns", &T::aiExcludePatterns), field("oracleLibDir", &T::oracleLibDir),
      field("historyMaxTotal", &T::historyMaxTotal), field("historyMaxPerConnection", &T::historyMaxPerConnection),
      field("historyMaxLifetimeDays", &T::historyMaxLifetimeDays),
      field("historyMaxLifetimeHours", &T::historyMaxLifetimeHours),
      field("historyMaxLifetimeMinutes", &T::historyMaxLifetimeMinutes),
      field("enableHistoryRetentionTotal", &T::enableHistoryRetentionTotal),
      field("enableHistoryRetentionPerConnection", &T::enableHistoryRetentionPerConnection),
      field("enableHistoryRetentionLifetime", &T::enableHistoryRetentionLifetime));
};

}  // namespace tw::json
