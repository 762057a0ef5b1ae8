#include "io/export_run.hpp"

#include "db/common/value_kinds.hpp"
#include "io/export_writers.hpp"
#include "io/io_error.hpp"

namespace tw::io {

void check_export_request(const ExportConfig& c) {
  if (c.sourceType == "multi") {
    if (!c.sourceTables) throw IoError("No tables specified for multi-table export");
    return;
  }
  if (c.outputFormat != "csv" && c.outputFormat != "sql" && c.outputFormat != "excel") {
    throw IoError("Unsupported export format: " + c.outputFormat);
  }
  if (c.sourceType == "table" && !c.sourceName) throw IoError("Table name missing");
  if (c.sourceType != "table" && c.sourceType != "current" && !c.query) throw IoError("Query missing");
}

std::string select_all_statement(const DbDriver& driver, const std::optional<std::string>& catalog,
                                 const std::optional<std::string>& schema, const std::string& table) {
  auto dialect = driver.sql_dialect();
  if (!dialect) return "SELECT * FROM " + table;
  return "SELECT * FROM " + dialect->qualified(catalog, schema, table);
}

SqlTableFacts sql_table_facts(const TableDefinition& definition) {
  SqlTableFacts facts;
  for (const auto& c : definition.columns) {
    if (c.generationExpression && !c.isAutoIncrement) facts.computed.push_back(c.name);
    if (c.isAutoIncrement && c.identityGeneration == "ALWAYS") facts.overriding_system_value = true;
    if (c.isAutoIncrement) facts.auto_increment.push_back(c.name);
  }
  return facts;
}

namespace {

// The facts of the exported table; none for a query or a stashed result,
// whose columns the dump cannot tie to a table. A table whose definition
// cannot be read is dumped with every column it answers.
SqlTableFacts facts_of_source(DbDriver& driver, const ExportConfig& c, const OpContext& op) {
  if (c.sourceType != "table" || !c.sourceName || !driver.sql_dialect()) return {};
  try {
    return sql_table_facts(driver.get_table_definition(*c.sourceName, c.catalog, c.schema, op));
  } catch (const DbError&) {
    if (op.cancel.cancelled()) throw;
    return {};
  }
}

}  // namespace

void export_data(DbDriver& driver, const ExportConfig& c, const std::optional<QueryResult>& stashed,
                 const OpContext& op) {
  check_export_request(c);
  // Tables and queries are streamed from the driver's decoder into the
  // writer a row at a time, as typed cells, so memory stays flat whatever
  // the row count; the output appears only once it is complete.
  if (c.sourceType == "multi") {
    XlsxExport book(c.outputPath);
    for (const auto& table : *c.sourceTables) {
      XlsxExport::Sheet sheet = book.sheet(sanitize_sheet_name(table), std::nullopt);
      driver.stream_query(select_all_statement(driver, c.catalog, c.schema, table), table, c.catalog, c.schema, sheet,
                          op);
      sheet.finish();
    }
    book.save();
    return;
  }
  const QueryResult* whole = nullptr;
  if (c.sourceType == "current") {
    if (!stashed) throw IoError("No current result set found to export");
    whole = &*stashed;
  }
  auto read_into = [&](db::RowSink& sink) {
    if (whole) {
      sink.json_rows(*whole);
    } else if (c.sourceType == "table") {
      driver.stream_query(select_all_statement(driver, c.catalog, c.schema, *c.sourceName), *c.sourceName, c.catalog,
                          c.schema, sink, op);
    } else {
      driver.stream_query(*c.query, std::nullopt, c.catalog, c.schema, sink, op);
    }
  };
  if (c.outputFormat == "csv") {
    CsvExportSink sink(c.outputPath, c.columns);
    read_into(sink);
    sink.commit();
  } else if (c.outputFormat == "sql") {
    SqlStyle style = sql_style_for(driver.sql_dialect());
    SqlExportSink sink(c.outputPath, style, style.dialect.identifier(c.sourceName ? *c.sourceName : "exported_table"),
                       facts_of_source(driver, c, op));
    read_into(sink);
    sink.commit();
  } else {
    XlsxExport book(c.outputPath);
    XlsxExport::Sheet sheet = book.sheet(std::nullopt, c.columns);
    read_into(sheet);
    sheet.finish();
    book.save();
  }
}

}  // namespace tw::io
