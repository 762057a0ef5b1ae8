// The payload of "import-progress" events and the preview of a file about to
// be imported (written only, never read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

struct ImportProgress {
  std::uint64_t total = 0;
  std::uint64_t current = 0;
  std::uint64_t successCount = 0;
  std::uint64_t errorCount = 0;
  bool isFinished = false;
  std::string message;
  std::vector<std::string> logs;  // the newest lines, oldest first

  bool operator==(const ImportProgress&) const = default;
};

struct FilePreview {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::optional<std::vector<std::string>> sheets;  // none for a CSV file

  bool operator==(const FilePreview&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<ImportProgress> {
  using T = ImportProgress;
  static constexpr std::string_view name = "ImportProgress";
  static constexpr auto fields =
      std::make_tuple(field("total", &T::total), field("current", &T::current), field("successCount", &T::successCount),
                      field("errorCount", &T::errorCount), field("isFinished", &T::isFinished),
                      field("message", &T::message), field("logs", &T::logs));
};

template <>
struct Record<FilePreview> {
  using T = FilePreview;
  static constexpr std::string_view name = "FilePreview";
  static constexpr auto fields =
      std::make_tuple(field("columns", &T::columns), field("rows", &T::rows), field("sheets", &T::sheets));
};

}  // namespace tw::json
