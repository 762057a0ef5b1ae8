// The export file writers: CSV, SQL INSERT statements, and xlsx
// workbooks (libxlsxwriter in constant-memory mode, which writes each row
// out as it comes instead of keeping the sheet; it is loaded with the
// Excel module, xlsx_writer.hpp, on the first workbook written).
//
// Every writer takes the typed cells of a streamed result (a `RowSink`:
// each cell as its driver's decoder read it, no JSON in between) and the
// JSON rows of a stashed one (`json_rows`), whose cells it reads into the same
// typed cells, so both sources are written by the same rules. Every writer
// writes to a temporary file beside the target and renames it over the
// target only when the file is complete (`OutputFile`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/dialect.hpp"
#include "db/common/row_sink.hpp"
#include "io/output_file.hpp"
#include "json/json.hpp"
#include "models/query_result.hpp"

namespace tw::io {

//! The bytes a writer gathers before it hands them to its file.
inline constexpr std::size_t kExportFlushBytes = 1u << 16;

//! Calls `fn` with each top-level element of the compact JSON array
//! `rows`, parsed one at a time (the whole array is never parsed at
//! once). Throws `IoError` for a text that is not such an array.
void for_each_row(const json::RawJsonArray& rows, const std::function<void(const json::Value&)>& fn);

//! One member value of a row object, as its JSON text (a stashed result).
struct CellText {
  enum Kind { Absent, Null, Boolean, Number, String, Structure };
  Kind kind = Absent;
  //! The value's JSON text (a string with its quotes and escapes).
  std::string_view raw;

  //! A boolean's value.
  bool is_true() const { return raw == "true"; }
  //! The content of a string (its escapes undone in `scratch` when it has
  //! any); the raw text of any other kind.
  std::string_view text(std::string& scratch) const;
};

//! Reads the rows of a result's JSON text (`QueryResult::rows`) one at a
//! time without building a `json::Value`: each row object's members are
//! matched to the result's columns by name, so a writer reads a row's
//! cells by column position. Used by one thread.
class RowCells {
 public:
  explicit RowCells(const std::vector<std::string>& columns);

  //! Calls `fn()` after each element of `rows` has been read: for an
  //! object, `cell(i)` then gives its members by column and `members()`
  //! all of them in the row's order; any other element reads as an object
  //! without members and `is_object()` is false. Throws `IoError` for a
  //! text that is not a JSON array.
  template <class Fn>
  void for_each(const json::RawJsonArray& rows, Fn&& fn) {
    const std::string text = rows.joined();
    std::size_t i = open_array(text);
    while (next(text, i)) fn();
  }

  bool is_object() const { return object_; }
  //! The member of column `column` (the last of that name), or Absent.
  const CellText& cell(std::size_t column) const { return cells_[same_[column]]; }
  //! Every member of the current row, in its order: its key's JSON text
  //! (with quotes) and its value.
  const std::vector<std::pair<std::string_view, CellText>>& members() const { return members_; }
  //! The column position named by a member's key text, or none.
  std::optional<std::size_t> column_of(std::string_view key_json) const;

 private:
  std::size_t open_array(std::string_view text) const;
  bool next(std::string_view text, std::size_t& i);

  std::vector<std::string> quoted_;  // each column's name as a JSON string
  std::vector<std::size_t> same_;    // the first column of the same name
  std::vector<CellText> cells_;
  std::vector<std::pair<std::string_view, CellText>> members_;
  bool object_ = false;
  std::string scratch_;
};

//! The typed cell of the JSON value `v` (`Absent` stays absent): a
//! string's content has its escapes undone in `scratch` when it has any,
//! a number keeps its JSON text, an array or object is its JSON text.
db::Cell cell_of(const CellText& v, std::string& scratch);

//! The positions in `columns` of the `requested` names, in request order;
//! a name no column has is dropped, a name asked twice gives its position
//! twice. All positions when `requested` is none.
std::vector<std::size_t> column_indexes_by_name(const std::optional<std::vector<std::string>>& requested,
                                                const std::vector<std::string>& columns);

//! The positions as `column_indexes_by_name` gives them, for an export:
//! throws `IoError` naming every `requested` name that no column has, so
//! an export never leaves out a column it was asked for without a word.
std::vector<std::size_t> export_positions(const std::optional<std::vector<std::string>>& requested,
                                          const std::vector<std::string>& columns);

//! How SQL text is written for the connection an export reads from.
struct SqlStyle {
  db::Dialect dialect;
};

//! The SQL style of a connection: its driver's dialect, else standard SQL
//! (double-quoted names, quotes doubled, X'..' bytes, TRUE/FALSE).
SqlStyle sql_style_for(const std::optional<db::Dialect>& dialect);

//! A string literal in `style` (`Dialect::string_literal`).
std::string sql_string_literal(const SqlStyle& style, std::string_view text);

//! True for a column type name that holds bytes (BLOB, BINARY, VARBINARY,
//! BYTEA, IMAGE, GEOMETRY …), whose "0x…" cells are written as byte literals.
bool is_binary_type(std::string_view type);

//! The CSV field of a cell (before quoting).
std::string csv_field(const json::Value& v);
//! Appends one CSV record: fields quoted when they hold a comma, quote,
//! CR or LF; a record of no characters as "" (so it is not a blank line).
void append_csv_record(std::string& out, const std::vector<std::string>& fields);

//! A sink that also takes the JSON rows of a stashed result, read into
//! typed cells by column (the last member of a column's name; a missing
//! one is `Absent`) and handed to its own `columns` and `row`.
class JsonRowsSink : public db::RowSink {
 public:
  //! Rows of a JSON result, as `row` takes them: the first call gives the
  //! columns, a row that is no object is an `unreadable_row`. Throws
  //! `IoError` for a text that is not a JSON array of rows, or what
  //! `columns` and `row` throw.
  void json_rows(const QueryResult& part) override;

 protected:
  std::optional<RowCells> json_;  // the JSON rows' reader, once rows came

 private:
  std::vector<db::Cell> json_cells_;
  std::vector<std::string> json_texts_;  // each cell's text with its escapes undone
};

//! The CSV export written row by row: the header from the columns, then
//! each row at the `requested` columns (none: all).
class CsvExportSink : public JsonRowsSink {
 public:
  //! Blocking. Creates the temporary output beside `path`; throws `IoError`.
  CsvExportSink(const std::string& path, std::optional<std::vector<std::string>> requested);
  //! Throws `IoError` naming a requested column the result does not have.
  void columns(const std::vector<std::string>& names, const std::vector<std::string>& types) override;
  //! Throws `IoError` when the file cannot be written.
  void row(const db::CellRow& row) override;
  //! Blocking. Writes what is left (the header alone when no row came, an
  //! empty record when not even the columns did) and moves the file into
  //! place; throws `IoError`.
  void commit();

 private:
  OutputFile out_;
  std::optional<std::vector<std::string>> requested_;
  std::vector<std::size_t> positions_;
  bool started_ = false;  // the header is written
  std::string buf_;
};

//! What an SQL dump must know of its table beyond the rows.
struct SqlTableFacts {
  //! Columns whose values the server computes (generated columns), which
  //! take none: left out of every INSERT.
  std::vector<std::string> computed;
  //! A column takes values only with OVERRIDING SYSTEM VALUE (GENERATED
  //! ALWAYS AS IDENTITY), so every INSERT says it and keeps the numbers.
  bool overriding_system_value = false;
  //! Columns the server numbers itself (AUTO_INCREMENT): a script of them
  //! takes the dialect's settings when its `script_settings_for` names
  //! AUTO_INCREMENT, as a 0 there would otherwise be numbered anew.
  std::vector<std::string> auto_increment{};
};

//! The SQL export written row by row: one INSERT per row into `table`
//! (already quoted and qualified), naming the row's own members but the
//! computed columns of `facts`. A value is written by its kind where the
//! driver tells it (`db::ValueKind`), else by its cell's kind and its
//! column's type. Before the first row come the dialect's script settings
//! when a column's type needs them, after the last their undoing; a
//! result without rows writes an empty file.
class SqlExportSink : public JsonRowsSink {
 public:
  //! Blocking. Creates the temporary output beside `path`; throws `IoError`.
  SqlExportSink(const std::string& path, SqlStyle style, std::string table, SqlTableFacts facts = {});
  void columns(const std::vector<std::string>& names, const std::vector<std::string>& types) override;
  void row(const db::CellRow& row) override;
  //! Each row object's own members in its order, a member that names no
  //! column too.
  void json_rows(const QueryResult& part) override;
  //! Blocking. Moves the complete file into place; throws `IoError`.
  void commit();

 private:
  //! One value of an INSERT: its quoted column name and its cell.
  struct Member {
    std::string_view name;
    std::optional<std::size_t> column;
    db::Cell cell;
  };
  void write_insert(std::span<const Member> members);
  void append_value(const db::Cell& v, std::optional<std::size_t> column);
  void append_text(std::string_view text);

  OutputFile out_;
  SqlStyle style_;
  std::string table_;
  SqlTableFacts facts_;
  std::vector<Member> members_;            // the current row's
  std::vector<std::string> json_scratch_;  // the texts of a JSON row's members
  std::vector<std::string> json_names_;    // a JSON row's names of no column, quoted
  std::vector<std::string> names_;         // each column's name quoted by the dialect
  std::vector<bool> binary_;               // per column: its cells hold bytes as "0x…"
  std::vector<bool> timestamp_;            // per column: a TIMESTAMP whose cells end in the dialect's offset
  std::vector<bool> computed_;             // per column: left out
  std::string_view settings_;              // the script settings the columns need (none: empty)
  bool started_ = false;                   // a row is written, after the settings
  std::string buf_;
  std::string scratch_;
};

//! Blocking. Writes the CSV export of `result` to `path`. Throws `IoError`.
void write_csv_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                      const std::string& path);

//! Blocking. Writes one INSERT per row object into `table` (already
//! quoted and qualified) to `path`. Throws `IoError`.
void write_sql_export(const QueryResult& result, const SqlStyle& style, const std::string& table,
                      const std::string& path);

//! The worksheet name of a table: its first 31 characters with
//! * / : ? [ \ ] replaced by "_".
std::string sanitize_sheet_name(std::string_view name);

//! An xlsx workbook being written (constant memory). Move-only.
class XlsxExport {
 public:
  //! Blocking (the first workbook loads the Excel module). Starts the
  //! workbook for `path`; throws `IoError`, whose text names the module's
  //! file when it cannot be loaded.
  explicit XlsxExport(const std::string& path);
  ~XlsxExport();
  XlsxExport(const XlsxExport&) = delete;
  XlsxExport& operator=(const XlsxExport&) = delete;

  //! Adds a worksheet (`name` none: the default "Sheet1") filled with the
  //! header and rows of `result` at `positions`. Throws `IoError` with the
  //! workbook writer's text.
  void add_sheet(const std::optional<std::string>& name, const QueryResult& result,
                 const std::vector<std::size_t>& positions);
  //! Blocking. Saves and moves the file into place; throws `IoError`.
  void save();

  //! One worksheet filled row by row. Created by `sheet`; the workbook
  //! must outlive it, and one sheet is filled at a time.
  class Sheet : public JsonRowsSink {
   public:
    //! Adds the worksheet (named as for `add_sheet`) with the header at
    //! the `requested` columns (none: all). Throws `IoError`.
    void columns(const std::vector<std::string>& names, const std::vector<std::string>& types) override;
    //! Writes the next sheet row. Throws `IoError`.
    void row(const db::CellRow& row) override;
    //! Leaves the next sheet row empty. Throws `IoError` past the last one.
    void unreadable_row() override;
    //! Adds the worksheet, empty, when no columns came. Throws `IoError`.
    void finish();

   private:
    friend class XlsxExport;
    Sheet(XlsxExport& book, std::optional<std::string> name, std::optional<std::vector<std::string>> requested);
    void start(const std::vector<std::string>& columns, bool from_source);
    void next_row();
    XlsxExport& book_;
    std::optional<std::string> name_;
    std::optional<std::vector<std::string>> requested_;
    std::vector<std::size_t> positions_;
    void* ws_ = nullptr;  // the lxw_worksheet being filled
    std::uint32_t row_ = 0;
  };
  //! A sheet to stream into.
  Sheet sheet(std::optional<std::string> name, std::optional<std::vector<std::string>> requested);

 private:
  void* add_worksheet(const std::optional<std::string>& name);
  struct State;
  State* s_;
};

//! Blocking. `XlsxExport` with one sheet "Sheet1".
void write_excel_export(const QueryResult& result, const std::optional<std::vector<std::string>>& columns,
                        const std::string& path);

}  // namespace tw::io
