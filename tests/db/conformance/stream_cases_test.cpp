// The export's read of a statement (`stream_query`) never hands over part
// of a result as the whole: a text that answers a second result set is
// refused before the file is written, statements without rows around the
// one result still export, and a stream that a cancel cut short (or that
// was cancelled while it handed on its last rows) fails as cancelled.
#include "db/conformance/conformance.hpp"
#include "io/export_run.hpp"
#include "support/row_log.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

// The export of `query` into the CSV file `out`.
ExportConfig query_export(const std::string& query, const std::filesystem::path& out) {
  ExportConfig cfg;
  cfg.connectionId = "conformance";
  cfg.sourceType = "query";
  cfg.query = query;
  cfg.outputFormat = "csv";
  cfg.outputPath = out.string();
  return cfg;
}

TEST_P(DriverConformance, ExportOfTwoResultSetsIsRefusedAndLeavesTheFile) {
  TW_SKIP_UNLESS_APPLIES(Case::SecondResultSet);
  const ResultSetTexts& texts = dialect().result_sets;
  ASSERT_FALSE(texts.two_sets.empty());
  if (!texts.setup.empty()) backend().setup(texts.setup);
  TempDir dir;
  const auto out = dir / "out.csv";
  for (const auto& text : texts.two_sets) {
    write_text_file(out, "kept\n");
    try {
      io::export_data(driver(), query_export(text, out), std::nullopt, OpContext{});
      ADD_FAILURE() << text << ": exported " << read_text_file(out);
    } catch (const DbError& e) {
      EXPECT_EQ(e.message(), texts.refusal) << text;
    }
    EXPECT_EQ(read_text_file(out), "kept\n") << text;
    // The connection is in step again: nothing of the refused text is left
    // to read in front of the next statement.
    EXPECT_EQ(rows("SELECT 1 AS one").dump(), R"([{"one":1}])") << text;
  }
  for (const auto& text : texts.one_set) {
    write_text_file(out, "kept\n");
    try {
      io::export_data(driver(), query_export(text, out), std::nullopt, OpContext{});
    } catch (const DbError& e) {
      ADD_FAILURE() << text << ": " << e.message();
    }
    EXPECT_EQ(read_text_file(out), "a\n1\n") << text;
  }
}

// Cancels its token while it takes the first row, as a user's cancel that
// arrives while the export writes.
class CancellingSink : public RowLog {
 public:
  CancellingSink() {
    keep = false;
    on_row = [this](std::size_t) { token.cancel(); };
  }
  CancelToken token;
};

TEST_P(DriverConformance, CancelledStreamFailsAsCancelled) {
  TW_SKIP_UNLESS_APPLIES(Case::StreamCancel);
  struct CancelCase {
    std::size_t rows;
    const char* when;
  };
  const CancelCase cases[] = {
      // The first of many rows (past the drivers' looks at the cancel flag):
      // rows are still to come from the server.
      {8193, "rows still to come"},
      // A few rows, all of them read by the time the first is handed on.
      {3, "the last rows"},
  };
  for (const auto& c : cases) {
    CancellingSink sink;
    try {
      driver().stream_query(dialect().numbered_rows(c.rows), std::nullopt, std::nullopt, std::nullopt, sink,
                            OpContext(sink.token));
      ADD_FAILURE() << c.when << ": streamed " << sink.rows << " rows as the whole result";
    } catch (const DbError& e) {
      EXPECT_EQ(e.message(), "Query cancelled by user") << c.when;
    }
    EXPECT_GT(sink.rows, 0u) << c.when;
    EXPECT_LE(sink.rows, c.rows) << c.when;
    EXPECT_EQ(rows("SELECT 1 AS one").dump(), R"([{"one":1}])") << c.when;
  }
}

}  // namespace
}  // namespace tw::test::conformance
