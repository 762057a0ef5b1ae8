// The CSV and workbook readers: the dialect, the cell kinds and dates, and
// the files they must refuse without holding them in memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <utility>
#include <thread>

#include "io/csv_reader.hpp"
#include "io/io_error.hpp"
#include "io/workbook.hpp"
#include "io/workbook_readers.hpp"
#include "io_fixture.hpp"

namespace tw::io {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_csv(const std::string& text, char delimiter = ',') {
  test::TempDir dir;
  auto path = dir / "f.csv";
  test::write_text_file(path, text);
  CsvReader reader(path.string(), delimiter);
  Records out;
  std::vector<std::string> rec;
  while (reader.next(rec)) out.push_back(rec);
  return out;
}

std::string csv_error(const std::string& text) {
  try {
    read_csv(text);
  } catch (const IoError& e) {
    return e.what();
  }
  return "no error";
}

TEST(CsvReader, ReadsTheRfc4180DialectAndDropsAByteOrderMark) {
  struct Case {
    std::string text;
    char delimiter;
    Records want;
  } cases[] = {
      {"\xEF\xBB\xBFid,name\n1,a\n", ',', {{"id", "name"}, {"1", "a"}}},
      {"a,b\r\n\"He said \"\"hi\"\"\r\nline 2\",x\r\n", ',', {{"a", "b"}, {"He said \"hi\"\r\nline 2", "x"}}},
      {" a , b \n", ',', {{" a ", " b "}}},
      {"a;b,c\n", ';', {{"a", "b,c"}}},
      {"a\tb\n", '\t', {{"a", "b"}}},
      {"a,\"\"\n,x\n", ',', {{"a", ""}, {"", "x"}}},
      {"no newline at end", ',', {{"no newline at end"}}},
      {"", ',', {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_csv(c.text, c.delimiter), c.want) << c.text;
}

TEST(CsvReader, RefusesRaggedRecordsInvalidUtf8AndOpenQuotes) {
  EXPECT_EQ(csv_error("a,b\n1,2\n1,2,3\n"), "CSV error: record 3 has 3 fields, but the first record has 2");
  EXPECT_EQ(csv_error("a\n\xff\xfe\n"), "CSV error: record 2 is not valid UTF-8");
  EXPECT_EQ(csv_error("a\n\"open\n"),
            "CSV error: record 2: an unterminated quoted field (its closing double quote is missing)");
  // A quote inside a field that is not quoted, and text after a closing
  // quote, are named as what the file holds, not as the parser's setting.
  const std::string stray =
      ": a stray double quote (a field that holds one must be enclosed in double quotes, the quote written twice)";
  EXPECT_EQ(csv_error("a,b\n1,2\n2,x\"y\n"), "CSV error: record 3" + stray);
  EXPECT_EQ(csv_error("a,b\n\"1\"x,2\n"), "CSV error: record 2" + stray);
}

// Counting the records (no field kept) reaches the same verdict as reading
// them: the same count, or the same error text.
TEST(CsvReader, CountingKeepsNoFieldAndRefusesAlike) {
  const std::vector<std::string> files = {
      "a,b\n1,2\n\"x, \"\"y\"\"\",\n,\n",  // quotes, empty fields
      "a,b\n1,2\n1,2,3\n",                 // ragged
      "a,b\n1,2\n3\n",                     // too few fields
      "a\n\xff\xfe\n",                     // not UTF-8
      "a,b\nok,\xc3\n",                    // not UTF-8 in the last field
      "a\n\"open\n",                       // an unterminated quote
      "\xEF\xBB\xBF"
      "a,b\r\n1,2\r\n",  // a byte-order mark, CRLF
  };
  for (const auto& text : files) {
    std::string expected;
    try {
      expected = std::to_string(read_csv(text).size()) + " records";
    } catch (const IoError& e) {
      expected = e.what();
    }
    test::TempDir dir;
    auto path = dir / "f.csv";
    test::write_text_file(path, text);
    std::string got;
    try {
      CsvReader reader(path.string(), ',');
      std::vector<std::string> rec;
      std::size_t n = 0;
      reader.keep_fields(false);
      while (reader.next(rec)) {
        EXPECT_TRUE(rec.empty()) << text;
        ++n;
      }
      got = std::to_string(n) + " records";
    } catch (const IoError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << text;
  }
}

// The verdict of reading the file at `path` with the reader ("N records"
// or the error text) and of counting it with `count_csv_records`.
std::pair<std::string, std::string> read_and_count(const std::string& path, char delimiter) {
  std::string read, counted;
  try {
    CsvReader reader(path, delimiter);
    std::vector<std::string> rec;
    std::size_t n = 0;
    while (reader.next(rec)) ++n;
    read = std::to_string(n) + " records";
  } catch (const IoError& e) {
    read = e.what();
  }
  try {
    counted = std::to_string(count_csv_records(path, delimiter)) + " records";
  } catch (const IoError& e) {
    counted = e.what();
  }
  return {read, counted};
}

// The byte scan that counts a file's records reaches the reader's verdict:
// the same count or the same first error, on hand-picked files (fields
// and bad bytes across the 64 KiB reads) and on many small random ones
// made of the bytes that matter; and it refuses a record past 64 MB.
TEST(CsvReader, CountingByScanAgreesWithReading) {
  const std::string wide(70000, 'w');
  const std::vector<std::string> files = {
      "",
      "\n\r\n",
      "a,b\n1,2\n\"x, \"\"y\"\"\",\n,\n",
      "a,b\n1,2\n1,2,3\n",
      "a\n\xff\xfe\n",
      "a,b\nok,\xc3\n",
      "a\n\"open\n",
      "a\n\"closed\"x\n",
      "a\nun\"quoted\n",
      "\xEF\xBB\xBF"
      "a,b\r\n1,2\r\n",
      "a,b\r1,2\r\r\n3,4",
      "a,b\n1,\"2\"",
      "a,b\n1,",
      "a\n" + wide + "\xc3\xa9" + wide + "\n",            // a long field past the first read, é inside
      "a\n\"" + wide + "\xc3\n" + wide + "\"\n",          // a bad byte in a long quoted field
      std::string(65535, 'x') + "\xc3\xa9\nz\xc3\xa9\n",  // é split by the first read
      std::string(65535, 'x') + "\xc3\xa9,y\n",           // the same, in a ragged record
  };
  test::TempDir dir;
  const std::string path = (dir / "f.csv").string();
  for (const auto& text : files) {
    test::write_text_file(path, text);
    auto [read, counted] = read_and_count(path, ',');
    EXPECT_EQ(counted, read) << text.substr(0, 80);
  }
  // Past the record bound (the reader's refusal is tested with a stream).
  {
    std::ofstream big(path, std::ios::binary | std::ios::trunc);
    const std::string block(64u << 10, 'x');
    big << "a\n";
    for (std::size_t n = 0; n < (64u << 20) + (200u << 10); n += block.size()) big << block;
    big << "\n";
  }
  try {
    count_csv_records(path, ',');
    ADD_FAILURE() << "a record past 64 MB was counted";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "CSV error: record 2 is larger than 64 MB");
  }
  std::mt19937 rng(20261216);
  std::map<std::string, int> verdicts;
  const std::vector<std::string> pieces = {"a",  "b",  ",",    ";",        "\"",   "\"\"",
                                           "\r", "\n", "\r\n", "\xc3\xa9", "\xc3", "\xff"};
  for (int i = 0; i < 600; ++i) {
    std::string text;
    const std::size_t n = rng() % 24;
    for (std::size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    const char delimiter = i % 4 == 0 ? ';' : ',';
    test::write_text_file(path, text);
    auto [read, counted] = read_and_count(path, delimiter);
    ASSERT_EQ(counted, read) << "delimiter " << delimiter << ": " << ::testing::PrintToString(text);
    for (const char* kind : {" records", "stray", "UTF-8", "fields", "unterminated"}) {
      if (read.find(kind) != std::string::npos) ++verdicts[kind];
    }
  }
  // The random files reach every verdict, so each rule was compared.
  EXPECT_EQ(verdicts.size(), 5u) << ::testing::PrintToString(verdicts);
}

// A stream that a writer thread fills with `head` and then with `fill`
// bytes without end (up to 512 MB), until the reading side closes it. The
// count of bytes written tells how far the reader read.
class EndlessStream {
 public:
  EndlessStream(std::string head, char fill) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    read_end_ = ::fdopen(sv[0], "rb");
    writer_ = std::thread([this, fd = sv[1], head = std::move(head), fill] {
      std::string block(64u << 10, fill);
      auto put = [&](const std::string& s) {
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n > 0) written_ += static_cast<std::size_t>(n);
        return n == static_cast<ssize_t>(s.size());
      };
      if (put(head)) {
        while (written_ < (512u << 20) && put(block)) {
        }
      }
      ::close(fd);
    });
  }
  ~EndlessStream() { finish(); }
  //! The read end; the reader that takes it closes it.
  std::FILE* take() { return std::exchange(read_end_, nullptr); }
  //! Blocks until the writer has stopped; the bytes it wrote.
  std::size_t finish() {
    if (read_end_) std::fclose(std::exchange(read_end_, nullptr));
    if (writer_.joinable()) writer_.join();
    return written_;
  }

 private:
  std::FILE* read_end_ = nullptr;
  std::atomic<std::size_t> written_{0};
  std::thread writer_;
};

TEST(CsvReader, AnEndlessFieldIsRefusedOnceItPassesTheBound) {
  // A field that never ends, unquoted or quoted, or a record of endless
  // empty fields (each costs its string's room): the reader must give up
  // just past 64 MB instead of reading the stream (a 2 GiB file) to its end.
  struct Case {
    const char* head;
    char fill;
    bool reads_the_bound;
  } cases[] = {{"id,name\n1,", 'x', true}, {"id,name\n1,\"", 'y', true}, {"id,name\n", ',', false}};
  constexpr std::size_t kBound = 64u << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EndlessStream stream(c.head, c.fill);
    std::string error;
    {
      CsvReader reader(stream.take(), "stream.csv", ',');
      std::vector<std::string> rec;
      try {
        while (reader.next(rec)) {
        }
      } catch (const IoError& e) {
        error = e.what();
      }
      EXPECT_EQ(reader.records(), 1u);
    }
    EXPECT_EQ(error, "CSV error: record 2 is larger than 64 MB");
    const std::size_t written = stream.finish();
    if (c.reads_the_bound) {
      EXPECT_GT(written, kBound);
    }
    EXPECT_LT(written, kBound + (4u << 20)) << "the reader read on past the bound";
  }
}

TEST(CsvReader, ReadsNoFurtherThanTheRecordsAskedFor) {
  // Eleven short records, then an endless field: the eleven are answered
  // without the reader touching more than a read buffer of what follows.
  std::string head = "id,name\n";
  for (int i = 1; i <= 10; ++i) head += std::to_string(i) + ",n\n";
  EndlessStream stream(head + "11,", 'x');
  {
    CsvReader reader(stream.take(), "stream.csv", ',');
    std::vector<std::string> rec;
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(reader.next(rec));
    EXPECT_EQ(rec, (std::vector<std::string>{"10", "n"}));
  }
  EXPECT_LT(stream.finish(), std::size_t{8u << 20});
}

TEST(CsvReader, RefusesMissingFilesFoldersAndOddDelimiters) {
  test::TempDir dir;
  EXPECT_THROW(CsvReader((dir / "none.csv").string(), ','), IoError);
  EXPECT_THROW(CsvReader(dir.path().string(), ','), IoError);
  if (::geteuid() != 0) {
    auto p = dir / "locked.csv";
    test::write_text_file(p, "a\n");
    std::filesystem::permissions(p, std::filesystem::perms::none);
    EXPECT_THROW(CsvReader(p.string(), ','), IoError);
  }
  EXPECT_EQ(csv_delimiter(std::nullopt), ',');
  EXPECT_EQ(csv_delimiter(std::string()), ',');
  EXPECT_EQ(csv_delimiter(std::string(";;")), ';');
  EXPECT_THROW(csv_delimiter(std::string("\xc2\xa7")), IoError);
  EXPECT_THROW(csv_delimiter(std::string("\"")), IoError);
}

TEST(Workbook, XlsxCellsDatesAndSheets) {
  auto wb = open_workbook((test::workbook_fixtures() / "book.xlsx").string(), "xlsx");
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"People", "Sales", "Blank", "Errors"}));
  auto rows = test::sheet_texts(*wb, "People");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "name", "born", "score", "ok"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "Ann", "2024-01-01", "2.5", "true"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2", "O'Brien; DROP", "2024-05-06 12:00:00", "-7", "false"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"3", "multi\nline", "", "0.001", "true"}));
  EXPECT_EQ(test::sheet_texts(*wb, "Blank").size(), 0u);
  EXPECT_EQ(test::sheet_texts(*wb, "Sales").size(), 251u);
  EXPECT_THROW(test::sheet_texts(*wb, "Nope"), IoError);

  // Typed values: an integer stays an integer, a date is text.
  std::vector<Cell> second;
  int n = 0;
  wb->read_rows("People", [&](std::vector<Cell>& row) {
    if (++n == 2) second = row;
    return n < 2;
  });
  EXPECT_EQ(cell_value(second[0], ""), json::Value(1));
  EXPECT_EQ(cell_value(second[2], ""), json::Value("2024-01-01"));
  EXPECT_EQ(cell_value(second[4], ""), json::Value(true));
}

// Each cell of kinds.xlsx as it stood: integers to the last digit of 64
// bits (and past them as their digits), numbers a double holds as doubles
// and those of more digits as their digits, the format's "_xHHHH_" escapes
// as the characters they name in shared, inline and formula strings.
TEST(Workbook, XlsxCellsKeepTheirDigitsAndEscapedCharacters) {
  auto wb = open_workbook((test::workbook_fixtures() / "kinds.xlsx").string(), "xlsx");
  auto integer = [](std::int64_t n) { return Cell{Cell::Integer, n, 0, false, {}}; };
  auto text = [](std::string t) { return Cell{Cell::Text, 0, 0, false, std::move(t)}; };
  auto real = [](double d) { return Cell{Cell::Real, 0, d, false, {}}; };
  const std::map<std::string, Cell> expected = {
      {"int", integer(12)},
      {"int64 max", integer(INT64_MAX)},
      {"int64 min", integer(INT64_MIN)},
      {"past int64", text("12345678901234567890")},
      {"real", real(0.1)},
      {"pi", real(3.14)},
      {"exponent", real(0.0015)},
      {"17 digits", real(0.1 + 0.2)},
      {"printed double", real(1.1)},
      {"past double", text("12345678901234567890.5")},
      {"past double fraction", text("0.12345678901234567891")},
      {"past double exponent", text("1.23456789012345678901E+30")},
      {"shared cr", text("a\r\nb")},
      {"shared literal", text("lit_x0041_")},
      {"shared pair", text("\xF0\x9F\x98\x80 smile")},
      {"inline tab", text("x\ty")},
      {"inline lone", text("_xD83D_ and _x00zz_")},
      {"formula", text("p\rq")},
  };
  std::map<std::string, Cell> got;
  wb->read_rows("S", [&](std::vector<Cell>& row) {
    EXPECT_EQ(row.size(), 2u);
    if (row.size() == 2) got[row[0].text] = row[1];
    return true;
  });
  ASSERT_EQ(got.size(), expected.size());
  // The kind and the text of a cell, readable in a failure.
  auto shown = [](const Cell& c) { return std::to_string(c.kind) + " " + cell_text(c); };
  for (const auto& [name, cell] : expected) {
    EXPECT_EQ(shown(got[name]), shown(cell)) << name;
    EXPECT_EQ(got[name], cell) << name;
  }
  EXPECT_EQ(cell_text(got["int64 max"]), "9223372036854775807");
}

// A number is a double only when the double is the number written; the
// digits of one a double would change are its text.
TEST(Workbook, ANumberKeepsEveryDigitItIsWrittenWith) {
  struct Case {
    const char* written;
    Cell::Kind kind;
  } cases[] = {
      {"0.1", Cell::Real},
      {"3.14", Cell::Real},
      {"-2.50", Cell::Real},
      {"1E3", Cell::Real},
      {"0.000", Cell::Real},
      {"-0.0", Cell::Real},
      {"-0", Cell::Real},  // the workbook writer's negative zero: no integer holds its sign
      {"9007199254740993.0", Cell::Text},
      {"-9.223372036854776E+18", Cell::Real},
      {"2.2250738585072014E-308", Cell::Real},
      {"0.30000000000000004", Cell::Real},
      {"0.10000000000000001", Cell::Real},
      {"0.1000000000000000055511151231257827", Cell::Text},
      {"0.12345678901234567891", Cell::Text},
      {"12345678901234567890.5", Cell::Text},
      {"1.23456789012345678901E+30", Cell::Text},
      {"123456789012345678", Cell::Integer},
      {"123456789012345678901", Cell::Text},
      {"1e400", Cell::Text},
      {"1e99999999999999999999", Cell::Text},
      {"0e99999999999999999999", Cell::Real},
  };
  for (const auto& c : cases) {
    double d = 0;
    const std::string_view text = c.written;
    std::from_chars(text.data(), text.data() + text.size(), d);
    const Cell cell = number_cell(text, d);
    EXPECT_EQ(cell.kind, c.kind) << c.written;
    if (c.kind == Cell::Real) {
      EXPECT_EQ(cell.real, d) << c.written;
      EXPECT_EQ(std::signbit(cell.real), std::signbit(d)) << c.written;
      if (d == 0) {
        EXPECT_EQ(cell_text(cell), std::signbit(d) ? "-0" : "0") << c.written;
      }
    } else if (c.kind == Cell::Text) {
      EXPECT_EQ(cell.text, c.written);
    }
  }
}

// An ods number cell keeps its digits as an xlsx one does, and one past a
// double's range is its digits, not an empty cell.
TEST(Workbook, OdsNumbersKeepTheirDigits) {
  auto wb = open_workbook((test::workbook_fixtures() / "digits.ods").string(), "ods");
  std::vector<Cell> cells;
  wb->read_rows("N", [&](std::vector<Cell>& row) {
    EXPECT_EQ(row.size(), 1u);
    if (!row.empty()) cells.push_back(row[0]);
    return true;
  });
  EXPECT_EQ(cells, (std::vector<Cell>{Cell{Cell::Real, 0, 2.5, false, {}},
                                      Cell{Cell::Text, 0, 0, false, "12345678901234567890.5"},
                                      Cell{Cell::Text, 0, 0, false, "1e400"}}));
}

TEST(Workbook, XlsxTextEscapesAreDecoded) {
  struct Case {
    const char* written;
    const char* text;
  } cases[] = {
      {"plain", "plain"},
      {"_x000D_", "\r"},
      {"a_x000a_b", "a\nb"},
      {"_x005F_x000D_", "_x000D_"},
      {"_x00E9_", "\xC3\xA9"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xDE00_", "_xDE00_"},
      {"_x12_", "_x12_"},
      {"_x0041", "_x0041"},
      {"__x0041_", "_A"},
      {"_x", "_x"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_xlsx_text(c.written), c.text) << c.written;
}

// A cell that names a shared string the workbook lacks is a damaged file,
// not an empty cell.
TEST(Workbook, AMissingSharedStringIsRefusedNamingTheCell) {
  auto wb = open_workbook((test::workbook_fixtures() / "badshared.xlsx").string(), "xlsx");
  try {
    test::sheet_texts(*wb, "S");
    ADD_FAILURE() << "read";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The worksheet S is damaged: cell A2 refers to shared string 7, which the workbook lacks");
  }
}

TEST(Workbook, The1904DateSystemIsHonoured) {
  auto wb = open_workbook((test::workbook_fixtures() / "mac1904.xlsx").string(), "xlsx");
  EXPECT_EQ(test::sheet_texts(*wb, "D"), (std::vector<std::vector<std::string>>{{"day"}, {"2024-01-01"}}));
  EXPECT_EQ(serial_to_iso(45292, false, false), "2024-01-01");
  EXPECT_EQ(serial_to_iso(45292.5, false, false), "2024-01-01 12:00:00");
  EXPECT_EQ(serial_to_iso(43830, true, false), "2024-01-01");
  EXPECT_EQ(serial_to_iso(0.75, false, true), "18:00:00");
  EXPECT_EQ(serial_to_iso(59, false, false), "1900-02-28");
  EXPECT_EQ(serial_to_iso(61, false, false), "1900-03-01");
}

// A fraction of a second is kept to the millisecond, never rounded into
// the next second (or day); whole seconds gain no fraction.
TEST(Workbook, DateCellsKeepTheirMilliseconds) {
  struct Case {
    double serial;
    bool time_only;
    const char* text;
  };
  const std::vector<Case> cases = {
      {45351.0 + (86399.5 / 86400.0), false, "2024-02-29 23:59:59.5"},
      {45292.0 + (45296.123 / 86400.0), false, "2024-01-01 12:34:56.123"},
      {45292.0 + (45296.0 / 86400.0), false, "2024-01-01 12:34:56"},
      {(48615.25 / 86400.0), true, "13:30:15.25"},
      {(86399.999 / 86400.0), true, "23:59:59.999"},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_to_iso(c.serial, false, c.time_only), c.text) << c.serial;
}

TEST(Workbook, XlsFromFreexl) {
  auto wb = open_workbook((test::workbook_fixtures() / "book.xls").string(), "xls");
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"People", "Second"}));
  auto rows = test::sheet_texts(*wb, "People");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][1], "Ann");
  EXPECT_EQ(rows[1][2], "2024-01-01");
  EXPECT_EQ(rows[3][1], "multi\nline");
}

// What freexl hands over for the cells it cannot give as they are, which
// the xls import's note tells the user: like a genuine empty cell, 1, 0 or
// whole-second clock text, so the reader cannot name them.
TEST(Workbook, XlsCellsFreexlCannotGiveAsTheyAre) {
  auto wb = open_workbook((test::workbook_fixtures() / "lossy.xls").string(), "xls");
  EXPECT_EQ(test::sheet_texts(*wb, "L"), (std::vector<std::vector<std::string>>{
                                             {"1"},                    // TRUE
                                             {"0"},                    // FALSE
                                             {"1"},                    // #N/A
                                             {},                       // =2+3.25, cached 5.25
                                             {"2024-01-01 12:34:56"},  // .123 dropped
                                             {"13:30:15"},             // .25 dropped
                                             {"12:00:00"},             // 36 hours
                                         }));
}

// A whole number is an integer cell whichever record holds it (a double
// of 2^53 or past it stays a double: it may not be the number written).
TEST(Workbook, XlsWholeNumbersAreIntegers) {
  auto wb = open_workbook((test::workbook_fixtures() / "numbers.xls").string(), "xls");
  std::vector<Cell> cells;
  wb->read_rows("N", [&](std::vector<Cell>& row) {
    EXPECT_EQ(row.size(), 1u);
    if (!row.empty()) cells.push_back(row[0]);
    return true;
  });
  const std::vector<Cell> expected = {Cell{Cell::Integer, 5551234567, 0, false, {}},
                                      Cell{Cell::Integer, 2, 0, false, {}},
                                      Cell{Cell::Integer, -3, 0, false, {}},
                                      Cell{Cell::Real, 0, 2.5, false, {}},
                                      Cell{Cell::Real, 0, 9007199254740992.0, false, {}},
                                      Cell{Cell::Real, 0, 1e300, false, {}},
                                      Cell{Cell::Integer, 12, 0, false, {}}};
  ASSERT_EQ(cells.size(), expected.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].kind, expected[i].kind) << i << ": " << cell_text(cells[i]);
    EXPECT_EQ(cell_value(cells[i], ""), cell_value(expected[i], "")) << i;
  }
}

TEST(Workbook, DamagedXlsFilesAreRefusedInWords) {
  // Cut short, a text file under the name, and a header whose sector size
  // is out of range: each says what is wrong, never a bare library code.
  const std::string book = test::read_text_file(test::workbook_fixtures() / "book.xls");
  std::string bad_sector = book;
  bad_sector[30] = 0x1F;  // the sector shift of the compound file header
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut.xls", book.substr(0, 1536), "Cannot open the xls workbook: the file is cut short or damaged"},
      {"text.xls", "id,name\n" + std::string(1024, 'x') + "\n",
       "Cannot open the xls workbook: it is not an Excel 97-2003 (.xls) workbook"},
      {"sector.xls", bad_sector, "Cannot open the xls workbook: the file's internal structure is damaged"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_text_file(dir / c.name, c.bytes);
    try {
      open_workbook((dir / c.name).string(), "xls");
      ADD_FAILURE() << "opened";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(Workbook, OdsRepeatsParagraphsAndBlankRunsStayCheap) {
  auto wb = open_workbook((test::workbook_fixtures() / "book.ods").string(), "ods");
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"Sheet A", "Other"}));
  auto rows = test::sheet_texts(*wb, "Sheet A");
  // Header, the twice-repeated row, a million blank rows, then the last row.
  ASSERT_EQ(rows.size(), 1000004u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "note", "flag"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"7", "a  b\nsecond", "true"}));
  EXPECT_EQ(rows[2], rows[1]);
  EXPECT_TRUE(rows[3].empty());
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"2024-01-01 12:30:00", "", "", "", "2.5", "2.5"}));
}

// A time cell comes in as the clock time it shows, not as the duration
// the file writes.
TEST(Workbook, OdsTimesAreClockTexts) {
  auto wb = open_workbook((test::workbook_fixtures() / "times.ods").string(), "ods");
  EXPECT_EQ(test::sheet_texts(*wb, "T"), (std::vector<std::vector<std::string>>{{"12:30:15"}, {"36:00:00.25"}}));
  struct Case {
    const char* written;
    const char* text;
  } cases[] = {
      {"PT00H00M00S", "00:00:00"},
      {"PT1H2M3S", "01:02:03"},
      {"P1DT2H", "26:00:00"},
      {"PT23H59M59.999S", "23:59:59.999"},
      {"-PT1H", "-01:00:00"},
      {"PT10.50S", "00:00:10.5"},
      {"12:00:00", "12:00:00"},
      {"PT1H60M", "PT1H60M"},
      {"P", "P"},
  };
  for (const auto& c : cases) EXPECT_EQ(ods_time_text(c.written), c.text) << c.written;
}

TEST(Workbook, DamagedTruncatedAndBombFilesAreRefused) {
  const auto& dir = test::workbook_fixtures();
  EXPECT_THROW(open_workbook((dir / "truncated.xlsx").string(), "xlsx"), IoError);
  EXPECT_THROW(open_workbook((dir / "book.xls").string(), "xlsx"), IoError);
  EXPECT_THROW(open_workbook((dir / "book.xlsx").string(), "xls"), IoError);
  EXPECT_THROW(open_workbook((dir / "missing.xlsx").string(), "xlsx"), IoError);
  auto bomb = open_workbook((dir / "bomb.xlsx").string(), "xlsx");
  try {
    test::sheet_texts(*bomb, "S");
    ADD_FAILURE() << "the bomb was read";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 256 MB"), std::string::npos) << e.what();
  }
}

TEST(Workbook, ExtensionsAreReadFromTheFileName) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/data.CSV", "csv"}, {"/a/b.c/data", ""}, {"/a/.csv", ""}, {"x.tar.XLSX", "xlsx"}, {"x.", ""}};
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
}

}  // namespace
}  // namespace tw::io
