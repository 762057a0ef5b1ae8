// The shared records: the keys each one writes and their order, the length
// its array form must reach, and the edge cases particular to each record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/app_settings.hpp"
#include "models/connection.hpp"
#include "models/export.hpp"
#include "models/history.hpp"
#include "models/import.hpp"
#include "models/import_progress.hpp"
#include "models/indexes.hpp"
#include "models/query_result.hpp"
#include "models/routine.hpp"
#include "models/schema_object.hpp"
#include "models/script.hpp"
#include "models/session.hpp"
#include "models/snapshot.hpp"
#include "models/table.hpp"

namespace tw {
namespace {

// Goes through a parsed Value, so the message carries no line or column. Success gives a fixed
// text instead of a failure here, which lets the caller's comparison show what was expected. Other
// exception types pass through to the test.
template <class T>
std::string value_error(std::string_view text) {
  try {
    json::read_value<T>(json::Value::parse(text));
  } catch (const json::JsonError& e) {
    return e.message();
  }
  return "(no error)";
}

// The record type is hidden behind two functions, because a parameterised test takes a single
// parameter type while each row concerns a different record.
struct RecordCase {
  const char* name;
  std::function<std::string()> compact;    // a default-built record, compact
  std::function<std::string()> too_short;  // the error of an empty array form
  // The keys joined by commas, in the order they must be written.
  const char* keys;
  // The part of the length error that follows `expected `.
  const char* length_text;
};

// T is known only here. The lambdas capture nothing and build or read the record when the test
// calls them, so an exception is raised inside that test and not while the list of cases is set
// up.
template <class T>
RecordCase record_case(const char* name, const char* keys, const char* length_text) {
  return {name, [] { return json::write_compact(T{}); }, [] { return value_error<T>("[]"); }, keys, length_text};
}

// The compact text of a default record, reduced to its keys in order.
std::string keys_of(const std::string& compact) {
  // Parsing and walking the items relies on the Value keeping keys in the order of the text. With
  // sorted keys the test could not see a wrong order.
  const json::Value v = json::parse(compact);
  std::string out;
  // The comma goes before each key but the first, so `{"a":1,"b":2}` gives `a,b`.
  for (const auto& [k, _] : v.items()) out += (out.empty() ? "" : ",") + k;
  return out;
}

class RecordLayoutTest : public ::testing::TestWithParam<RecordCase> {};

// Key order and element count belong together: the array form has no names, so moving or inserting
// a member changes the meaning of every later position.
TEST_P(RecordLayoutTest, KeysInDeclarationOrderAndArrayFormLength) {
  const RecordCase& c = GetParam();
  const std::string compact = c.compact();
  // A plain search is enough because the default records hold no text with a space or line break
  // of its own. Such a character could only be layout.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos) << compact;
  EXPECT_EQ(keys_of(compact), c.keys);
  EXPECT_EQ(c.too_short(), std::string("invalid length 0, expected ") + c.length_text);
}

// The keys list what a default record writes, while the count also covers members left out when
// unset. RowChangeResult therefore shows two keys but three elements, and QueryResult seven keys
// but nine. A new member must be added in both places unless it is omitted by default. The last
// argument names each test after its record, so the names have to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    All, RecordLayoutTest,
    ::testing::Values(
        record_case<ConnectionConfig>(
            "ConnectionConfig",
            "id,name,dbType,host,port,user,password,database,sslMode,serverVersion,group,environment",
            "struct ConnectionConfig with 12 elements"),
        record_case<ConnectResult>("ConnectResult", "serverVersion,capabilities",
                                   "struct ConnectResult with 2 elements"),
        record_case<DriverCapabilities>("DriverCapabilities", "createTable,alterTable,routines,views,columnOrder",
                                        "struct DriverCapabilities with 5 elements"),
        record_case<QueryResult>("QueryResult",
                                 "columns,columnTypes,rows,affectedRows,executionTimeMs,primaryKeys,tableName",
                                 "struct QueryResult with 9 elements"),
        record_case<RowChangeResult>("RowChangeResult", "affectedRows,query", "struct RowChangeResult with 3 elements"),
        record_case<TableDefinition>("TableDefinition", "name,columns,catalog,schema,comment,collation",
                                     "struct TableDefinition with 6 elements"),
        record_case<TableColumn>(
            "TableColumn",
            "name,dataType,isNullable,isPrimaryKey,isAutoIncrement,defaultValue,comment,length,collation,originalName,"
            "generationExpression,identityGeneration",
            "struct TableColumn with 12 elements"),
        record_case<TableIndexes>("TableIndexes", "indexes,foreignKeys", "struct TableIndexes with 2 elements"),
        record_case<IndexInfo>("IndexInfo", "name,indexType,method,columns", "struct IndexInfo with 4 elements"),
        record_case<ForeignKeyInfo>("ForeignKeyInfo",
                                    "name,columns,referencedTable,referencedColumns,onUpdate,onDelete",
                                    "struct ForeignKeyInfo with 6 elements"),
        record_case<DbObject>("DbObject", "name,objectType,schema,catalog,description,parent,columns",
                              "struct DbObject with 7 elements"),
        record_case<ColumnInfo>("ColumnInfo", "name,dataType", "struct ColumnInfo with 2 elements"),
        record_case<RoutineDefinition>("RoutineDefinition", "name,routineType,definition,catalog,schema",
                                       "struct RoutineDefinition with 5 elements"),
        record_case<ViewDefinition>("ViewDefinition", "name,definition,catalog,schema",
                                    "struct ViewDefinition with 4 elements"),
        record_case<ImportConfig>(
            "ImportConfig",
            "connectionId,filePath,targetTable,catalog,schema,columnMappings,columnTypes,sheetName,hasHeader,delimiter",
            "struct ImportConfig with 10 elements"),
        record_case<MultiSheetImportConfig>("MultiSheetImportConfig",
                                            "connectionId,filePath,catalog,schema,sheetMappings,hasHeader",
                                            "struct MultiSheetImportConfig with 6 elements"),
        record_case<SheetMapping>("SheetMapping", "sheetName,targetTable", "struct SheetMapping with 2 elements"),
        record_case<ExportConfig>(
            "ExportConfig",
            "connectionId,sourceType,sourceName,catalog,schema,query,data,outputFormat,outputPath,"
            "columns,sourceTables",
            "struct ExportConfig with 11 elements"),
        record_case<ImportProgress>("ImportProgress", "total,current,successCount,errorCount,isFinished,message,logs",
                                    "struct ImportProgress with 7 elements"),
        record_case<FilePreview>("FilePreview", "columns,rows,sheets", "struct FilePreview with 3 elements"),
        record_case<ScriptInfo>("ScriptInfo", "name,path,database,schema,createdAt,modifiedAt",
                                "struct ScriptInfo with 6 elements"),
        record_case<AiSqlResult>("AiSqlResult", "sql,tokensIn,tokensOut,timeMs,model,tableCount",
                                 "struct AiSqlResult with 6 elements"),
        record_case<QueryHistoryEntry>(
            "QueryHistoryEntry", "id,query,timestamp,connectionId,durationMs,status,affectedRows,scriptId,errorMessage",
            "struct QueryHistoryEntry with 9 elements"),
        record_case<SessionState>("SessionState", "tabs,activeTabId", "struct SessionState with 2 elements"),
        record_case<TabState>("TabState",
                              "id,title,tabType,connectionId,content,filePath,metadata,cursorPosition,"
                              "database,schema",
                              "struct TabState with 10 elements"),
        record_case<SnapshotInfo>("SnapshotInfo", "timestamp,path", "struct SnapshotInfo with 2 elements"),
        record_case<SnapshotSummary>("SnapshotSummary", "tabId,connectionId,database,schema,snapshotCount,lastSnapshot",
                                     "struct SnapshotSummary with 6 elements"),
        record_case<AppSettings>(
            "AppSettings",
            "appDataPath,schemaCacheTtl,aiMode,ollamaUrl,ollamaModel,cloudProvider,cloudApiKey,cloudModel,cloudBaseUrl,"
            "aiExcludePatterns,oracleLibDir,historyMaxTotal,historyMaxPerConnection,historyMaxLifetimeDays,"
            "historyMaxLifetimeHours,historyMaxLifetimeMinutes,enableHistoryRetentionTotal,"
            "enableHistoryRetentionPerConnection,enableHistoryRetentionLifetime",
            "struct AppSettings with 19 elements")),
    [](const auto& info) { return std::string(info.param.name); });

// Unset settings are written as `null` and not left out, so the text has all nineteen keys. Only
// the history limits and their three switches start with values. A changed default, a renamed key
// or a new order all show up here.
TEST(AppSettingsTest, DefaultsCompactTextIsExact) {
  EXPECT_EQ(json::write_compact(AppSettings::defaults()),
            R"({"appDataPath":null,"schemaCacheTtl":null,"aiMode":null,"ollamaUrl":null,"ollamaModel":null,)"
            R"("cloudProvider":null,"cloudApiKey":null,"cloudModel":null,"cloudBaseUrl":null,"aiExcludePatterns":null,)"
            R"("oracleLibDir":null,"historyMaxTotal":1000,"historyMaxPerConnection":100,"historyMaxLifetimeDays":30,)"
            R"("historyMaxLifetimeHours":0,"historyMaxLifetimeMinutes":0,"enableHistoryRetentionTotal":true,)"
            R"("enableHistoryRetentionPerConnection":false,"enableHistoryRetentionLifetime":false})");
}

// The comparisons are with `AppSettings{}`, not with `defaults()`: reading does not fill in limits
// such as 1000 for keys that are absent.
TEST(AppSettingsTest, EmptyObjectNineteenNullsAndUnknownKeysAreAllUnset) {
  // Builds the array form with n empty places: 2 gives `[null,null]`.
  auto nulls_of = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i == 0 ? "null" : ",null";
    return out + "]";
  };
  const std::string nulls = nulls_of(19);
  EXPECT_EQ(json::read_text<AppSettings>("{}"), AppSettings{});
  EXPECT_EQ(json::read_text<AppSettings>(nulls), AppSettings{});
  EXPECT_EQ(json::read_text<AppSettings>(R"({"theme":{"dark":true}})"), AppSettings{});
  EXPECT_EQ(json::read_value<AppSettings>(json::Value::parse(nulls)), AppSettings{});
  // An object may leave out every key, but an array may not be short by even one place, although
  // each of its members could be null.
  const std::string eighteen = nulls_of(18);
  EXPECT_EQ(value_error<AppSettings>(eighteen), "invalid length 18, expected struct AppSettings with 19 elements");
}

// The accepted range is 0 to 4294967295, and the cases lie one step outside each end. A number
// written with a fraction is refused even when it is whole, as 60.0 is, and then the error
// concerns the type and not the value.
TEST(AppSettingsTest, TtlRangeAndEmptyText) {
  EXPECT_EQ(value_error<AppSettings>(R"({"schemaCacheTtl":-1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_error<AppSettings>(R"({"schemaCacheTtl":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_error<AppSettings>(R"({"schemaCacheTtl":60.5})"),
            "invalid type: floating point `60.5`, expected u32");
  EXPECT_EQ(value_error<AppSettings>(R"({"schemaCacheTtl":60.0})"),
            "invalid type: floating point `60.0`, expected u32");
  // Zero is a set value and must not be confused with an absent one.
  EXPECT_EQ(json::read_text<AppSettings>(R"({"schemaCacheTtl":0})").schemaCacheTtl, std::optional<std::uint32_t>(0));
  // An empty path stays an empty string through reading and writing and does not turn into `null`.
  const auto s = json::read_text<AppSettings>(R"({"appDataPath":""})");
  // The line break and indent before the key and the comma after the value pin the whole line, so
  // a match inside another line cannot pass.
  EXPECT_NE(json::write_pretty(s).find("\n  \"appDataPath\": \"\",\n"), std::string::npos);
  EXPECT_EQ(value_error<AppSettings>("true"), "invalid type: boolean `true`, expected struct AppSettings");
}

// Only the two ends of the text are compared, and the read back at the end covers the settings
// between them.
TEST(AppSettingsTest, PrettyFormIsOneKeyPerLine) {
  const std::string pretty = json::write_pretty(AppSettings::defaults());
  EXPECT_TRUE(pretty.starts_with("{\n  \"appDataPath\": null,\n  \"schemaCacheTtl\": null,\n")) << pretty;
  EXPECT_TRUE(pretty.ends_with(",\n  \"enableHistoryRetentionLifetime\": false\n}")) << pretty;
  EXPECT_EQ(json::read_text<AppSettings>(pretty), AppSettings::defaults());
}

TEST(ConnectionTest, CompactExampleAndPrettyFile) {
  ConnectionConfig c;
  c.id = "k3x9q";
  c.name = "Local";
  c.dbType = DbType::Sqlite;
  // The C++ escape leaves single backslashes in the string. The doubled ones in the raw literal
  // below are the JSON escape.
  c.host = "C:\\data\\app.db";
  EXPECT_EQ(json::write_compact(c),
            R"({"id":"k3x9q","name":"Local","dbType":"sqlite","host":"C:\\data\\app.db","port":0,"user":"",)"
            R"("password":null,"database":null,"sslMode":null,"serverVersion":null,"group":null,"environment":null})");
  // Inside a list each record is one level deeper: its braces are indented by two spaces and its
  // keys by four.
  const std::string file = json::write_pretty(std::vector<ConnectionConfig>{c});
  EXPECT_TRUE(file.starts_with("[\n  {\n    \"id\": \"k3x9q\",\n    \"name\": \"Local\",\n")) << file;
  EXPECT_TRUE(file.ends_with(",\n    \"environment\": null\n  }\n]")) << file;
  EXPECT_EQ(json::read_text<std::vector<ConnectionConfig>>(file), std::vector<ConnectionConfig>{c});
  // Both members are written even when unset, so a reader finds the same two keys whatever the
  // driver reported.
  ConnectResult r;
  EXPECT_EQ(json::write_compact(r), R"({"serverVersion":null,"capabilities":null})");
  r.serverVersion = "8.0.36";
  EXPECT_EQ(json::write_compact(r), R"({"serverVersion":"8.0.36","capabilities":null})");
  // A new capability record has every flag on. Switching off `views` alone shows that the flags
  // are written separately and that the others keep their default.
  r.capabilities = DriverCapabilities{};
  r.capabilities->views = false;
  EXPECT_EQ(json::write_compact(r),
            R"({"serverVersion":"8.0.36","capabilities":{"createTable":true,"alterTable":true,"routines":true,)"
            R"("views":false,"columnOrder":true}})");
  // An answer of an earlier build, without the record, still reads.
  EXPECT_EQ(json::read_text<ConnectResult>(R"(["1.0"])").capabilities, std::nullopt);
}

// An enum value may also arrive as an object whose only key is the variant name and whose value is
// null. Writing always settles on the plain string, so one read and write brings both forms
// together. The optional keys missing from this text, such as `password`, are simply unset.
TEST(ConnectionTest, EnumAsSingleKeyObjectWritesBackAsString) {
  const auto c = json::read_value<ConnectionConfig>(json::Value::parse(
      R"({"id":"a","name":"b","dbType":{"sqlite":null},"host":"h","port":1,"user":"u","sslMode":"require"})"));
  EXPECT_EQ(c.dbType, DbType::Sqlite);
  EXPECT_NE(json::write_compact(c).find(R"("dbType":"sqlite")"), std::string::npos);
  EXPECT_EQ(c.sslMode, std::optional<std::string>("require"));
}

TEST(QueryResultTest, EmptyResultAndLargeTime) {
  QueryResult r;
  r.affectedRows = 3;
  // The cast comes before the multiplication. Multiplied as 64-bit numbers the product would wrap,
  // while here it reaches 184467440737095516150, ten times the largest 64-bit value.
  r.executionTimeMs = static_cast<unsigned __int128>(UINT64_MAX) * 10;
  EXPECT_EQ(json::write_compact(r),
            R"({"columns":[],"columnTypes":[],"rows":[],"affectedRows":3,"executionTimeMs":184467440737095516150,)"
            R"("primaryKeys":[],"tableName":null})");
  // Six elements are too few, yet the seven-element array further down is accepted: the last two
  // places may be missing, although the message still names the full nine.
  EXPECT_EQ(value_error<QueryResult>(R"([[],[],[],0,0,[]])"),
            "invalid length 6, expected struct QueryResult with 9 elements");
  EXPECT_EQ(
      value_error<QueryResult>(R"({"columns":[],"columnTypes":[],"rows":[],"affectedRows":0,"executionTimeMs":12.0})"),
      "invalid type: floating point `12.0`, expected u128");
  // Further result sets are written only when there are some, each a whole result.
  QueryResult first;
  // The first call creates the list, the second adds an empty result to it and returns that
  // result. The column is therefore set on the nested result, and the outer one stays empty.
  first.moreResults.emplace().emplace_back().columns = {"b"};
  EXPECT_EQ(json::write_compact(first),
            R"({"columns":[],"columnTypes":[],"rows":[],"affectedRows":0,"executionTimeMs":0,"primaryKeys":[],)"
            R"("tableName":null,"moreResults":[{"columns":["b"],"columnTypes":[],"rows":[],"affectedRows":0,)"
            R"("executionTimeMs":0,"primaryKeys":[],"tableName":null}]})");
  // The nested results have to survive the way back in as well, since a result contains records of
  // its own type.
  EXPECT_EQ(json::read_value<QueryResult>(json::Value::parse(json::write_compact(first))), first);
  EXPECT_EQ(json::read_value<QueryResult>(json::Value::parse(R"([[],[],[],0,0,[],null])")), QueryResult{});
  // Without a row the key is left out altogether, unlike most unset members, which are written as
  // `null`.
  RowChangeResult rc{2, "UPDATE t SET a = 1"};
  EXPECT_EQ(json::write_compact(rc), R"({"affectedRows":2,"query":"UPDATE t SET a = 1"})");
  // The row read back after an update comes last, as the driver wrote it.
  rc.row = json::RawJsonObject{R"({"id":1,"a":"1.00","n":18446744073709551615})"};
  // The row is copied in as it stands, so `"1.00"` keeps its zeros and the largest unsigned 64-bit
  // integer keeps all its digits.
  EXPECT_EQ(json::write_compact(rc),
            R"({"affectedRows":2,"query":"UPDATE t SET a = 1","row":{"id":1,"a":"1.00","n":18446744073709551615}})");
}

TEST(TableTest, ColumnFlagsAndLengthKinds) {
  // Left without its closing brace on purpose, so that each case can add its own members and then
  // close the object.
  const std::string col = R"({"name":"c","dataType":"INT","isNullable":true,"isPrimaryKey":false)";
  // A missing flag is an error and does not count as false.
  EXPECT_EQ(value_error<TableColumn>(col + "}"), "missing field `isAutoIncrement`");
  // Nothing is converted to a boolean: neither the number 1 nor the string `"true"` will do.
  EXPECT_EQ(value_error<TableColumn>(col + R"(,"isAutoIncrement":1})"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(value_error<TableColumn>(col + R"(,"isAutoIncrement":"true"})"),
            "invalid type: string \"true\", expected a boolean");
  // The length is text, because it can hold a pair such as `10,2`. A bare number is refused, not
  // turned into a string.
  EXPECT_EQ(value_error<TableColumn>(col + R"(,"isAutoIncrement":false,"length":255})"),
            "invalid type: integer `255`, expected a string");
  // The unknown key `_ui` is skipped without an error.
  const auto c =
      json::read_value<TableColumn>(json::Value::parse(col + R"(,"isAutoIncrement":false,"length":"10,2","_ui":1})"));
  EXPECT_EQ(c.length, std::optional<std::string>("10,2"));
  // The last element may be null but has to be there, so five of six places fail.
  EXPECT_EQ(value_error<TableDefinition>(R"(["t",[],null,null,null])"),
            "invalid length 5, expected struct TableDefinition with 6 elements");
}

TEST(SchemaObjectTest, ColumnsNoneDiffersFromEmpty) {
  // The seventh place is `columns`. Null there means that no column list was given, which differs
  // from the empty list read below.
  const auto none = json::read_text<std::vector<DbObject>>(R"([["t","table",null,null,null,null,null]])");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].columns.has_value());
  const auto empty = json::read_text<DbObject>(R"({"name":"t","objectType":"table","columns":[]})");
  // The empty list has to come back as `[]`. Written as `null` it would lose the difference
  // between no columns and columns not given.
  EXPECT_NE(json::write_compact(empty).find(R"("columns":[])"), std::string::npos);
  // For this record `data_type` is accepted as a second spelling when reading, but writing uses
  // `dataType` alone.
  const auto col = json::read_text<ColumnInfo>(R"({"name":"c","data_type":"int"})");
  EXPECT_EQ(json::write_compact(col), R"({"name":"c","dataType":"int"})");
  // Too few and too many elements give different texts: with six the error names the record and
  // its size, with eight it only asks for fewer elements.
  EXPECT_EQ(value_error<DbObject>(R"(["t","table",null,null,null,null])"),
            "invalid length 6, expected struct DbObject with 7 elements");
  EXPECT_EQ(value_error<DbObject>(R"(["t","table",null,null,null,null,null,1])"),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(json::write_compact(std::vector<DbObject>{}), "[]");
}

// Unlike `data_type` in ColumnInfo, the snake-case key has no second meaning here. It is skipped
// as unknown, and the error then names the key that is really missing.
TEST(RoutineTest, SnakeCaseKeyIsUnknown) {
  EXPECT_EQ(value_error<RoutineDefinition>(R"({"name":"p","routine_type":"procedure","definition":""})"),
            "missing field `routineType`");
  // Extra elements are refused even when they are null, so a sixth place is not quietly ignored.
  EXPECT_EQ(value_error<RoutineDefinition>(R"(["p","procedure","",null,null,null])"),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(value_error<ViewDefinition>(R"(["v","",null])"),
            "invalid length 3, expected struct ViewDefinition with 4 elements");
  // An optional member may be absent or null, but a value of the wrong type is still an error and
  // not taken as unset.
  EXPECT_EQ(value_error<ViewDefinition>(R"({"name":"v","definition":"","schema":1})"),
            "invalid type: integer `1`, expected a string");
}

TEST(ImportTest, MapsSequencesAndNestedRecords) {
  // Ends after a comma, so every case has to add at least one more member and the closing brace.
  const std::string head = R"({"connectionId":"c","filePath":"f.csv","targetTable":"t",)";
  // The empty map is accepted, which is why the complaint moves on to the next required key.
  EXPECT_EQ(value_error<ImportConfig>(head + R"("columnMappings":{}})"), "missing field `columnTypes`");
  // This text lacks `columnTypes` too, but a bad value is reported while it is being read, before
  // the check for missing keys. A null is not taken as an empty map.
  EXPECT_EQ(value_error<ImportConfig>(head + R"("columnMappings":null})"), "invalid type: null, expected a map");
  // The error comes from the value inside the map and speaks of a string, not of the map around
  // it.
  EXPECT_EQ(value_error<ImportConfig>(head + R"("columnMappings":{"a":1}})"),
            "invalid type: integer `1`, expected a string");
  const auto ok = json::read_value<ImportConfig>(
      json::Value::parse(head + R"("columnMappings":{"0":"a"},"columnTypes":{},"hasHeader":false,"delimiter":";"})"));
  // The mapping keys are strings even when they look like numbers: `"0"` is looked up as text.
  EXPECT_EQ(ok.columnMappings.at("0"), "a");
  EXPECT_EQ(ok.delimiter, std::optional<std::string>(";"));
  // The tenth element, the delimiter, is optional by name but not by position.
  EXPECT_EQ(value_error<ImportConfig>(R"(["c","f","t",null,null,{},{},null,true])"),
            "invalid length 9, expected struct ImportConfig with 10 elements");
  const std::string multi = R"({"connectionId":"c","filePath":"f.xlsx","hasHeader":true,"sheetMappings":)";
  EXPECT_EQ(value_error<MultiSheetImportConfig>(multi + "null}"), "invalid type: null, expected a sequence");
  // A bare sheet name is no shorthand for a mapping.
  EXPECT_EQ(value_error<MultiSheetImportConfig>(multi + R"(["Sheet1"]})"),
            "invalid type: string \"Sheet1\", expected struct SheetMapping");
  // One list may mix both forms: the first mapping is an array, read by position, the second an
  // object, read by name. They must give the same kind of record.
  const auto m = json::read_value<MultiSheetImportConfig>(
      json::Value::parse(multi + R"([["S1","t1"],{"sheetName":"S2","targetTable":"t2"}]})"));
  EXPECT_EQ(m.sheetMappings, (std::vector<SheetMapping>{{"S1", "t1"}, {"S2", "t2"}}));
}

// A list inside an optional member is checked as strictly as a required one: being optional covers
// only its absence, not the wrong kind of value in it.
TEST(ExportTest, OptionalListsAndData) {
  const std::string head = R"({"connectionId":"c","sourceType":"table","outputFormat":"csv","outputPath":"/tmp/x",)";
  EXPECT_EQ(value_error<ExportConfig>(head + R"("data":5})"), "invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(value_error<ExportConfig>(head + R"("columns":["a",1]})"), "invalid type: integer `1`, expected a string");
  // `data` takes elements of any kind side by side, whereas `columns` takes strings only.
  const auto e = json::read_value<ExportConfig>(json::Value::parse(head + R"("data":[1,"a",{"b":[]}],"columns":[]})"));
  // The first half checks that the list is set at all. An empty list must not collapse into an
  // unset one.
  EXPECT_TRUE(e.columns && e.columns->empty());
  EXPECT_EQ(e.data->size(), 3u);
  // The output path is missing as well. Only the first missing key is named.
  EXPECT_EQ(value_error<ExportConfig>(R"({"connectionId":"c","sourceType":"table"})"), "missing field `outputFormat`");
}

// The records are filled by position here, so a reordered member would either fail to compile or
// put a value under the wrong key in the text.
TEST(WrittenOnlyRecordsTest, CountersAndTimes) {
  ImportProgress p;
  p.message = "Starting import...";
  EXPECT_EQ(
      json::write_compact(p),
      R"({"total":0,"current":0,"successCount":0,"errorCount":0,"isFinished":false,"message":"Starting import...","logs":[]})");
  // One more than a 32-bit counter can hold. A narrower member would wrap to 0.
  p.total = 4294967296;
  EXPECT_NE(json::write_compact(p).find(R"("total":4294967296)"), std::string::npos);
  FilePreview f{{"a"}, {{"1"}, {"2"}}, std::nullopt};
  EXPECT_EQ(json::write_compact(f), R"({"columns":["a"],"rows":[["1"],["2"]],"sheets":null})");
  // The largest unsigned 32-bit count must be written as it is and not as -1.
  AiSqlResult a{"SELECT 1", 0, 4294967295u, 0, "m", 0};
  EXPECT_EQ(json::write_compact(a),
            R"({"sql":"SELECT 1","tokensIn":0,"tokensOut":4294967295,"timeMs":0,"model":"m","tableCount":0})");
  // An unset database is written as `null` beside a schema that is set: the two do not depend on
  // each other.
  SnapshotSummary s{"t", "c", std::nullopt, "public", 2, "2024"};
  EXPECT_EQ(
      json::write_compact(s),
      R"({"tabId":"t","connectionId":"c","database":null,"schema":"public","snapshotCount":2,"lastSnapshot":"2024"})");
}

// The tab is given as an array of eight, although the record has ten members: the last two,
// `database` and `schema`, may be left off. Its metadata can be any JSON value and is kept as a
// tree, without a record type of its own.
TEST(SessionTest, AnyValueMembersAndArrayForms) {
  const auto s = json::read_text<SessionState>(
      R"({"tabs":[["1","T","query","c",null,null,{"k":[1,2]},null]],"activeTabId":null})");
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(json::write_compact(*s.tabs[0].metadata), R"({"k":[1,2]})");
  EXPECT_FALSE(s.tabs[0].cursorPosition.has_value());
  // The tab came in as an array and is written as an object with keys, so this compares the two
  // forms through the same record.
  EXPECT_EQ(json::read_text<SessionState>(json::write_pretty(s)), s);
  // The outer brackets are the session itself and the inner ones its empty tab list, so the length
  // is 1 and not 0.
  EXPECT_EQ(value_error<SessionState>(R"([[]])"), "invalid length 1, expected struct SessionState with 2 elements");
  EXPECT_EQ(value_error<SessionState>(R"([[],null,1])"), "invalid length 3, expected fewer elements in array");
  try {
    json::read_text<SessionState>("");
    FAIL();
  } catch (const json::JsonError& e) {
    EXPECT_EQ(e.message(), "EOF while parsing a value at line 1 column 0");
  }
}

// The query holds quotes and a line break. Both are escaped, so the entry still takes one line per
// key, and the test's own literal has to escape those escapes once more.
TEST(HistoryTest, PrettyListLayout) {
  QueryHistoryEntry e{"i", "SELECT \"x\"\n", "t", "c", 5, "success", 0, "tab", std::nullopt};
  EXPECT_EQ(json::write_pretty(std::vector<QueryHistoryEntry>{e}),
            "[\n  {\n    \"id\": \"i\",\n    \"query\": \"SELECT \\\"x\\\"\\n\",\n    \"timestamp\": \"t\",\n"
            "    \"connectionId\": \"c\",\n    \"durationMs\": 5,\n    \"status\": \"success\",\n"
            "    \"affectedRows\": 0,\n    \"scriptId\": \"tab\",\n    \"errorMessage\": null\n  }\n]");
  // An empty history is just the two brackets, with no line break between them.
  EXPECT_EQ(json::write_pretty(std::vector<QueryHistoryEntry>{}), "[]");
}

}  // namespace
}  // namespace tw
