// The export: rows of a table, several tables, a stashed result or a
// query, written to a CSV, SQL or xlsx file.
#pragma once

#include <optional>
#include <string>

#include "db/driver.hpp"
#include "io/export_writers.hpp"
#include "models/export.hpp"
#include "models/query_result.hpp"

namespace tw::io {

//! Throws `IoError` for a request that must not run: an unknown
//! `outputFormat` ("Unsupported export format: …"; a "multi" export always
//! writes xlsx and takes any), or a source without what it reads ("Table
//! name missing", "No tables specified for multi-table export", "Query
//! missing").
void check_export_request(const ExportConfig& config);

//! The statement that reads every row of `table`: the name quoted and
//! qualified by `catalog` and `schema` in the driver's dialect; for a
//! driver without SQL, the plain text its own reader takes.
std::string select_all_statement(const DbDriver& driver, const std::optional<std::string>& catalog,
                                 const std::optional<std::string>& schema, const std::string& table);

//! What an SQL dump of the table `definition` describes must know: its
//! generated columns, which take no values, and whether an identity
//! column takes them only when the INSERT overrides it.
SqlTableFacts sql_table_facts(const TableDefinition& definition);

//! Blocking. Runs the export on `driver`; `stashed` is the result of the
//! "current" source (none: "No current result set found to export"), whose
//! SQL is written by its cells' kinds where it tells them (`valueKinds`).
//! A table, several tables or a query are read with `stream_query` and
//! written row by row, as typed cells, so memory stays flat whatever the
//! row count.
//! Throws `IoError` or `DbError`. The output file appears complete or not
//! at all.
void export_data(DbDriver& driver, const ExportConfig& config, const std::optional<QueryResult>& stashed,
                 const OpContext& op);

}  // namespace tw::io
