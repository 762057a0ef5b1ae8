// Record mappings read from a parsed value and from JSON text: the object
// and array forms, absent, null and repeated keys, aliases, value ranges,
// enumerations, and where a failed read of text stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/connection.hpp"
#include "models/history.hpp"
#include "models/query_result.hpp"
#include "models/schema_object.hpp"

namespace tw {
namespace {

// Reads straight from text, so the message ends with the line and column where reading stopped.
// Its partner value_error goes through a parsed value, which has no places to report. Many tests
// run both because the two routes differ in more than that suffix.
template <class T>
std::string text_error(std::string_view text) {
  try {
    json::read_text<T>(text);
  } catch (const json::JsonError& e) {
    return e.message();
  }
  return "(no error)";
}

template <class T>
std::string value_error(std::string_view text) {
  // The parse stands outside the try, so the text given here must be well-formed JSON; only faults
  // of the record mapping come back as a message.
  const json::Value v = json::Value::parse(text);
  try {
    json::read_value<T>(v);
  } catch (const json::JsonError& e) {
    return e.message();
  }
  return "(no error)";
}

// A connection object with `extra` spliced in after `"user":"u"`.
std::string conn(std::string_view port = "1", std::string_view extra = "") {
  // The port is inserted as raw JSON, so a caller can pass null, a quoted string or an array. The
  // text before it is 57 bytes long, which is the base for the columns expected in the port tests:
  // 70000 ends at 57 + 5 = 62.
  return std::string(R"({"id":"a","name":"b","dbType":"sqlite","host":"h","port":)") + std::string(port) +
         R"(,"user":"u")" + std::string(extra) + "}";
}

// Closes the unknown-variant messages of DbType. A new kind of database changes this list and the
// tests that build on it.
const char* const kVariants = "expected one of `mySQL`, `postgreSQL`, `sqlServer`, `sqlite`, `oracle`, `mongoDB`";

TEST(RecordTest, ObjectFormSkipsUnknownKeysAndMatchesCase) {
  const auto plain = json::read_text<ConnectionConfig>(conn());
  // The extra key holds nested arrays and an object, so the skip has to find the true end of the
  // value before the closing brace can be seen.
  EXPECT_EQ(json::read_text<ConnectionConfig>(conn("1", R"(,"theme":{"deep":[1,[2,{"x":null}]]})")), plain);
  EXPECT_EQ(json::read_value<ConnectionConfig>(json::Value::parse(conn("1", R"(,"theme":[1])"))), plain);
  // "DbType" is not "dbType": skipped, so the real key counts as absent.
  EXPECT_EQ(value_error<ConnectionConfig>(R"({"id":"a","name":"b","DbType":"sqlite"})"), "missing field `dbType`");
}

TEST(RecordTest, AbsentAndNullOptionalsAreTheSameAndWriteBackAsNull) {
  const auto absent = json::read_text<ConnectionConfig>(conn());
  const auto null = json::read_text<ConnectionConfig>(conn("1", R"(,"password":null,"group":null)"));
  EXPECT_EQ(absent, null);
  EXPECT_FALSE(absent.group.has_value());
  // The written form names each optional even when it is unset, in declaration order, so absent
  // and null input give the same bytes.
  EXPECT_EQ(json::write_compact(absent),
            R"({"id":"a","name":"b","dbType":"sqlite","host":"h","port":1,"user":"u","password":null,)"
            R"("database":null,"sslMode":null,"serverVersion":null,"group":null,"environment":null})");
  // An empty text is a value of its own and must not be folded into "unset".
  const auto empty = json::read_text<ConnectionConfig>(conn("1", R"(,"group":"")"));
  EXPECT_EQ(empty.group, std::optional<std::string>(""));
}

// The order that counts is the one of the declaration, not of the text: with user given first and
// port left out, port is named.
TEST(RecordTest, MissingFieldIsTheFirstAbsentInDeclarationOrder) {
  EXPECT_EQ(value_error<ConnectionConfig>("{}"), "missing field `id`");
  EXPECT_EQ(value_error<ConnectionConfig>(R"({"user":"u","id":"a","name":"b","dbType":"sqlite","host":"h"})"),
            "missing field `port`");
  // Reported after the closing brace.
  EXPECT_EQ(text_error<std::vector<ConnectionConfig>>("[\n  {\n    \"name\": \"x\"\n  },\n  {\n  }\n]"),
            "missing field `id` at line 4 column 3");
  // The place is the closing brace, column 3, because only there is it known that no further key
  // follows.
  EXPECT_EQ(text_error<ConnectionConfig>("{ }"), "missing field `id` at line 1 column 3");
  // A bad value met before the end wins over a missing field.
  EXPECT_EQ(text_error<QueryHistoryEntry>(R"({"query":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 10");
}

TEST(RecordTest, DuplicateFieldInTextNamesTheKey) {
  // The repeat is noticed once the key has been read, before its value: column 14 is the closing
  // quote of the second "id".
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"id":"a","id":"a"})"), "duplicate field `id` at line 1 column 14");
  // A null already counts as given, so the second key is a duplicate although the field is still
  // unset. The space after the key is passed while looking for the colon, which moves the place
  // from 27 to 28.
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"password":null,"password" :"x"})"),
            "duplicate field `password` at line 1 column 28");
  // A key that matches nothing may stand twice.
  EXPECT_EQ(text_error<ConnectionConfig>(conn("1", R"(,"x":1,"x":2)")), "(no error)");
}

// Both spellings share one field. Output and messages use objectType, even where object_type is
// the key that came second or where neither was given.
TEST(RecordTest, AliasFillsTheSameFieldAndCountsForDuplicates) {
  const auto obj = json::read_value<DbObject>(json::Value::parse(R"({"name":"t","object_type":"view"})"));
  EXPECT_EQ(obj.objectType, "view");
  EXPECT_EQ(
      json::write_compact(obj),
      R"({"name":"t","objectType":"view","schema":null,"catalog":null,"description":null,"parent":null,"columns":null})");
  EXPECT_EQ(value_error<DbObject>(R"({"name":"t","object_type":"view","objectType":"table"})"),
            "duplicate field `objectType`");
  EXPECT_EQ(text_error<DbObject>(R"({"name":"t","objectType":"view","object_type":"table"})"),
            "duplicate field `objectType` at line 1 column 45");
  EXPECT_EQ(value_error<DbObject>(R"({"name":"t"})"), "missing field `objectType`");
}

// Null is refused like any other wrong kind and does not stand for a record of defaults. In text a
// scalar is read to its end before it is reported, so the four bytes of true give column 4.
TEST(RecordTest, RecordGivenAsOtherValue) {
  EXPECT_EQ(value_error<ConnectionConfig>(R"("x")"), "invalid type: string \"x\", expected struct ConnectionConfig");
  EXPECT_EQ(value_error<ConnectionConfig>("5"), "invalid type: integer `5`, expected struct ConnectionConfig");
  EXPECT_EQ(value_error<ConnectionConfig>("null"), "invalid type: null, expected struct ConnectionConfig");
  EXPECT_EQ(text_error<ConnectionConfig>(R"( "x")"),
            "invalid type: string \"x\", expected struct ConnectionConfig at line 1 column 4");
  EXPECT_EQ(text_error<ConnectionConfig>("5"),
            "invalid type: integer `5`, expected struct ConnectionConfig at line 1 column 1");
  EXPECT_EQ(text_error<ConnectionConfig>("true"),
            "invalid type: boolean `true`, expected struct ConnectionConfig at line 1 column 4");
}

TEST(RecordTest, ArrayFormTooShort) {
  // The tenth element, serverVersion, is what is missing. In array form it must be present even if
  // null, though the object form may leave it out. The message still counts all 12 fields, not the
  // 10 that would do, and the place is the closing bracket.
  const char* nine = R"(["a","b","sqlite","h",1,"u",null,null,null])";
  EXPECT_EQ(value_error<ConnectionConfig>(nine), "invalid length 9, expected struct ConnectionConfig with 12 elements");
  EXPECT_EQ(text_error<ConnectionConfig>(nine),
            "invalid length 9, expected struct ConnectionConfig with 12 elements at line 1 column 43");
  EXPECT_EQ(value_error<ConnectionConfig>("[]"), "invalid length 0, expected struct ConnectionConfig with 12 elements");
  EXPECT_EQ(text_error<ConnectionConfig>("[ ]"),
            "invalid length 0, expected struct ConnectionConfig with 12 elements at line 1 column 3");
  EXPECT_EQ(value_error<ConnectResult>("[]"), "invalid length 0, expected struct ConnectResult with 2 elements");
}

TEST(RecordTest, ArrayFormMayEndBeforeFieldsMarkedSo) {
  // Elements are matched by position in declaration order, so the eighth is database. Only the
  // last two, group and environment, may be left off, and the eleven-element text below shows that
  // they can be dropped one at a time.
  const char* ten = R"(["a","b","sqlite","h",1,"u",null,"db",null,null])";
  const auto c = json::read_text<ConnectionConfig>(ten);
  EXPECT_EQ(c, json::read_value<ConnectionConfig>(json::Value::parse(ten)));
  EXPECT_EQ(c.database, std::optional<std::string>("db"));
  EXPECT_FALSE(c.group || c.environment);
  const auto eleven = json::read_text<ConnectionConfig>(R"(["a","b","sqlite","h",1,"u",null,null,null,null,"g"])");
  EXPECT_EQ(eleven.group, std::optional<std::string>("g"));
  EXPECT_FALSE(eleven.environment);
}

TEST(RecordTest, ArrayFormTooLong) {
  // The array is left open so that each check can add its own ending. The twelfth element ends at
  // column 57.
  const std::string twelve = R"(["a","b","sqlite","h",1,"u",null,null,null,null,null,null)";
  // A parsed array knows its length and reports 13. The text route only finds another element
  // where the end should be, so it names the byte: the 1 at column 59, or the bracket after a
  // comma at 60.
  EXPECT_EQ(value_error<ConnectionConfig>(twelve + ",1]"), "invalid length 13, expected fewer elements in array");
  EXPECT_EQ(text_error<ConnectionConfig>(twelve + ",1]"), "trailing characters at line 1 column 59");
  EXPECT_EQ(text_error<ConnectionConfig>(twelve + ", ]"), "trailing comma at line 1 column 60");
  EXPECT_EQ(text_error<ConnectionConfig>(twelve + "]"), "(no error)");
}

// The range is checked against 16 bits, and a number written as floating point is refused even
// when it is whole, like 5432.0 or 1e3. Negative zero falls under the same rule because it is read
// as a double.
TEST(RecordTest, UnsignedRangesAndKinds) {
  EXPECT_EQ(json::read_text<ConnectionConfig>(conn("65535")).port, 65535);
  EXPECT_EQ(json::read_text<ConnectionConfig>(conn("0")).port, 0);
  EXPECT_EQ(value_error<ConnectionConfig>(conn("65536")), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(value_error<ConnectionConfig>(conn("-1")), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(value_error<ConnectionConfig>(conn("5432.0")), "invalid type: floating point `5432.0`, expected u16");
  EXPECT_EQ(value_error<ConnectionConfig>(conn("\"3306\"")), "invalid type: string \"3306\", expected u16");
  EXPECT_EQ(value_error<ConnectionConfig>(conn("null")), "invalid type: null, expected u16");
  // In text the place is right after the offending value.
  EXPECT_EQ(text_error<ConnectionConfig>(conn("70000")),
            "invalid value: integer `70000`, expected u16 at line 1 column 62");
  EXPECT_EQ(text_error<ConnectionConfig>(conn("-1")), "invalid value: integer `-1`, expected u16 at line 1 column 59");
  EXPECT_EQ(text_error<ConnectionConfig>(conn("1e3")),
            "invalid type: floating point `1000.0`, expected u16 at line 1 column 60");
  EXPECT_EQ(text_error<ConnectionConfig>(conn("-0")),
            "invalid type: floating point `-0.0`, expected u16 at line 1 column 59");
  EXPECT_EQ(text_error<ConnectionConfig>(conn("\"3306\"")),
            "invalid type: string \"3306\", expected u16 at line 1 column 63");
  // An array is refused on sight, before its bracket is taken, so the column is still 57. Scalars
  // are reported after their last byte.
  EXPECT_EQ(text_error<ConnectionConfig>(conn("[1]")), "invalid type: sequence, expected u16 at line 1 column 57");
  EXPECT_EQ(text_error<ConnectionConfig>(conn("18446744073709551616")),
            "invalid type: floating point `1.8446744073709552e+19`, expected u16 at line 1 column 77");
}

TEST(RecordTest, TextAndBooleanKinds) {
  EXPECT_EQ(value_error<ConnectionConfig>(R"({"id":null})"), "invalid type: null, expected a string");
  // Syntax faults come through a record read with the reader's own messages: the brace at column
  // 10 stands where the last letter of null was due.
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"id":nul})"), "expected ident at line 1 column 10");
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"id":})"), "expected value at line 1 column 7");
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"id":)"), "EOF while parsing a value at line 1 column 6");
}

TEST(RecordTest, U128FromValueIs64BitFromTextFull) {
  // This prefix is 100 bytes long, so the first byte of the duration stands at column 101.
  const std::string head =
      R"({"id":"i","query":"q","timestamp":"t","connectionId":"c","status":"s","affectedRows":0,"durationMs":)";
  EXPECT_EQ(value_error<QueryHistoryEntry>(head + "-1}"), "invalid value: integer `-1`, expected u128");
  EXPECT_EQ(value_error<QueryHistoryEntry>(head + "2.5}"), "invalid type: floating point `2.5`, expected u128");
  // A parsed value holds integers of at most 64 bits. 2^64 has already become a double by the time
  // the field sees it, and is refused as one.
  EXPECT_EQ(value_error<QueryHistoryEntry>(head + "18446744073709551616}"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u128");
  // The text route reads the digits directly into 128 bits, so the largest value, 2^128 - 1,
  // survives reading and writing back.
  const auto max = json::read_text<QueryHistoryEntry>(head + "340282366920938463463374607431768211455}");
  // C++ has no literal this long; inverting zero sets all 128 bits.
  EXPECT_EQ(max.durationMs, ~static_cast<unsigned __int128>(0));
  EXPECT_NE(json::write_compact(max).find("\"durationMs\":340282366920938463463374607431768211455,"),
            std::string::npos);
  // One more than the maximum fails after its 39th digit, 100 + 39 = 139.
  EXPECT_EQ(text_error<QueryHistoryEntry>(head + "340282366920938463463374607431768211456}"),
            "number out of range at line 1 column 139");
  EXPECT_EQ(text_error<QueryHistoryEntry>(head + "-1}"), "number out of range at line 1 column 102");
  // Only the digits are taken as the number, so 2 is accepted and the point at column 102 is
  // reported as a missing separator. The value route calls the same input a floating point of the
  // wrong type.
  EXPECT_EQ(text_error<QueryHistoryEntry>(head + "2.5}"), "expected `,` or `}` at line 1 column 102");
  EXPECT_EQ(text_error<QueryHistoryEntry>(head + "\"5\"}"), "invalid number at line 1 column 101");
}

TEST(RecordTest, EnumFromValue) {
  EXPECT_EQ(json::read_value<DbType>(json::Value("sqlite")), DbType::Sqlite);
  // A variant may also be given as a map with the variant as its single key and null as the value.
  // Names match by exact case in both forms.
  EXPECT_EQ(json::read_value<DbType>(json::Value::parse(R"({"mongoDB":null})")), DbType::MongoDB);
  EXPECT_EQ(value_error<DbType>(R"("MySQL")"), std::string("unknown variant `MySQL`, ") + kVariants);
  EXPECT_EQ(value_error<DbType>(R"({"mysql":null})"), std::string("unknown variant `mysql`, ") + kVariants);
  EXPECT_EQ(value_error<DbType>("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(value_error<DbType>("null"), "invalid type: null, expected string or map");
  EXPECT_EQ(value_error<DbType>("[]"), "invalid type: sequence, expected string or map");
  // The number of keys is checked before the name, so an empty map and one with two valid names
  // get the same message.
  EXPECT_EQ(value_error<DbType>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<DbType>(R"({"sqlite":null,"oracle":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<DbType>(R"({"sqlite":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(json::write_compact(DbType::PostgreSQL), "\"postgreSQL\"");
}

TEST(RecordTest, EnumFromText) {
  EXPECT_EQ(json::read_text<DbType>(R"( {"sqlite" : null } )"), DbType::Sqlite);
  EXPECT_EQ(text_error<DbType>(R"("MySQL")"),
            std::string("unknown variant `MySQL`, ") + kVariants + " at line 1 column 7");
  // From text a wrong kind is a syntax fault at its first byte, where the value route names the
  // type it found.
  EXPECT_EQ(text_error<DbType>("3"), "expected value at line 1 column 1");
  EXPECT_EQ(text_error<DbType>(R"({"sqlite":1})"), "invalid type: integer `1`, expected unit at line 1 column 11");
  // A second key is refused right after the null, at column 14, with the comma not yet taken. The
  // value route reports a map of the wrong size instead.
  EXPECT_EQ(text_error<DbType>(R"({"sqlite":null,"x":1})"), "expected value at line 1 column 14");
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"dbType":true})"), "expected value at line 1 column 11");
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"dbType":"mysql"})"),
            std::string("unknown variant `mysql`, ") + kVariants + " at line 1 column 17");
}

TEST(RecordTest, SkippedValuesMustBeWellFormedButMayNestDeeply) {
  EXPECT_EQ(text_error<ConnectionConfig>(R"({"theme":[1,2})"), "expected `,` or `]` at line 1 column 14");
  // In a skipped string the place is the byte before the control character, column 11, whereas a
  // string that is read reports the control character's own column.
  EXPECT_EQ(text_error<ConnectionConfig>("{\"theme\":\"a\x01\"}"),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11");
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_EQ(text_error<ConnectionConfig>(conn("1", ",\"theme\":" + deep)), "(no error)");
  // The same nesting read as a field value is refused.
  EXPECT_EQ(text_error<QueryResult>(R"({"rows":)" + deep + "}"), "recursion limit exceeded at line 1 column 135");
}

// A skipped value is checked as closely as a read one: each fault stops
// where it stands.
TEST(RecordTest, SkippedValuesReportEachFaultWhereItStands) {
  // Each theme is placed after the nine bytes of {"theme": and so begins at column 10, from which
  // the expected columns are counted.
  struct Case {
    const char* theme;
    const char* error;
  };
  const Case cases[] = {
      {R"({"k" 1})", "expected `:` at line 1 column 15"},
      {R"({"k"})", "expected `:` at line 1 column 14"},
      {R"({"k":1,2:3})", "key must be a string at line 1 column 17"},
      {R"("\q")", "invalid escape at line 1 column 12"},
      {R"("\u12G4")", "invalid escape at line 1 column 16"},
      {R"([nul])", "expected ident at line 1 column 14"},
      {R"({"k":tru})", "expected ident at line 1 column 18"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<ConnectionConfig>(std::string(R"({"theme":)") + c.theme + "}"), c.error) << c.theme;
  }
  // Every one-letter escape passes, and a lone surrogate is not looked at.
  EXPECT_EQ(text_error<ConnectionConfig>(conn("1", R"(,"theme":"\b\f\n\r\t\/\\\"\u12aF\uDC00")")), "(no error)");
}

TEST(RecordTest, RowsKeepTheirTextAndCount) {
  const char* text = R"({"columns":["id","id"],"columnTypes":["INT","INT"],"rows":[{"id":1,"b":[1.5]},"plain",[1]],)"
                     R"("affectedRows":0,"executionTimeMs":12,"primaryKeys":[],"marker":true})";
  // Both routes must agree on the whole result, including the text held for the rows.
  const auto from_text = json::read_text<QueryResult>(text);
  const auto from_value = json::read_value<QueryResult>(json::Value::parse(text));
  EXPECT_EQ(from_text, from_value);
  EXPECT_EQ(from_text.rows.joined(), R"([{"id":1,"b":[1.5]},"plain",[1]])");
  // The count covers the top-level elements of any kind, here an object, a string and an array.
  // The array nested inside the first row adds nothing.
  EXPECT_EQ(from_text.rows.count, 3u);
  // affectedRows is absent too, but the wrong kind of rows is met first and wins.
  EXPECT_EQ(value_error<QueryResult>(R"({"columns":[],"columnTypes":[],"rows":{}})"),
            "invalid type: map, expected a sequence");
}

TEST(RecordTest, ListOfRecordsFromText) {
  EXPECT_TRUE(json::read_text<std::vector<ConnectionConfig>>(" [ ] \n").empty());
  EXPECT_EQ(text_error<std::vector<ConnectionConfig>>("[] []"), "trailing characters at line 1 column 4");
  // The list is refused on looking at the brace without taking it, hence column 0.
  EXPECT_EQ(text_error<std::vector<ConnectionConfig>>("{}"),
            "invalid type: map, expected a sequence at line 1 column 0");
  // Each element chooses its own form: the first is an object, the second an array of ten that
  // leaves off group and environment.
  const auto list = json::read_text<std::vector<ConnectionConfig>>(
      "[" + conn() + ",[\"x\",\"y\",\"oracle\",\"h\",2,\"u\",null,null,null,null]]");
  // Stops the test on a short list, before the index below would read past its end.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].dbType, DbType::Oracle);
}

}  // namespace
}  // namespace tw
