// The object-tree writer; see object_writer.hpp.
#include "db/common/object_writer.hpp"

#include "json/json.hpp"

namespace tw::db {
namespace {

// A record buffer grows to about this before it goes into the chunks: a few
// hundred records per copy, in a buffer that stays in the cache.
constexpr std::size_t kFlushBytes = 32u << 10;

// Keeps absent and empty apart: no value becomes null, an empty view becomes "".
void append_optional(std::string& out, const OptView& v) {
  if (v) {
    json::append_quoted(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace

ObjectWriter::ObjectWriter() {
  // The slack above the flush threshold lets a record begun just below it usually finish without
  // reallocating the buffer.
  record_.reserve(kFlushBytes + 4096);
  record_ += '[';
}

void ObjectWriter::begin_object(std::string_view name, std::string_view object_type, OptView schema, OptView catalog,
                                OptView description, OptView parent) {
  end_object();
  // Size is checked only after the previous record is closed and before the next begins, so a
  // record is added whole to the buffer unless columns_text flushes midway.
  if (record_.size() >= kFlushBytes) flush();
  record_ += count_ == 0 ? "{\"name\":" : ",{\"name\":";
  json::append_quoted(record_, name);
  record_ += ",\"objectType\":";
  json::append_quoted(record_, object_type);
  record_ += ",\"schema\":";
  append_optional(record_, schema);
  record_ += ",\"catalog\":";
  append_optional(record_, catalog);
  record_ += ",\"description\":";
  append_optional(record_, description);
  record_ += ",\"parent\":";
  append_optional(record_, parent);
  // The value is left unwritten: begin_columns supplies the opening bracket, or end_object writes
  // null if no list was started. count_ is raised only now because the comma choice above needs
  // the number of earlier records.
  record_ += ",\"columns\":";
  ++count_;
  open_ = true;
  columns_ = false;
}

void ObjectWriter::begin_columns() {
  // Returning early when a list is already open lets column and columns_text call this each time
  // without writing a second bracket.
  if (!open_ || columns_) return;
  record_ += '[';
  columns_ = true;
  first_column_ = true;
}

void ObjectWriter::column(std::string_view name, std::string_view data_type) {
  begin_columns();
  if (!first_column_) record_ += ',';
  append_column(record_, name, data_type);
  first_column_ = false;
}

void ObjectWriter::columns_text(std::string_view columns) {
  begin_columns();
  if (!first_column_) record_ += ',';
  // A long run goes to the chunks at once rather than through the record
  // buffer.
  if (columns.size() >= kFlushBytes) {
    // The buffer holds the start of this record, so it must reach the chunks before the columns
    // do, or the JSON would come out of order.
    flush();
    text_.append(columns);
  } else {
    record_ += columns;
  }
  first_column_ = false;
}

void ObjectWriter::append_column(std::string& out, std::string_view name, std::string_view data_type) {
  out += "{\"name\":";
  json::append_quoted(out, name);
  out += ",\"dataType\":";
  json::append_quoted(out, data_type);
  out += '}';
}

void ObjectWriter::end_object() {
  if (!open_) return;
  // Closes the list and the record, or writes null for a record that never started a list.
  record_ += columns_ ? "]}" : "null}";
  open_ = false;
  columns_ = false;
}

void ObjectWriter::add(const DbObject& o) {
  auto view = [](const std::optional<std::string>& s) { return s ? OptView(*s) : OptView(); };
  begin_object(o.name, o.objectType, view(o.schema), view(o.catalog), view(o.description), view(o.parent));
  // A present but empty vector still opens the list, so it is written as [] and not as null.
  if (o.columns) {
    begin_columns();
    for (const auto& c : *o.columns) column(c.name, c.dataType);
  }
  end_object();
}

void ObjectWriter::discard() {
  (void)text_.take();
  // The array's opening bracket is written only by the constructor and by the resets here and in
  // finish, so emptying the buffer without it would break the next text.
  record_.assign(1, '[');
  count_ = 0;
  open_ = false;
  columns_ = false;
}

void ObjectWriter::flush() {
  text_.append(record_);
  record_.clear();
}

json::TextPieces ObjectWriter::finish() {
  // The last record must be closed before the array's bracket goes in. With no records the text is
  // just [].
  end_object();
  record_ += ']';
  flush();
  json::TextPieces out = text_.take();
  record_.assign(1, '[');
  count_ = 0;
  return out;
}

std::vector<DbObject> objects_of(const json::TextPieces& text) {
  // A single piece is parsed in place, which avoids building the joined copy; any other number of
  // pieces is joined first.
  if (text.pieces().size() == 1) return json::read_text<std::vector<DbObject>>(text.pieces().front());
  return json::read_text<std::vector<DbObject>>(text.joined());
}

}  // namespace tw::db
