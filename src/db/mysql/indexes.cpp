// `MySqlDriver::get_table_indexes`: the indexes and foreign keys of one
// table, grouped per index and per constraint, in byte order of names.
#include <map>

#include "db/mysql/mysql_driver.hpp"
#include "db/mysql/decode.hpp"

namespace tw::mysql {
namespace {

// One row comes back per column of an index. `index_listing` never reads SEQ_IN_INDEX and appends
// columns as the rows arrive, so this ORDER BY is what keeps a composite index's columns in key
// order.
constexpr const char* kIndexSql =
    "SELECT INDEX_NAME, NON_UNIQUE, SEQ_IN_INDEX, COLUMN_NAME, INDEX_TYPE\n"
    "FROM information_schema.STATISTICS\n"
    "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?\n"
    "ORDER BY INDEX_NAME, SEQ_IN_INDEX";

// KEY_COLUMN_USAGE also lists primary and unique keys; the inner join drops them, as
// REFERENTIAL_CONSTRAINTS holds foreign keys only. The order by ORDINAL_POSITION gives the columns
// of a composite key in sequence.
constexpr const char* kForeignKeySql =
    "SELECT kcu.CONSTRAINT_NAME, kcu.COLUMN_NAME, kcu.ORDINAL_POSITION,\n"
    "kcu.REFERENCED_TABLE_NAME, kcu.REFERENCED_COLUMN_NAME,\n"
    "rc.UPDATE_RULE, rc.DELETE_RULE\n"
    "FROM information_schema.KEY_COLUMN_USAGE kcu\n"
    "JOIN information_schema.REFERENTIAL_CONSTRAINTS rc\n"
    "ON kcu.CONSTRAINT_NAME = rc.CONSTRAINT_NAME\n"
    "AND kcu.TABLE_SCHEMA = rc.CONSTRAINT_SCHEMA\n"
    "AND kcu.TABLE_NAME = rc.TABLE_NAME\n"
    "WHERE kcu.TABLE_SCHEMA = ? AND kcu.TABLE_NAME = ?\n"
    "ORDER BY kcu.CONSTRAINT_NAME, kcu.ORDINAL_POSITION";

// A text column as text (no byte fallback); `fallback` when unreadable.
std::string text_of(const Rows& r, std::size_t row, const char* name, const char* fallback = "") {
  int col = r.find(name);
  if (col < 0) return fallback;
  const ColumnMeta& m = r.columns[static_cast<std::size_t>(col)];
  const auto& c = r.cells[row][static_cast<std::size_t>(col)];
  // NULL, a binary column and invalid UTF-8 all give the fallback, so a caller can't tell them
  // from a missing column.
  if (!c || !m.is_string_type() || m.is_binary() || !is_valid_utf8(*c)) return fallback;
  return *c;
}

}  // namespace

TableIndexes index_listing(const Rows& index_rows, const Rows& fk_rows) {
  std::map<std::string, IndexInfo> indexes;  // std::less<std::string>: byte order
  for (std::size_t i = 0; i < index_rows.size(); ++i) {
    std::string name = text_of(index_rows, i, "INDEX_NAME");
    // An index counts as not unique unless the server's value parses as 0: a missing column, a
    // NULL or a text `std::stol` rejects leaves 1.
    long non_unique = 1;
    int col = index_rows.find("NON_UNIQUE");
    if (col >= 0) {
      const auto& c = index_rows.cells[i][static_cast<std::size_t>(col)];
      if (c) {
        try {
          non_unique = std::stol(*c);
        } catch (const std::exception&) {
          non_unique = 1;
        }
      }
    }
    // Only the first row of a name sets the index's attributes; later rows just add their column.
    // Rows (k, 1, a) and (k, 2, b) make one index k with columns a, b.
    auto [it, inserted] = indexes.try_emplace(name);
    if (inserted) {
      it->second.name = name;
      // The name is tested first because a primary key also has NON_UNIQUE 0 and would otherwise
      // be listed as UNIQUE.
      it->second.indexType = name == "PRIMARY" ? "PRIMARY" : non_unique == 0 ? "UNIQUE" : "INDEX";
      it->second.method = text_of(index_rows, i, "INDEX_TYPE");
    }
    it->second.columns.push_back(text_of(index_rows, i, "COLUMN_NAME"));
  }
  std::map<std::string, ForeignKeyInfo> fks;
  for (std::size_t i = 0; i < fk_rows.size(); ++i) {
    std::string name = text_of(fk_rows, i, "CONSTRAINT_NAME");
    auto [it, inserted] = fks.try_emplace(name);
    if (inserted) {
      it->second.name = name;
      it->second.referencedTable = text_of(fk_rows, i, "REFERENCED_TABLE_NAME");
      it->second.onUpdate = text_of(fk_rows, i, "UPDATE_RULE", "RESTRICT");
      it->second.onDelete = text_of(fk_rows, i, "DELETE_RULE", "RESTRICT");
    }
    it->second.columns.push_back(text_of(fk_rows, i, "COLUMN_NAME"));
    // Both lists grow by one on every row, even when a name is unreadable, so `columns[i]` keeps
    // referring to `referencedColumns[i]`.
    it->second.referencedColumns.push_back(text_of(fk_rows, i, "REFERENCED_COLUMN_NAME"));
  }
  TableIndexes out;
  for (auto& [k, v] : indexes) out.indexes.push_back(std::move(v));
  for (auto& [k, v] : fks) out.foreignKeys.push_back(std::move(v));
  return out;
}

TableIndexes MySqlDriver::get_table_indexes(std::string_view table_name, OptText catalog, OptText schema,
                                            const OpContext& op) {
  // A given catalog wins over a given schema; the driver's own database is used only when neither
  // is set.
  std::string db = catalog ? *catalog : schema ? *schema : database_.value_or("");
  std::vector<Param> p{Param::of_text(db), Param::of_text(std::string(table_name))};
  auto lease = borrow(op);
  Rows idx = lease->query(kIndexSql, p);
  Rows fk = lease->query(kForeignKeySql, p);
  return index_listing(idx, fk);
}

}  // namespace tw::mysql
