// The typed cells of documents, for an export: each field as the row's
// JSON shows it, with no JSON text in between where a field is a text, a
// boolean, null or a number.
#pragma once

#include <bson/bson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/common/cell_out.hpp"
#include "db/common/row_sink.hpp"

namespace tw::mongo {

//! Non-blocking. Puts the value `iter` points at into the typed cell `out`
//! as the row's JSON shows it: a text (a view of the document's bytes), a
//! boolean, null or a number (an integer, a finite double) as such, any
//! other value as its JSON text (`append_document_json`'s) as a document.
//! Throws `ConversionError` where `append_document_json` does.
void put_field_cell(db::CellOut& out, const bson_iter_t* iter);

//! Reads documents into the typed rows of an export, each field by the
//! column of its name (the first column of that name), the result's
//! columns being every field name its documents hold. Used by one thread.
class DocumentCells {
 public:
  //! `columns`: the result's columns, in order.
  explicit DocumentCells(const std::vector<std::string>& columns);
  //! Hands `doc` to `sink`: its fields in its order, each with its cell,
  //! and the cells by column (the last field of a name; `Absent` for a
  //! field it lacks). A document that does not convert (corrupt, a text
  //! that is no UTF-8) is logged and handed on as an unreadable row.
  //! Throws what the sink throws.
  void hand_on(const bson_t* doc, db::RowSink& sink);

 private:
  // Reads the fields of `doc` into `members_`; throws `ConversionError`.
  void read(const bson_t* doc);

  // Looked up by the stored bytes of a name, so a field costs no copy of it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> columns_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> column_of_;  // a name's first column
  std::vector<std::size_t> first_;  // each column's first column of its name
  std::vector<db::Cell> cells_;
  std::vector<db::CellRow::Member> members_;
  std::vector<std::string> scratch_;  // each field's own text
};

// The documents of a streamed read, kept as their bytes until the last has
// come and the columns (every field name) are known; far smaller than
// their JSON, and in a few large blocks.
class DocumentStore {
 public:
  //! Keeps a copy of `doc`.
  void add(const bson_t* doc) {
    const std::size_t n = doc->len;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < n) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(n, kBlockBytes));
    }
    blocks_.back().append(reinterpret_cast<const char*>(bson_get_data(doc)), n);
  }
  //! Calls `fn(const bson_t*)` with each document, in order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& block : blocks_) {
      for (std::size_t at = 0; at < block.size();) {
        std::uint32_t len = 0;
        std::memcpy(&len, block.data() + at, sizeof len);  // a document starts with its length
        bson_t doc;
        if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(block.data() + at), len)) return;
        fn(&doc);
        at += len;
      }
    }
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  std::vector<std::string> blocks_;
};

}  // namespace tw::mongo
