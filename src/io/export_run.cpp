#include "io/export_run.hpp"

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

void export_data(DbDriver& driver, const ExportConfig& c, const std::optional<QueryResult>& stashed,
                 const OpContext& op) {
  check_export_request(c);
  if (c.sourceType == "multi") {
    // Every table is read before the workbook is saved; a failing table
    // leaves no file behind.
    XlsxExport book(c.outputPath);
    for (const auto& table : *c.sourceTables) {
      QueryResult r = driver.execute_query(select_all_statement(driver, c.catalog, c.schema, table), table, c.catalog,
                                           c.schema, op);
      book.add_sheet(sanitize_sheet_name(table), r, column_indexes_by_name(std::nullopt, r.columns));
    }
    book.save();
    return;
  }
  QueryResult result;
  if (c.sourceType == "table") {
    result = driver.execute_query(select_all_statement(driver, c.catalog, c.schema, *c.sourceName), *c.sourceName,
                                  c.catalog, c.schema, op);
  } else if (c.sourceType == "current") {
    if (!stashed) throw IoError("No current result set found to export");
    result = *stashed;
  } else {
    result = driver.execute_query(*c.query, std::nullopt, c.catalog, c.schema, op);
  }
  if (c.outputFormat == "csv") {
    write_csv_export(result, c.columns, c.outputPath);
  } else if (c.outputFormat == "sql") {
    SqlStyle style = sql_style_for(driver.sql_dialect());
    std::string table = style.dialect.identifier(c.sourceName ? *c.sourceName : "exported_table");
    write_sql_export(result, style, table, c.outputPath);
  } else {
    write_excel_export(result, c.columns, c.outputPath);
  }
}

}  // namespace tw::io
