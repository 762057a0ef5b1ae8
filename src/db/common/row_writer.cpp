// The shared row writer; see row_writer.hpp.
#include "db/common/row_writer.hpp"

#include <unordered_set>

#include "app/text.hpp"
#include "db/sql_text.hpp"
#include "json/json.hpp"

namespace tw::db {

RowWriter::RowWriter(const std::vector<std::string>& names, std::vector<std::string> type_names)
    : RowWriter(names, std::move(type_names), nullptr) {}

RowWriter::RowWriter(const std::vector<std::string>& names, std::vector<std::string> type_names, RowSink* sink)
    : type_names_(std::move(type_names)), sink_(sink) {
  names_.reserve(names.size());
  // Names are repaired before they are compared, since two different invalid names can become
  // equal once their bad bytes are replaced.
  for (const auto& n : names) names_.push_back(is_valid_utf8(n) ? n : sql::lossy_utf8(n));
  // Pads with empty type names or drops extra ones, so both lists have the same length.
  type_names_.resize(names_.size());
  // A repeated name takes the first numbered form that no column is called
  // and no earlier column took.
  const std::unordered_set<std::string> given(names_.begin(), names_.end());
  std::unordered_set<std::string> shown;
  for (auto& name : names_) {
    if (!shown.insert(name).second) {
      // For the columns a, a and "a (2)", the second skips "a (2)" because `given` holds it and
      // becomes "a (3)"; the third keeps its name.
      for (std::size_t n = 2;; ++n) {
        std::string numbered = name.empty() ? "(" + std::to_string(n) + ")" : name + " (" + std::to_string(n) + ")";
        if (!given.contains(numbered) && shown.insert(numbered).second) {
          name = std::move(numbered);
          break;
        }
      }
    }
  }
  keys_.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // Each key is quoted once here, after the names are final, so `add_row` only has to append it
    // for each row.
    std::string prefix = i == 0 ? "" : ",";
    json::append_quoted(prefix, names_[i]);
    prefix += ':';
    keys_.push_back({std::move(prefix), i});
  }
  if (sink_) {
    cells_.resize(names_.size());
    scratch_.resize(names_.size());
  } else {
    // Opens the array that `finish` closes; without rows the text is [].
    text_.append("[");
  }
}

void RowWriter::give_columns() {
  // Set before the call, so a sink that throws from `columns` isn't given them again by `finish`.
  columns_given_ = true;
  sink_->columns(names_, type_names_);
}

void RowWriter::finish(QueryResult& out) {
  if (sink_) {
    if (!columns_given_) give_columns();
    out.columns = std::move(names_);
    out.columnTypes = std::move(type_names_);
    out.rows = json::RawJsonArray{};
    return;
  }
  text_.append("]");
  out.columns = std::move(names_);
  out.columnTypes = std::move(type_names_);
  out.rows = json::RawJsonArray(text_.take(), count_);
}

}  // namespace tw::db
