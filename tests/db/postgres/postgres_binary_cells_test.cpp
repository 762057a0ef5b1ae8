// PostgreSQL's binary cells (binary_cells.hpp): an export whose columns
// all have a binary form read exactly gets its rows in that form, and must
// write the very files the text format's reading (the grid's answer)
// writes, float digits included.
#include <limits>

#include "db/postgres/binary_cells.hpp"
#include "db/postgres/postgres_fixture.hpp"
#include "io/io_error.hpp"
#include "support/export_pair.hpp"

namespace tw::test {
namespace {

template <class F>
struct FloatText {
  F value;
  const char* text;  //!< the server's own (psql, extra_float_digits = 3)
};

// Each value of `cases` as `append` writes it.
template <class F, std::size_t N>
void expect_texts(const FloatText<F> (&cases)[N], void (*append)(std::string&, F)) {
  for (const auto& c : cases) {
    std::string out;
    append(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

TEST(PostgresBinaryCells, FloatsAreWrittenInTheServersShortestText) {
  const FloatText<double> doubles[] = {
      {1e15, "1e+15"},
      {1e14, "100000000000000"},
      {9.999e14, "999900000000000"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1234567890123456.0, "1.234567890123456e+15"},
      {1.23456789e15, "1.23456789e+15"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {1e-7, "1e-07"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-1.5e-300, "-1.5e-300"},
      {-0.0, "-0"},
      {0.0, "0"},
      {0.1, "0.1"},
      {100, "100"},
      {16777216, "16777216"},
      {1.0 / 7.0, "0.14285714285714285"},
      {-2.5, "-2.5"},
      // The shortest digits lie on a rounding bound (half way to the next
      // value): the server writes one digit more.
      {3.8765431749876544e16, "3.8765431749876544e+16"},
      // … and so do the digits one longer: two more.
      {4.2960344737926896e16, "4.2960344737926896e+16"},
  };
  expect_texts(doubles, postgres::append_float8_text);
  const FloatText<float> floats[] = {
      {1e15f, "1e+15"},
      {1e7f, "1e+07"},
      {1e6f, "1e+06"},
      {123456.f, "123456"},
      {123456789.f, "1.2345679e+08"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {16777216.f, "1.6777216e+07"},
      {0.1f, "0.1"},
      {-0.0f, "-0"},
      {1.2e-38f, "1.2e-38"},
      {49506168.f, "4.9506168e+07"},
      {2.8134402e11f, "2.8134402e+11"},
  };
  expect_texts(floats, postgres::append_float4_text);
}

class PostgresBinaryCellsOnServer : public PostgresTest {};

// Only a statement all of whose columns have such a form is read in it.
TEST_F(PostgresBinaryCellsOnServer, OnlyAStatementOfBinaryFormsIsReadInThem) {
  const struct {
    const char* sql;
    bool binary;
  } cases[] = {
      {"SELECT 1::int2, 2::int4, 3::int8, 1.5::float4, 2.5::float8, true, 'a'::text, 'b'::varchar, 'c'::char(2), "
       "'d'::name",
       true},
      {"SELECT 1::int4, now()", false},
      {"SELECT 1::int4, 1.5::numeric", false},
      {"SELECT 1::int4, '{}'::jsonb", false},
      {"SELECT 1::int4 WHERE false", true},
  };
  for (const auto& c : cases) {
    PGconn* conn = db_->admin().handle();
    PQclear(PQprepare(conn, "", c.sql, 0, nullptr));
    PGresult* described = PQdescribePrepared(conn, "");
    EXPECT_EQ(postgres::reads_binary(described), c.binary) << c.sql;
    PQclear(described);
  }
}

// Where two files first differ, with some of each around it (the files
// are large: the whole of each would bury the difference).
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return {};
  const std::size_t from = i < 80 ? 0 : i - 80;
  return "at byte " + std::to_string(i) + ":\n" + a.substr(from, 160) + "\n----\n" + b.substr(from, 160);
}

// The files of a table's export (`table` quoted by the caller's SQL as
// `quoted`), streamed, and those of the grid's answer of the same SELECT.
std::vector<ExportPair> table_both_ways(DbDriver& driver, const std::string& table, const std::string& quoted,
                                        const TempDir& dir) {
  std::vector<ExportPair> out;
  for (const char* format : {"csv", "sql", "excel"}) {
    ExportConfig cfg;
    cfg.connectionId = "export";
    cfg.sourceName = table;
    cfg.outputFormat = format;
    cfg.sourceType = "table";
    auto content = [&] {
      return cfg.outputFormat == "excel" ? zip_entry(cfg.outputPath, "xl/worksheets/sheet1.xml")
                                         : read_text_file(cfg.outputPath);
    };
    ExportPair pair{format, {}, {}};
    cfg.outputPath = (dir / (std::string("streamed.") + format)).string();
    io::export_data(driver, cfg, std::nullopt, OpContext{});
    pair.streamed = content();
    cfg.sourceType = "current";
    cfg.outputPath = (dir / (std::string("answered.") + format)).string();
    io::export_data(driver, cfg,
                    driver.execute_query("SELECT * FROM " + quoted, std::nullopt, std::nullopt, std::nullopt, {}), {});
    pair.answered = content();
    out.push_back(std::move(pair));
  }
  return out;
}

// Every width of integer at its ends, the floats' edges and thousands of
// values across their exponents, booleans and texts that need quotes, and
// NULL in every column, in a table whose name needs quotes of its own: the
// same bytes in every format as the grid's answer (the text format). A
// table with a column of another type (read as text) and one without rows
// too.
TEST_F(PostgresBinaryCellsOnServer, ATablesExportWritesTheFilesOfTheGridsAnswer) {
  const std::string table = "it's \"odd\") --", quoted = "\"it's \"\"odd\"\") --\"";
  exec("CREATE TABLE " + quoted +
       " (id int8, i2 int2, i4 int4, i8 int8, f4 float4, f8 float8, b bool, t text, v varchar(40), c char(6), n name);"
       "INSERT INTO " +
       quoted +
       " VALUES "
       "(1, -32768, -2147483648, -9223372036854775808, '-0', '-0', true, 'it''s \"q\", a;b' || E'\\n\\t\\\\' || 'é ☃ "
       "😀', '', 'ab', 'name'),"
       "(2, 32767, 2147483647, 9223372036854775807, 'NaN', 'NaN', false, 'x', 'y', 'z', 'n'),"
       "(3, 0, 0, 0, 'Infinity', '-Infinity', NULL, NULL, NULL, NULL, NULL),"
       "(4, NULL, NULL, NULL, '3.4028235e38', '1.7976931348623157e308', NULL, NULL, NULL, NULL, NULL),"
       "(5, NULL, NULL, NULL, '1e-45', '5e-324', NULL, NULL, NULL, NULL, NULL),"
       "(6, NULL, NULL, NULL, '1e6', '1e15', NULL, NULL, NULL, NULL, NULL),"
       "(7, NULL, NULL, NULL, '123456', '100000000000000', NULL, NULL, NULL, NULL, NULL),"
       "(8, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
       "INSERT INTO " +
       quoted +
       " (id, f4, f8) SELECT 100 + i, ((i * 1.2345678) * power(10::float8, (i % 61) - 30))::float4,"
       " (i * 1.2345678901234567) * power(10::float8, (i % 601) - 300) * (CASE WHEN i % 2 = 0 THEN 1 ELSE -1 END)"
       " FROM generate_series(1, 3000) i;"
       "CREATE TABLE mixed (id int4, amount numeric(12, 2), at timestamptz);"
       "INSERT INTO mixed VALUES (1, 12.50, '2024-05-01 12:00:00.5+02'), (2, NULL, NULL);"
       "CREATE TABLE empty (a int4, b text)");
  TempDir dir;
  for (const auto& [name, sql] : {std::pair{table, quoted}, std::pair{std::string("mixed"), std::string("mixed")},
                                  std::pair{std::string("empty"), std::string("empty")}}) {
    for (const auto& pair : table_both_ways(*driver_, name, sql, dir)) {
      EXPECT_EQ(first_difference(pair.streamed, pair.answered), "") << name << " " << pair.format;
      if (name != "empty") {
        EXPECT_NE(pair.streamed.find("2"), std::string::npos) << name << " " << pair.format;
      }
    }
  }
}

// A sink that fails in the middle of a table's COPY stops the export with
// its own failure; the rest is read off, and the pool's connection serves
// the next statement.
TEST_F(PostgresBinaryCellsOnServer, ASinksFailureStopsTheCopyAndLeavesTheConnectionWorking) {
  exec("CREATE TABLE many AS SELECT i::int4 AS i, i::float8 / 3 AS f FROM generate_series(1, 50000) i");
  struct FailingSink : db::RowSink {
    std::size_t rows = 0;
    void columns(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void row(const db::CellRow&) override {
      if (++rows == 100) throw io::IoError("the disk is full");
    }
  } sink;
  try {
    driver_->stream_query("SELECT * FROM many", "many", std::nullopt, std::nullopt, sink, OpContext{});
    ADD_FAILURE() << "the sink's failure was not thrown";
  } catch (const io::IoError& e) {
    EXPECT_EQ(e.message(), "the disk is full");
  }
  EXPECT_EQ(sink.rows, 100u);
  EXPECT_EQ(run("SELECT count(*) AS n FROM many").rows.joined(), R"([{"n":50000}])");
}

}  // namespace
}  // namespace tw::test
