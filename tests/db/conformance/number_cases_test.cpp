// A JSON number stored into a text column or an exact decimal one keeps its
// digits, by every path that writes values: a row insert and a cell update
// of the grid, and the import's batches (`insert_rows`) and its stream of
// batches. What is stored is read back on the fixture's own connection as
// the server's text, so no decoding of ours stands between.
#include "db/conformance/conformance.hpp"

namespace tw::test::conformance {
namespace {

struct StoredNumber {
  const char* json;     // the value as the grid or the import hands it on
  const char* text;     // what a text column holds: the number's JSON text
  const char* decimal;  // what a DECIMAL(38,20) column holds; null: out of its range
};

const StoredNumber kStoredNumbers[] = {
    // Its shortest digits are 17; 15 of them read "0.3".
    {"0.30000000000000004", "0.30000000000000004", "0.30000000000000004000"},
    // Both past the 18 digits before the point of the decimal column.
    {"1e21", "1e+21", nullptr},
    {"1.2345678901234568e+25", "1.2345678901234568e+25", nullptr},
    {"1.5e-7", "1.5e-7", "0.00000015000000000000"},
    {"-0.0", "-0.0", "0.00000000000000000000"},
    // An integer past 2^53, which a double would round to ...680.
    {"123456789012345678", "123456789012345678", "123456789012345678.00000000000000000000"},
    {"2.5", "2.5", "2.50000000000000000000"},
};

// The ways values reach a table, each writing rows of its own ids.
enum class Path { InsertRow, UpdateRow, InsertRows, BatchStream };

const char* path_name(Path p) {
  switch (p) {
    case Path::InsertRow:
      return "insert_row";
    case Path::UpdateRow:
      return "update_row";
    case Path::InsertRows:
      return "insert_rows";
    case Path::BatchStream:
      return "open_batch_stream";
  }
  return "";
}

TEST_P(DriverConformance, NumbersStoredAsTextOrDecimalKeepTheirDigits) {
  TW_SKIP_UNLESS_APPLIES(Case::NumberDigits);
  const Dialect& d = dialect();
  const bool has_decimal = d.decimal.has_value();
  backend().setup("CREATE TABLE nd (id " + d.int64 + " PRIMARY KEY, t " + d.text +
                  (has_decimal ? ", d " + *d.decimal : "") + ")");
  const std::size_t n = std::size(kStoredNumbers);
  // The row of value `i` written by path `p`.
  auto id_of = [&](Path p, std::size_t i) { return static_cast<std::int64_t>(static_cast<std::size_t>(p) * 100 + i); };
  // The cells of value `i`: the decimal column only where the value fits.
  auto cells_of = [&](std::size_t i) {
    const StoredNumber& c = kStoredNumbers[i];
    json::Value cells = json::Value::object();
    cells["t"] = json::parse(c.json);
    if (has_decimal) cells["d"] = c.decimal ? json::parse(c.json) : json::Value(nullptr);
    return cells;
  };
  auto batch_of = [&](Path p) {
    db::RowBatch batch;
    batch.columns = {"id", "t"};
    if (has_decimal) batch.columns.push_back("d");
    for (std::size_t i = 0; i < n; ++i) {
      json::Value cells = cells_of(i);
      std::vector<json::Value> row{json::Value(id_of(p, i)), cells["t"]};
      if (has_decimal) row.push_back(cells["d"]);
      batch.add_row(row);
    }
    return batch;
  };

  const Path paths[] = {Path::InsertRow, Path::UpdateRow, Path::InsertRows, Path::BatchStream};
  for (Path p : paths) {
    const char* how = path_name(p);
    switch (p) {
      case Path::InsertRow:
        for (std::size_t i = 0; i < n; ++i) {
          json::Value data = cells_of(i);
          data["id"] = id_of(p, i);
          driver().insert_row("nd", data, std::nullopt, std::nullopt, OpContext{});
        }
        break;
      case Path::UpdateRow:
        for (std::size_t i = 0; i < n; ++i) {
          json::Value key = json::Value::object();
          key["id"] = id_of(p, i);
          driver().insert_row("nd", key, std::nullopt, std::nullopt, OpContext{});
          json::Value cells = cells_of(i);
          for (auto it = cells.begin(); it != cells.end(); ++it) {
            EXPECT_EQ(driver()
                          .update_row("nd", key, it.key(), it.value(), std::nullopt, std::nullopt, OpContext{})
                          .affectedRows,
                      1u)
                << how << " " << kStoredNumbers[i].json;
          }
        }
        break;
      case Path::InsertRows: {
        db::BatchOutcome r = driver().insert_rows("nd", batch_of(p), std::nullopt, std::nullopt, OpContext{});
        EXPECT_EQ(r.inserted, n) << how;
        for (const auto& f : r.failures) ADD_FAILURE() << how << " row " << f.index << ": " << f.message;
        break;
      }
      case Path::BatchStream: {
        db::RowBatch batch = batch_of(p);
        auto stream = driver().open_batch_stream("nd", batch.columns, std::nullopt, std::nullopt, OpContext{});
        std::vector<db::BatchOutcome> settled = stream->add(batch);
        for (auto& o : stream->finish()) settled.push_back(std::move(o));
        ASSERT_EQ(settled.size(), 1u) << how;
        EXPECT_EQ(settled[0].inserted, n) << how;
        for (const auto& f : settled[0].failures) ADD_FAILURE() << how << " row " << f.index << ": " << f.message;
        break;
      }
    }
    const std::string range = " FROM nd WHERE id >= " + std::to_string(id_of(p, 0)) + " AND id < " +
                              std::to_string(id_of(p, n)) + " ORDER BY id";
    const auto texts = backend().texts("SELECT " + d.as_text("t") + range);
    ASSERT_EQ(texts.size(), n) << how;
    const auto decimals = has_decimal ? backend().texts("SELECT " + d.as_text("d") + range) : texts;
    ASSERT_EQ(decimals.size(), n) << how;
    for (std::size_t i = 0; i < n; ++i) {
      const StoredNumber& c = kStoredNumbers[i];
      EXPECT_EQ(texts[i].value_or("NULL"), c.text) << how << " " << c.json << " into " << d.text;
      if (has_decimal && c.decimal) {
        EXPECT_EQ(decimals[i].value_or("NULL"), c.decimal) << how << " " << c.json << " into " << *d.decimal;
      }
    }
  }
}

}  // namespace
}  // namespace tw::test::conformance
