#include "io/export_writers.hpp"

#include <xlsxwriter.h>

#include <memory>

#include "db/sql_text.hpp"
#include "io/io_error.hpp"
#include "io/output_file.hpp"

namespace tw::io {

void for_each_row(const json::RawJsonArray& rows, const std::function<void(const json::Value&)>& fn) {
  const std::string& t = rows.text;
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  };
  skip_ws();
  if (i >= t.size() || t[i] != '[') throw IoError("The rows of the result are not an array");
  ++i;
  for (;;) {
    skip_ws();
    if (i < t.size() && t[i] == ']') return;
    std::size_t start = i;
    int depth = 0;
    bool in_string = false;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (i >= t.size()) throw IoError("The rows of the result are not an array");
    json::Value v;
    try {
      v = json::Value::parse(t.begin() + static_cast<std::ptrdiff_t>(start),
                             t.begin() + static_cast<std::ptrdiff_t>(i));
    } catch (const std::exception& e) {
      throw IoError(std::string("The rows of the result are not valid JSON: ") + e.what());
    }
    fn(v);
    if (t[i] == ',') ++i;
  }
}

std::vector<std::size_t> column_indexes_by_name(const std::optional<std::vector<std::string>>& requested,
                                                const std::vector<std::string>& columns) {
  std::vector<std::size_t> out;
  if (!requested) {
    for (std::size_t i = 0; i < columns.size(); ++i) out.push_back(i);
    return out;
  }
  for (const auto& name : *requested) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == name) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

SqlStyle sql_style_for(const std::optional<db::Dialect>& dialect) {
  if (!dialect) {
    return {db::Dialect{db::IdentifierQuote::DoubleQuote, db::PlaceholderStyle::Question, db::BytesLiteral::XQuoted,
                        db::NameQualification::CatalogSchema}};
  }
  return {*dialect};
}

std::string sql_string_literal(const SqlStyle& style, std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "''";
    } else if (style.dialect.backslash_escapes && c == '\\') {
      out += "\\\\";
    } else if (style.dialect.backslash_escapes && c == '\0') {
      out += "\\0";
    } else if (style.dialect.backslash_escapes && c == '\n') {
      out += "\\n";
    } else if (style.dialect.backslash_escapes && c == '\r') {
      out += "\\r";
    } else if (style.dialect.backslash_escapes && c == '\x1a') {
      out += "\\Z";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool is_binary_type(std::string_view type) {
  std::string t;
  for (char c : type) t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return t.find("BLOB") != std::string::npos || t.find("BINARY") != std::string::npos || t == "BYTEA" || t == "IMAGE";
}

std::string csv_field(const json::Value& v) {
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get_ref<const std::string&>();
  return json::write_compact(v);
}

void append_csv_record(std::string& out, const std::vector<std::string>& fields) {
  std::size_t before = out.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  if (out.size() == before) out += "\"\"";
  out += '\n';
}

namespace {

const json::Value& cell_at(const json::Value& row, const std::vector<std::string>& columns, std::size_t p) {
  static const json::Value kNull;
  auto it = row.find(columns[p]);
  return it == row.end() ? kNull : *it;
}

}  // namespace

void write_csv_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                      const std::string& path) {
  auto positions = column_indexes_by_name(columns, result.columns);
  OutputFile out(path);
  std::string buf;
  std::vector<std::string> fields;
  for (auto p : positions) fields.push_back(result.columns[p]);
  append_csv_record(buf, fields);
  for_each_row(result.rows, [&](const json::Value& row) {
    if (!row.is_object()) return;
    fields.clear();
    for (auto p : positions) fields.push_back(csv_field(cell_at(row, result.columns, p)));
    append_csv_record(buf, fields);
    if (buf.size() >= (1u << 16)) {
      out.write(buf);
      buf.clear();
    }
  });
  out.write(buf);
  out.commit();
}

void write_sql_export(const QueryResult& result, const SqlStyle& style, const std::string& table,
                      const std::string& path) {
  std::vector<bool> binary(result.columns.size(), false);
  for (std::size_t i = 0; i < result.columns.size() && i < result.columnTypes.size(); ++i) {
    binary[i] = is_binary_type(result.columnTypes[i]);
  }
  auto is_binary_column = [&](const std::string& name) {
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (result.columns[i] == name) return static_cast<bool>(binary[i]);
    }
    return false;
  };
  OutputFile out(path);
  std::string buf;
  for_each_row(result.rows, [&](const json::Value& row) {
    if (!row.is_object()) return;
    std::string names, values;
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (!names.empty()) {
        names += ", ";
        values += ", ";
      }
      names += style.dialect.identifier(it.key());
      const json::Value& v = it.value();
      if (v.is_null()) {
        values += "NULL";
      } else if (v.is_boolean()) {
        values += v.get<bool>() ? "1" : "0";
      } else if (v.is_number()) {
        values += json::write_compact(v);
      } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        std::optional<std::vector<unsigned char>> bytes;
        if (is_binary_column(it.key())) bytes = sql::parse_hex_literal(s);
        values += bytes ? style.dialect.bytes_literal(*bytes) : sql_string_literal(style, s);
      } else {
        values += sql_string_literal(style, json::write_compact(v));
      }
    }
    buf += "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ");\n";
    if (buf.size() >= (1u << 16)) {
      out.write(buf);
      buf.clear();
    }
  });
  out.write(buf);
  out.commit();
}

std::string sanitize_sheet_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 31;) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::string_view ch = name.substr(i, len);
    if (ch.size() == 1 && std::string_view("*/:?[\\]").find(ch[0]) != std::string_view::npos) {
      out += '_';
    } else {
      out += ch;
    }
    i += len;
    ++chars;
  }
  return out;
}

struct XlsxExport::State {
  std::unique_ptr<OutputFile> out;
  lxw_workbook* wb = nullptr;
  bool any_sheet = false;
};

XlsxExport::XlsxExport(const std::string& path) : s_(new State) {
  try {
    s_->out = std::make_unique<OutputFile>(path);
    s_->out->release_handle();
    lxw_workbook_options opts{};
    opts.constant_memory = LXW_TRUE;
    s_->wb = workbook_new_opt(s_->out->temp_path().c_str(), &opts);
    if (!s_->wb) throw IoError("Cannot create the workbook " + path);
  } catch (...) {
    delete s_;
    throw;
  }
}

XlsxExport::~XlsxExport() {
  if (s_->wb) {
    // Nothing may reach the target of an export that failed: the writer
    // still closes (and so writes) its file, which is the temporary one.
    workbook_close(s_->wb);
  }
  delete s_;
}

void XlsxExport::add_sheet(const std::optional<std::string>& name, const QueryResult& result,
                           const std::vector<std::size_t>& positions) {
  if (name) {
    lxw_error e = workbook_validate_sheet_name(s_->wb, name->c_str());
    if (e != LXW_NO_ERROR) {
      std::string text = lxw_strerror(e);
      if (e == LXW_ERROR_SHEETNAME_ALREADY_USED) {
        text = "Worksheet name '" + *name + "' has already been used in this workbook.";
      } else if (e == LXW_ERROR_SHEETNAME_START_END_APOSTROPHE) {
        text = "Worksheet name '" + *name + "' cannot start or end with an apostrophe.";
      } else if (name->empty()) {
        text = "Worksheet name '' cannot be blank.";
      }
      throw IoError(text);
    }
  }
  lxw_worksheet* ws = workbook_add_worksheet(s_->wb, name ? name->c_str() : nullptr);
  if (!ws) throw IoError("Cannot add a worksheet to the workbook");
  s_->any_sheet = true;
  auto check = [](lxw_error e) {
    if (e == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) {
      throw IoError("Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
    }
    if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) throw IoError("String exceeds Excel's limit of 32,767 characters.");
    if (e != LXW_NO_ERROR) throw IoError(lxw_strerror(e));
  };
  if (positions.size() > 16384) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), result.columns[positions[i]].c_str(), nullptr));
  }
  lxw_row_t r = 0;
  for_each_row(result.rows, [&](const json::Value& row) {
    if (r >= 1048575) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    ++r;
    if (!row.is_object()) return;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const json::Value& v = cell_at(row, result.columns, positions[i]);
      auto col = static_cast<lxw_col_t>(i);
      if (v.is_null()) continue;
      if (v.is_boolean()) {
        check(worksheet_write_boolean(ws, r, col, v.get<bool>(), nullptr));
      } else if (v.is_number()) {
        check(worksheet_write_number(ws, r, col, v.get<double>(), nullptr));
      } else {
        std::string text = v.is_string() ? v.get<std::string>() : json::write_compact(v);
        if (text.size() > 32767 * 4) check(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
        check(worksheet_write_string(ws, r, col, text.c_str(), nullptr));
      }
    }
  });
}

void XlsxExport::save() {
  lxw_workbook* wb = s_->wb;
  s_->wb = nullptr;
  lxw_error e = workbook_close(wb);
  if (e != LXW_NO_ERROR) throw IoError(std::string("Cannot save the workbook: ") + lxw_strerror(e));
  s_->out->commit();
}

void write_excel_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                        const std::string& path) {
  XlsxExport x(path);
  x.add_sheet(std::nullopt, result, column_indexes_by_name(columns, result.columns));
  x.save();
}

}  // namespace tw::io
