// The writer of the object tree's answer, shared by the drivers.
//
// A large catalog (thousands of tables, tens of thousands of columns) is
// answered as a few megabytes of JSON. Building a `DbObject` per table and a
// `ColumnInfo` per column first, then serialising them, touches that memory
// twice over in fresh pages (on these machines the first touch of a page
// costs more than writing it) and copies every name twice. A driver instead
// hands the writer each object's fields and columns as views of its client's
// row buffer, and the writer appends them as JSON text straight into the
// answer's chunks (text_chunks.hpp), which leave the process as they are.
//
// The text is byte for byte `json::write_compact` of the same records as a
// `std::vector<DbObject>`: every field in declaration order, an absent
// optional as null, an empty column list as `[]` and no list as null.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/text_chunks.hpp"
#include "json/text_pieces.hpp"
#include "models/schema_object.hpp"

namespace tw::db {

using OptView = std::optional<std::string_view>;

//! Writes a list of object-tree records as the JSON array of `DbObject`s.
//! Used by one thread at a time.
class ObjectWriter {
 public:
  ObjectWriter();

  //! Starts the next record with every field up to its columns. Records
  //! follow one another: the one before ends here if it is still open.
  void begin_object(std::string_view name, std::string_view object_type, OptView schema = std::nullopt,
                    OptView catalog = std::nullopt, OptView description = std::nullopt, OptView parent = std::nullopt);
  //! Gives the open record a column list (empty until `column` adds to it);
  //! a record ended without one has none (null).
  void begin_columns();
  //! Appends a column to the open record's list (starting the list when
  //! `begin_columns` did not).
  void column(std::string_view name, std::string_view data_type);
  //! Appends to the open record's list columns whose text `append_column`
  //! wrote, one or several separated by commas (starting the list when
  //! `begin_columns` did not).
  void columns_text(std::string_view columns);
  //! Ends the open record, if any.
  void end_object();

  //! Appends to `out` the text of one column of a list, as `column` writes
  //! it, without a separator.
  static void append_column(std::string& out, std::string_view name, std::string_view data_type);

  //! One whole record.
  void add(const DbObject& o);

  //! Records started so far.
  std::size_t count() const { return count_; }
  //! Drops every record written so far (a listing that starts over).
  void discard();

  //! Ends the array and answers its whole text; the writer is empty
  //! afterwards.
  json::TextPieces finish();

 private:
  // Moves the record buffer into the chunks.
  void flush();

  TextChunks text_;
  std::string record_;  // the open record's text (and those before, up to a flush)
  std::size_t count_ = 0;
  bool open_ = false;     // a record is open
  bool columns_ = false;  // the open record's column list is open
  bool first_column_ = true;
};

//! The records of an object-tree text written by `ObjectWriter`. Throws
//! `json::JsonError` for a text that is not such a list.
std::vector<DbObject> objects_of(const json::TextPieces& text);

}  // namespace tw::db
