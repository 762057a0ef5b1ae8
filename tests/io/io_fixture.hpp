// Shared pieces of the import and export tests: the workbook fixtures
// (generated once per run by /usr/bin/python3 from make_fixtures.py) and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/workbook.hpp"
#include "support/test_support.hpp"

namespace tw::test {

//! The folder holding book.xlsx, book.xls, book.ods, mac1904.xlsx,
//! truncated.xlsx and bomb.xlsx; made on first use, removed at exit.
inline const std::filesystem::path& workbook_fixtures() {
  static TempDir dir;
  static bool made = [] {
    auto r = run_process({"/usr/bin/python3", TARNWICK_SOURCE_DIR "/tests/io/make_fixtures.py", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0;
  }();
  (void)made;
  return dir.path();
}

//! Every row of `sheet`, as display texts.
inline std::vector<std::vector<std::string>> sheet_texts(io::Workbook& wb, const std::string& sheet) {
  std::vector<std::vector<std::string>> out;
  wb.read_rows(sheet, [&](std::vector<io::Cell>& row) {
    std::vector<std::string> texts;
    for (const auto& c : row) texts.push_back(io::cell_text(c));
    out.push_back(std::move(texts));
    return true;
  });
  return out;
}

}  // namespace tw::test
