// The files an export writes from a statement streamed as typed cells and
// from the grid's answer of the same statement (the result on show,
// stashed), which must be the same bytes.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

#include "db/driver.hpp"
#include "io/export_run.hpp"
#include "support/test_support.hpp"

namespace tw::test {

//! The bytes of the entry `name` of the zip file `path` (or a text saying
//! why there are none).
inline std::string zip_entry(const std::string& path, const char* name) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) return "cannot open " + path;
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  } else {
    out = std::string("no entry ") + name;
  }
  zip_close(z);
  return out;
}

//! One format's two files, as compared: a workbook's sheet, another file whole.
struct ExportPair {
  std::string format;
  std::string streamed;
  std::string answered;
};

//! Blocking. Exports `query` to each format into `dir`, once streamed from
//! the driver and once from its answer (`execute_query`), both with the
//! table name `table`. Throws what the export throws.
inline std::vector<ExportPair> export_both_ways(DbDriver& driver, const std::string& query, const std::string& table,
                                                const TempDir& dir) {
  std::vector<ExportPair> out;
  ExportConfig cfg;
  cfg.connectionId = "export";
  cfg.sourceName = table;
  cfg.query = query;
  auto content = [](const ExportConfig& c) {
    return c.outputFormat == "excel" ? zip_entry(c.outputPath, "xl/worksheets/sheet1.xml")
                                     : read_text_file(c.outputPath);
  };
  for (const char* format : {"csv", "sql", "excel"}) {
    ExportPair pair{format, {}, {}};
    cfg.outputFormat = format;
    cfg.sourceType = "query";
    cfg.outputPath = (dir / (std::string("streamed.") + format)).string();
    io::export_data(driver, cfg, std::nullopt, OpContext{});
    pair.streamed = content(cfg);
    cfg.sourceType = "current";
    cfg.outputPath = (dir / (std::string("answered.") + format)).string();
    io::export_data(driver, cfg, driver.execute_query(query, std::nullopt, std::nullopt, std::nullopt, OpContext{}),
                    OpContext{});
    pair.answered = content(cfg);
    out.push_back(std::move(pair));
  }
  return out;
}

}  // namespace tw::test
