// The typed cells of a document, read field by field.
#include "db/mongo/document_cells.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/logging.hpp"
#include "db/mongo/bson_json.hpp"

namespace tw::mongo {

void put_field_cell(db::CellOut& out, const bson_iter_t* iter) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_UTF8: {
      std::uint32_t len = 0;
      const char* text = bson_iter_utf8(iter, &len);
      if (!bson_utf8_validate(text, len, true)) throw ConversionError("invalid UTF-8 text in the document");
      db::put_text(out, std::string_view(text, len));
      return;
    }
    case BSON_TYPE_BOOL:
      db::put_boolean(out, bson_iter_bool(iter));
      return;
    case BSON_TYPE_NULL:
      db::put_null(out);
      return;
    default:
      break;
  }
  // Numbers and everything else by the JSON the grid's rows hold: a double
  // that JSON cannot hold is a wrapper document there, and so here.
  std::string& text = db::open_number(out);
  append_value_json(text, iter);
  const bson_type_t type = bson_iter_type(iter);
  const bool number = type == BSON_TYPE_INT32 || type == BSON_TYPE_INT64 ||
                      (type == BSON_TYPE_DOUBLE && std::isfinite(bson_iter_double(iter)));
  if (number) {
    db::close_number(out);
  } else {
    db::put_document(out, text);
  }
}

DocumentCells::DocumentCells(const std::vector<std::string>& columns) : columns_(columns), cells_(columns.size()) {
  for (std::size_t c = 0; c < columns.size(); ++c) first_.push_back(column_of_.emplace(columns[c], c).first->second);
}

void DocumentCells::read(const bson_t* doc) {
  members_.clear();
  // Each field's text keeps its own buffer for the whole row.
  const auto fields = static_cast<std::size_t>(bson_count_keys(doc));
  if (scratch_.size() < fields) scratch_.resize(fields);
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) throw ConversionError("corrupt BSON document");
  while (bson_iter_next(&it)) {
    const char* key = bson_iter_key(&it);
    const std::uint32_t key_len = bson_iter_key_len(&it);
    if (!bson_utf8_validate(key, key_len, true)) throw ConversionError("invalid UTF-8 text in the document");
    // Documents mostly hold their fields in the columns' order.
    const std::string_view name(key, key_len);
    std::size_t column = members_.empty() ? 0 : members_.back().column + 1;
    if (column >= columns_.size() || columns_[column] != name || first_[column] != column) {
      auto found = column_of_.find(name);
      if (found == column_of_.end()) throw ConversionError("a field that is no column of the result");
      column = found->second;
    }
    if (members_.size() >= fields) throw ConversionError("corrupt BSON document");
    db::CellRow::Member m{column, {}};
    db::CellOut out{m.cell, scratch_[members_.size()]};
    put_field_cell(out, &it);
    members_.push_back(m);
  }
  if (it.err_off != 0) throw ConversionError("corrupt BSON document");
}

void DocumentCells::hand_on(const bson_t* doc, db::RowSink& sink) {
  try {
    read(doc);
  } catch (const ConversionError& e) {
    log_target("app_lib::db::mongo")->error("Failed to convert BSON document to JSON: {}", e.message());
    sink.unreadable_row();
    return;
  }
  for (auto& c : cells_) c = db::Cell{};
  for (const auto& m : members_) cells_[m.column] = m.cell;
  // Columns of one name show the same member, as the grid finds it.
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    if (first_[c] != c) cells_[c] = cells_[first_[c]];
  }
  sink.row(db::CellRow{cells_, members_});
}

}  // namespace tw::mongo
