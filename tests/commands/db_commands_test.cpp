// The database commands end to end through a dispatcher: argument errors
// that stop before any lookup, "Not connected", every command on a real
// SQLite file, arguments reaching the driver in order, driver texts passed
// through, cancellation (mid-way, reused execution ids, failed tasks),
// concurrent commands on one connection, and `get_objects` connecting a
// saved connection on demand.
#include <regex>

#include "commands/db_fixture.hpp"
#include "commands/query_answer.hpp"
#include "db/common/row_writer.hpp"

namespace fs = std::filesystem;
using tw::Answer;
using tw::json::Value;
using tw::test::table_json;
using tw::test::wait;

namespace {

using DbCommands = tw::test::DbCommandsFixture;

// The seed rows carry numbers that later tests count on. Two items exist, so
// ConcurrentCommandsOnOneConnection expects 2 plus its own inserts. Only apple at 1.5 falls under
// the view's limit of 5. The table is created before the view, and
// GetObjectsConnectsASavedConnectionOnDemand expects them listed in that order.
constexpr const char* kItemsSql =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
    "INSERT INTO items VALUES (1, 'apple', 1.5), (2, 'pear', 7.0);"
    "CREATE VIEW cheap AS SELECT * FROM items WHERE price < 5;";

// A statement that runs until it is interrupted (about a minute otherwise).
constexpr const char* kLongQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
    "SELECT count(*) AS n FROM c";

// Connection "f" is live and backed by the scripted driver, so a case that names it cannot fail
// for want of a connection; the text has to come from argument decoding. The texts are compared
// whole, including the key name, the command name and the way the wrong value is described, such
// as integer `5` or floating point `1.5`.
TEST_F(DbCommands, ArgumentErrorsStopBeforeAnyLookup) {
  connect_fake("f");
  struct Case {
    const char* cmd;
    Value args;
    std::string text;
  } cases[] = {
      {"execute_query", Value::object(),
       "invalid args `id` for command `execute_query`: command execute_query missing required key id"},
      {"execute_query",
       {{"id", "f"}},
       "invalid args `query` for command `execute_query`: command execute_query missing required key query"},
      {"execute_query",
       {{"id", "f"}, {"query", 5}},
       "invalid args `query` for command `execute_query`: invalid type: integer `5`, expected a string"},
      {"execute_query",
       {{"id", "f"}, {"query", "SELECT 1"}, {"execId", 1}},
       "invalid args `execId` for command `execute_query`: invalid type: integer `1`, expected a string"},
      {"cancel_query", Value::object(),
       "invalid args `execId` for command `cancel_query`: command cancel_query missing required key execId"},
      {"get_objects",
       {{"id", nullptr}},
       "invalid args `id` for command `get_objects`: invalid type: null, expected a string"},
      {"get_table_list",
       {{"id", "f"}, {"catalog", 3}},
       "invalid args `catalog` for command `get_table_list`: invalid type: integer `3`, expected a string"},
      {"get_table_definition",
       {{"id", "f"}},
       "invalid args `tableName` for command `get_table_definition`: command get_table_definition missing "
       "required key tableName"},
      {"get_table_indexes",
       {{"id", "f"}, {"tableName", "t"}, {"schema", false}},
       "invalid args `schema` for command `get_table_indexes`: invalid type: boolean `false`, expected a string"},
      {"insert_row",
       {{"id", "f"}, {"tableName", "t"}, {"data", nullptr}},
       "invalid args `data` for command `insert_row`: invalid type: null, expected a map"},
      {"update_row",
       {{"id", "f"}, {"tableName", "t"}, {"pks", Value::array()}},
       "invalid args `pks` for command `update_row`: invalid type: sequence, expected a map"},
      {"update_row",
       {{"id", "f"}, {"tableName", "t"}, {"pks", Value::object()}, {"column", "c"}},
       "invalid args `value` for command `update_row`: command update_row missing required key value"},
      // Decoding comes first: an id that is not live does not show.
      {"alter_table",
       {{"id", "nope"}, {"newDefinition", table_json("t")}},
       "invalid args `oldDefinition` for command `alter_table`: command alter_table missing required key "
       "oldDefinition"},
      {"create_table",
       {{"id", "f"}, {"definition", {{"columns", Value::array()}}}},
       "invalid args `definition` for command `create_table`: missing field `name`"},
      {"generate_table_sql",
       {{"id", "f"}, {"oldDefinition", nullptr}},
       "invalid args `newDefinition` for command `generate_table_sql`: command generate_table_sql missing "
       "required key newDefinition"},
      {"get_routine_definition",
       {{"id", "f"}, {"name", "p"}},
       "invalid args `routineType` for command `get_routine_definition`: command get_routine_definition missing "
       "required key routineType"},
      {"save_routine",
       {{"id", "f"}, {"definition", nullptr}},
       "invalid args `definition` for command `save_routine`: invalid type: null, expected struct "
       "RoutineDefinition"},
      {"get_view_definition", Value::object(),
       "invalid args `id` for command `get_view_definition`: command get_view_definition missing required key id"},
      {"save_view",
       {{"id", "f"}, {"definition", {{"name", "v"}}}},
       "invalid args `definition` for command `save_view`: missing field `definition`"},
      {"get_schema_cache", Value::object(),
       "invalid args `id` for command `get_schema_cache`: command get_schema_cache missing required key id"},
      {"refresh_schema_cache",
       {{"id", Value::array()}},
       "invalid args `id` for command `refresh_schema_cache`: invalid type: sequence, expected a string"},
      {"clear_schema_cache",
       {{"id", 1.5}},
       "invalid args `id` for command `clear_schema_cache`: invalid type: floating point `1.5`, expected a string"},
  };
  // FakeDriver::record appends every call before doing anything else, so an unchanged count after
  // the loop shows that no case got as far as a recorded driver operation. The count is taken
  // after connecting and compared relatively, so the connect itself does not matter.
  std::size_t before = fake->call_count();
  for (auto& c : cases) {
    Answer a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.text, c.text) << c.cmd;
  }
  EXPECT_EQ(fake->call_count(), before);
}

// The invocation is built by hand because `call` and `start` fill in JSON args and leave
// bytes_payload alone. The error must name `id`, the first key the command asks for. The reply
// fulfils a local promise, and get() blocks without a time limit until that has happened.
TEST_F(DbCommands, BytesPayloadNamesTheFirstKey) {
  std::promise<Answer> p;
  tw::Invocation inv;
  inv.command = "execute_query";
  inv.bytes_payload = true;
  inv.reply = [&](Answer a) { p.set_value(std::move(a)); };
  d.dispatch(app, std::move(inv));
  EXPECT_EQ(p.get_future().get().text,
            "invalid args `id` for command `execute_query`: command execute_query expected a value for key id but "
            "the IPC call used a bytes payload");
}

// The cache manager is put into the app first because refresh_schema_cache is among the commands
// tried. A connection does exist, under "F", so the test also shows that lookup neither ignores
// case nor falls back to whatever connection is open.
TEST_F(DbCommands, IdsWithoutLiveConnectionAnswerNotConnected) {
  manage_cache();
  connect_fake("F");  // ids compare exactly: "f" is not "F"
  Value def = table_json("t");
  Value routine = {{"name", "p"}, {"routineType", "procedure"}, {"definition", "x"}};
  Value view = {{"name", "v"}, {"definition", "SELECT 1"}};
  // Each entry carries a complete set of valid arguments, so decoding succeeds and the lookup of
  // "f" is the step that fails. A new entry with a missing key would get an "invalid args" text
  // instead and would not test the lookup.
  std::pair<const char*, Value> cases[] = {
      {"execute_query", {{"id", "f"}, {"query", "SELECT 1"}, {"execId", "e1"}}},
      {"get_objects", {{"id", "f"}}},
      {"get_table_list", {{"id", "f"}}},
      {"get_routine_list", {{"id", "f"}}},
      {"get_table_definition", {{"id", "f"}, {"tableName", "t"}}},
      {"get_table_indexes", {{"id", "f"}, {"tableName", "t"}}},
      {"insert_row", {{"id", "f"}, {"tableName", "t"}, {"data", Value::object()}}},
      {"update_row", {{"id", "f"}, {"tableName", "t"}, {"pks", Value::object()}, {"column", "c"}, {"value", 1}}},
      {"create_table", {{"id", "f"}, {"definition", def}}},
      {"alter_table", {{"id", "f"}, {"oldDefinition", def}, {"newDefinition", def}}},
      {"generate_table_sql", {{"id", "f"}, {"newDefinition", def}}},
      {"get_routine_definition", {{"id", "f"}, {"name", "p"}, {"routineType", "procedure"}}},
      {"save_routine", {{"id", "f"}, {"definition", routine}}},
      {"get_view_definition", {{"id", "f"}, {"name", "v"}}},
      {"save_view", {{"id", "f"}, {"definition", view}}},
      {"refresh_schema_cache", {{"id", "f"}}},
  };
  // "F" is served by the same fake driver, so a lookup that matched it by mistake would show up
  // here as an extra recorded call.
  std::size_t before = fake->call_count();
  for (auto& [cmd, args] : cases) {
    Answer a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text, "Not connected") << cmd;
  }
  EXPECT_EQ(fake->call_count(), before);
  // The failed execute_query registered nothing.
  EXPECT_EQ(call("cancel_query", {{"execId", "e1"}}).text, "false");
}

// The steps share one file and build on each other: the price update is read back by a query,
// alter_table needs the table made by create_table, and the final listing expects "made" and
// "dear" from earlier steps. Moving or removing a step can break later ones.
TEST_F(DbCommands, EveryCommandWorksOnASqliteFile) {
  connect_sqlite("s", root / "shop.db", kItemsSql);

  // This call passes a table name, an explicit null for an optional argument and an execution id
  // together. The answer must repeat the table name and list id as the primary key, and a SELECT
  // must report 0 affected rows.
  Answer a = call("execute_query", {{"id", "s"},
                                    {"query", "SELECT id, name FROM items ORDER BY id"},
                                    {"tableName", "items"},
                                    {"database", nullptr},
                                    {"execId", "run-1"}});
  ASSERT_TRUE(a.ok) << a.text;
  Value r = Value::parse(a.text);
  EXPECT_EQ(r["columns"], Value::parse(R"(["id","name"])"));
  EXPECT_EQ(r["rows"], Value::parse(R"([{"id":1,"name":"apple"},{"id":2,"name":"pear"}])"));
  EXPECT_EQ(r["primaryKeys"], Value::parse(R"(["id"])"));
  EXPECT_EQ(r["tableName"], "items");
  EXPECT_EQ(r["affectedRows"], 0);
  EXPECT_EQ(call("cancel_query", {{"execId", "run-1"}}).text, "false");  // finished runs leave no entry

  a = call("execute_query", {{"id", "s"}, {"query", "SELECT * FROM nowhere"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("no such table: nowhere"), std::string::npos) << a.text;

  a = call("get_table_list", {{"id", "s"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_NE(a.text.find("\"items\""), std::string::npos) << a.text;
  // Listing routines succeeds on SQLite even though asking for the definition of one fails further
  // down with kNoRoutines. The list command therefore must not be turned into an error for this
  // driver.
  EXPECT_TRUE(call("get_routine_list", {{"id", "s"}, {"catalog", nullptr}}).ok);

  a = call("get_table_definition", {{"id", "s"}, {"tableName", "items"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Value::parse(a.text)["name"], "items");
  EXPECT_EQ(Value::parse(a.text)["columns"].size(), 3u);

  // In SQLite an INTEGER PRIMARY KEY column is the rowid itself and gets no separate index, so the
  // index list is empty although the table has a primary key. The answer is compared as text,
  // which also fixes the key order and the compact spacing.
  a = call("get_table_indexes", {{"id", "s"}, {"tableName", "items"}});
  EXPECT_EQ(a.text, R"({"indexes":[],"foreignKeys":[]})");

  // The row leaves out id, which SQLite then assigns: with ids 1 and 2 present the new row gets 3.
  // The keys are also given in a different order from the table's columns, so values have to be
  // matched by name.
  a = call("insert_row", {{"id", "s"}, {"tableName", "items"}, {"data", {{"price", 2.5}, {"name", "fig"}}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Value::parse(a.text)["affectedRows"], 1);

  // A null `value` is real data and must store SQL NULL, unlike a missing `value` key, which
  // ArgumentErrorsStopBeforeAnyLookup expects to be refused. The SELECT that follows checks that
  // the price became null, beyond the reported count of one row.
  a = call("update_row",
           {{"id", "s"}, {"tableName", "items"}, {"pks", {{"id", 1}}}, {"column", "price"}, {"value", nullptr}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Value::parse(a.text)["affectedRows"], 1);
  a = call("execute_query", {{"id", "s"}, {"query", "SELECT price FROM items WHERE id = 1"}});
  EXPECT_EQ(Value::parse(a.text)["rows"], Value::parse(R"([{"price":null}])"));

  EXPECT_EQ(call("create_table", {{"id", "s"}, {"definition", table_json("made")}}).text, "null");
  // Leaving oldDefinition out and passing null must mean the same thing, a table that does not
  // exist yet, so both answers have to be equal and hold a CREATE TABLE statement.
  Answer absent = call("generate_table_sql", {{"id", "s"}, {"newDefinition", table_json("other")}});
  Answer null_old =
      call("generate_table_sql", {{"id", "s"}, {"oldDefinition", nullptr}, {"newDefinition", table_json("other")}});
  ASSERT_TRUE(absent.ok) << absent.text;
  EXPECT_EQ(absent.text, null_old.text);
  // The answer is a JSON string, quoted and escaped, so it is parsed back to plain text before the
  // search.
  EXPECT_NE(Value::parse(absent.text).get<std::string>().find("CREATE TABLE"), std::string::npos);

  // The new definition is the old one plus a nullable "note" column, so altering takes "made" from
  // one column to the two counted below. Both definitions are sent, since alter_table takes the
  // old and the new one as separate required arguments.
  Value grown = table_json("made");
  grown["columns"].push_back(Value{{"name", "note"},
                                   {"dataType", "TEXT"},
                                   {"isNullable", true},
                                   {"isPrimaryKey", false},
                                   {"isAutoIncrement", false},
                                   {"isNew", true}});
  a = call("alter_table", {{"id", "s"}, {"oldDefinition", table_json("made")}, {"newDefinition", grown}});
  EXPECT_EQ(a.text, "null");
  a = call("get_table_definition", {{"id", "s"}, {"tableName", "made"}});
  EXPECT_EQ(Value::parse(a.text)["columns"].size(), 2u);

  a = call("get_view_definition", {{"id", "s"}, {"name", "cheap"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Value::parse(a.text)["name"], "cheap");
  // The definition sent here is a whole CREATE VIEW statement whose view name agrees with the
  // separate `name` field. The final listing looks for "dear", so this step has to create the view
  // and not merely answer "null".
  a = call(
      "save_view",
      {{"id", "s"},
       {"definition", {{"name", "dear"}, {"definition", "CREATE VIEW dear AS SELECT * FROM items WHERE price > 5"}}}});
  EXPECT_EQ(a.text, "null");

  a = call("get_routine_definition", {{"id", "s"}, {"name", "p"}, {"routineType", "procedure"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, tw::sqlite::kNoRoutines);

  a = call("get_objects", {{"id", "s"}});
  ASSERT_TRUE(a.ok) << a.text;
  std::vector<std::string> names;
  for (auto& o : Value::parse(a.text)) names.push_back(o["name"].get<std::string>());
  // Names are looked up one by one, without regard to order or to the total, so further objects in
  // the listing would not fail the test.
  for (const char* n : {"items", "cheap", "made", "dear"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
}

// Five records go through both write_compact and write_query_answer, and the two must give the
// same bytes: an all-default one, a full one, one with further result sets, one with value kinds,
// and one with both. A field added to the record has to appear in both writers at the same place.
TEST_F(DbCommands, QueryAnswerIsTheRecordsCompactText) {
  tw::QueryResult plain;
  tw::QueryResult full;
  full.columns = {"a", "b\"c"};
  full.columnTypes = {"INTEGER", "TEXT"};
  full.rows = tw::json::RawJsonArray{R"([{"a":1,"b\"c":"x\ny"},{"a":null,"b\"c":"\u00e9"}])", 2};
  // This is the largest unsigned 64-bit value, 2^64 - 1; a writer going through a signed or
  // floating type would print something else.
  full.affectedRows = 18446744073709551615ULL;
  // 2^70 does not fit in 64 bits, so the time has to be written as a full 128-bit number. The cast
  // comes before the shift because shifting a narrower integer by 70 would be undefined.
  full.executionTimeMs = static_cast<unsigned __int128>(1) << 70;
  full.primaryKeys = {"a"};
  full.tableName = "t\\1";
  tw::QueryResult sets = full;
  // emplace() turns the absent optional into an empty list and returns it, so the first further
  // set can be pushed at once. The second further set has columns and no rows, which covers an
  // empty result after a filled one.
  sets.moreResults.emplace().push_back(full);
  sets.moreResults->emplace_back().columns = {"empty"};
  // The cells' kinds (a SQLite answer) come last, after any further sets.
  tw::QueryResult kinds = full;
  kinds.valueKinds = std::vector<std::string>{"I", "TNH"};
  tw::QueryResult sets_and_kinds = sets;
  sets_and_kinds.valueKinds = std::vector<std::string>{"R", "B"};
  for (tw::QueryResult* r : {&plain, &full, &sets, &kinds, &sets_and_kinds}) {
    // The expected text is made first, from the untouched record. write_query_answer then gets a
    // copy it may empty, so *r still holds the rows to compare with afterwards.
    const std::string expected = tw::json::write_compact(*r);
    tw::QueryResult consumed = *r;
    tw::QueryAnswer a = tw::write_query_answer(std::move(consumed));
    EXPECT_EQ(a.joined(), expected);
    EXPECT_EQ(a.head + a.rows.joined() + a.tail, expected);
    EXPECT_EQ(a.rows, r->rows.text);
    // Reading the moved-from record is deliberate: its rows must be left as the empty array, which
    // shows that the text was taken over and not copied.
    EXPECT_EQ(consumed.rows.joined(), "[]");
  }
}

// The rows of a result as the row writer keeps them (in chunks) and, apart,
// as one string: the answer built from the chunks must be, byte for byte,
// the single text the record's writer makes from that string.
TEST_F(DbCommands, QueryAnswerFromChunksIsTheSingleTextForTrickySizes) {
  constexpr std::size_t kChunk = 64u << 10;  // the first chunk
  // Rows text sizes: the empty array, one row, the first chunk exactly
  // full, one byte past it, and many chunks.
  for (std::size_t target : {std::size_t{2}, std::size_t{12}, kChunk, kChunk + 1, std::size_t{20} << 20}) {
    // Each row is built twice, through the RowWriter and by hand into `rows`. The hand-built
    // string must match the writer's format exactly, or the final comparison fails for reasons
    // unrelated to the answer.
    tw::db::RowWriter w({"v"}, {"TEXT"});
    std::string rows = "[";
    std::size_t count = 0;
    // A row is {"v":"x…"} plus its comma; the last row is sized to land
    // on the target exactly.
    while (rows.size() + 1 < target) {
      // An empty cell's row, {"v":""}, is 8 bytes, and each row after the first adds a comma. For
      // target 12, room is 12 - 1 - 1 = 10, so the cell gets 2 letters and the text is
      // [{"v":"aa"}], exactly 12 bytes. For target 2 the loop never runs and the text is [].
      const std::size_t overhead = (count ? 1 : 0) + 8;  // ,{"v":""}
      const std::size_t room = target - 1 - rows.size();
      if (room < overhead) break;
      // A 1000-letter cell is used while at least 1000 bytes would remain after it, so the next
      // row always fits and the last one can absorb the rest. For 65536 bytes that gives 63 rows
      // of 1000 letters, ending at 63567 bytes, then a last cell of 1968 - 9 = 1959 letters; the
      // closing bracket completes the target.
      const std::size_t cell = room >= overhead + 2000 ? 1000 : room - overhead;
      // The letter changes from row to row, so swapped or repeated neighbouring chunks would alter
      // the text instead of going unnoticed.
      std::string value(cell, static_cast<char>('a' + count % 26));
      w.add_row([&](std::string& out, std::size_t) { tw::json::append_quoted(out, value); });
      // The comma depends on the count before the increment, so the first row gets none.
      // Afterwards `count` is the number of rows, which RawJsonArray needs below.
      rows += count++ ? "," : "";
      rows += "{\"v\":\"" + value + "\"}";
    }
    rows += ']';
    ASSERT_EQ(rows.size(), target);
    tw::QueryResult chunked;
    w.finish(chunked);
    chunked.affectedRows = 3;
    chunked.tableName = "t";
    // The copy is taken after finish() and after the other fields are set, so the two records
    // differ in nothing but how their rows are held.
    tw::QueryResult single = chunked;
    single.rows = tw::json::RawJsonArray(rows, count);
    const std::string expected = tw::json::write_compact(single);

    // The number of pieces has to be read before the record is moved into the answer. An equal
    // number afterwards shows that the chunks were passed on and not joined into one string.
    const std::size_t pieces = chunked.rows.text.pieces().size();
    tw::QueryAnswer a = tw::write_query_answer(std::move(chunked));
    EXPECT_EQ(a.rows.pieces().size(), pieces) << target;
    // Comparing inside EXPECT_TRUE keeps a failure message short; EXPECT_EQ would print both
    // texts, which reach 20 MiB for the largest target.
    EXPECT_TRUE(a.joined() == expected) << target;
    std::string sent = a.head;
    for (auto p : a.rows.pieces()) sent += p;
    sent += a.tail;
    EXPECT_TRUE(sent == expected) << target;
    // Without this check the large targets could pass while held as one string, and the chunked
    // path would go untested. For sizes up to one chunk the number of pieces is left open.
    if (target > kChunk) {
      EXPECT_GT(pieces, 1u) << target;
    }
  }
}

TEST_F(DbCommands, ArgumentsReachTheDriverInOrder) {
  connect_fake("f");
  Value def = table_json("t");
  Value flagged = def;
  flagged["columns"][0]["isNew"] = true;  // the editor's row flags never reach a driver
  // Reading the definition into the record and writing it out gives the form FakeDriver records,
  // with the same fields filled in or dropped. The flagged variant is expected to produce this
  // same value, which proves that isNew was lost on the way.
  Value def_text = Value::parse(tw::json::write_compact(tw::json::read_value<tw::TableDefinition>(def)));
  // `call` is the expected record: the operation, then the driver's arguments in parameter order,
  // with null for an optional argument that was absent or null. So update_row lists table, keys,
  // column, value, catalog, schema. The connection id does not appear, because it merely selects
  // the driver. A null `call` means that no call may be recorded.
  struct Case {
    const char* cmd;
    Value args;
    Value call;
    std::string answer;
  } cases[] = {
      {"execute_query",
       {{"id", "f"}, {"query", ""}, {"tableName", "t"}, {"database", "db"}, {"schema", nullptr}},
       {"execute_query", "", "t", "db", nullptr},
       ""},
      {"get_table_list", {{"id", "f"}}, {"get_table_list", nullptr, nullptr}, ""},
      {"get_routine_list", {{"id", "f"}, {"catalog", "c"}, {"schema", "s"}}, {"get_routine_list", "c", "s"}, ""},
      {"get_table_definition",
       {{"id", "f"}, {"tableName", ""}, {"schema", "s"}},
       {"get_table_definition", "", nullptr, "s"},
       ""},
      {"get_table_indexes", {{"id", "f"}, {"tableName", "t"}}, Value(), R"({"indexes":[],"foreignKeys":[]})"},
      {"insert_row",
       {{"id", "f"}, {"tableName", "t"}, {"data", {{"b", 2}, {"a", "x"}}}, {"catalog", "c"}},
       {"insert_row", "t", {{"b", 2}, {"a", "x"}}, "c", nullptr},
       R"({"affectedRows":1,"query":"INSERT"})"},
      {"update_row",
       {{"id", "f"}, {"tableName", "t"}, {"pks", {{"id", 7}}}, {"column", "c"}, {"value", nullptr}, {"schema", "s"}},
       {"update_row", "t", {{"id", 7}}, "c", nullptr, nullptr, "s"},
       R"({"affectedRows":1,"query":"UPDATE"})"},
      {"create_table", {{"id", "f"}, {"definition", flagged}}, {"create_table", def_text}, "null"},
      {"alter_table",
       {{"id", "f"}, {"oldDefinition", def}, {"newDefinition", flagged}},
       {"alter_table", def_text, def_text},
       "null"},
      {"generate_table_sql",
       {{"id", "f"}, {"oldDefinition", nullptr}, {"newDefinition", def}},
       {"generate_table_sql", nullptr, "t"},
       R"("")"},
      {"generate_table_sql",
       {{"id", "f"}, {"oldDefinition", def}, {"newDefinition", def}},
       {"generate_table_sql", def_text, "t"},
       R"("ALTER t")"},
      {"get_routine_definition",
       {{"id", "f"}, {"name", "p"}, {"routineType", "PROCEDURE"}, {"catalog", "c"}},
       {"get_routine_definition", "p", "PROCEDURE", "c", nullptr},
       R"({"name":"p","routineType":"PROCEDURE","definition":"BEGIN END","catalog":"c","schema":""})"},
      {"save_routine",
       {{"id", "f"}, {"definition", {{"name", "p"}, {"routineType", "function"}, {"definition", "x"}}}},
       {"save_routine",
        {{"name", "p"}, {"routineType", "function"}, {"definition", "x"}, {"catalog", nullptr}, {"schema", nullptr}}},
       "null"},
      {"get_view_definition",
       {{"id", "f"}, {"name", "v"}, {"schema", "s"}},
       {"get_view_definition", "v", nullptr, "s"},
       R"({"name":"v","definition":"SELECT 1","catalog":"","schema":"s"})"},
      {"save_view",
       {{"id", "f"}, {"definition", {{"name", "v"}, {"definition", "SELECT 2"}, {"catalog", "c"}}}},
       {"save_view", {{"name", "v"}, {"definition", "SELECT 2"}, {"catalog", "c"}, {"schema", nullptr}}},
       "null"},
  };
  for (auto& c : cases) {
    std::size_t before = fake->call_count();
    Answer a = call(c.cmd, c.args);
    ASSERT_TRUE(a.ok) << c.cmd << ": " << a.text;
    if (!c.answer.empty()) {  // empty: the answer is the driver's record, not looked at here
      EXPECT_EQ(a.text, c.answer) << c.cmd;
    }
    if (c.call.is_null()) {
      EXPECT_EQ(fake->call_count(), before) << c.cmd;  // the contract's default body
    } else {
      // This assertion stops the test before calls.back() is read if nothing was recorded.
      ASSERT_EQ(fake->call_count(), before + 1) << c.cmd;
      // The driver's lists are guarded by `mu`, since commands may run on other threads.
      // call_count() takes the same non-recursive mutex, so it must not be called while this lock
      // is held.
      std::lock_guard lock(fake->mu);
      EXPECT_EQ(fake->calls.back(), c.call) << c.cmd;
    }
  }
}

TEST_F(DbCommands, DriverErrorTextsPassThroughUnchanged) {
  connect_fake("f");
  // Quotes, backticks, a non-ASCII letter and a line break are all in the text, so any escaping,
  // trimming or prefixing on the way would show. Compare
  // FailedTaskAnswersTaskErrorAndTheConnectionStaysUsable, where the message is expected in
  // escaped form.
  const std::string text = "Failed to save view: near \"VIEWW\": syntax error `ü`\n(1064)";
  // record() runs this hook after logging the call and after releasing its lock, so every scripted
  // operation fails with a DbError from inside the driver.
  fake->on_call = [&](const std::string&) { throw tw::DbError(text); };
  std::pair<const char*, Value> cases[] = {
      {"execute_query", {{"id", "f"}, {"query", "x"}, {"execId", "e"}}},
      {"get_objects", {{"id", "f"}}},
      {"get_table_list", {{"id", "f"}}},
      {"update_row", {{"id", "f"}, {"tableName", "t"}, {"pks", Value::object()}, {"column", "c"}, {"value", 1}}},
      {"save_view", {{"id", "f"}, {"definition", {{"name", "v"}, {"definition", "x"}}}}},
  };
  for (auto& [cmd, args] : cases) {
    Answer a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text, text) << cmd;
  }
  EXPECT_EQ(call("cancel_query", {{"execId", "e"}}).text, "false");
}

TEST_F(DbCommands, LongQueryCancelledMidwayThenTheConnectionRunsOn) {
  // ":memory:" has exactly one connection, so the statements that follow can
  // only run once the engine has really stopped the cancelled one.
  Answer c = call("connect", {{"config", config_json("m", tw::DbType::Sqlite, ":memory:")}});
  ASSERT_TRUE(c.ok) << c.text;

  // `start` returns at once with a future, whereas `call` would wait for the answer and leave no
  // chance to cancel. The helper then repeats cancel_query, as the run may not be registered yet
  // at the first try.
  auto run = start("execute_query", {{"id", "m"}, {"query", kLongQuery}, {"execId", "run"}});
  ASSERT_TRUE(cancel_when_registered("run"));
  Answer a = wait(run);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Query cancelled by user");
  EXPECT_EQ(call("cancel_query", {{"execId", "run"}}).text, "false");  // already cancelled

  a = call("execute_query", {{"id", "m"}, {"query", "SELECT 41 + 1 AS n"}, {"execId", "run"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Value::parse(a.text)["rows"], Value::parse(R"([{"n":42}])"));
  EXPECT_EQ(call("cancel_query", {{"execId", "run"}}).text, "false");  // that run has answered
}

TEST_F(DbCommands, ReusedExecIdLeavesTheLaterRunCancellable) {
  connect_fake("f");
  // Gates have to exist before the queries start: the driver looks them up by query text and runs
  // straight through if it finds none.
  auto first_gate = fake->gate("first");
  auto second_gate = fake->gate("second");
  auto first = start("execute_query", {{"id", "f"}, {"query", "first"}, {"execId", "e"}});
  // Waiting until the first query is inside the driver before starting the second fixes which run
  // is the later one.
  first_gate->wait_for_waiters(1);
  auto second = start("execute_query", {{"id", "f"}, {"query", "second"}, {"execId", "e"}});
  second_gate->wait_for_waiters(1);

  // The earlier run ends first; it must not take the later run's entry along.
  first_gate->open();
  Answer a = wait(first);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Value::parse(a.text)["rows"], Value::parse(R"([{"q":"first"}])"));

  // "true" shows that the entry survived the end of the first run. The second gate is never
  // opened, so that run can finish only through its cancel token. The driver then throws
  // "interrupted", yet the caller must see the cancellation text.
  EXPECT_EQ(call("cancel_query", {{"execId", "e"}}).text, "true");
  a = wait(second);
  EXPECT_EQ(a.text, "Query cancelled by user");
  EXPECT_EQ(call("cancel_query", {{"execId", "e"}}).text, "false");
}

TEST_F(DbCommands, CancelAbortsOnlyTheLatestRunOfAnExecId) {
  connect_fake("f");
  auto first_gate = fake->gate("first");
  auto second_gate = fake->gate("second");
  auto first = start("execute_query", {{"id", "f"}, {"query", "first"}, {"execId", "e"}});
  first_gate->wait_for_waiters(1);
  auto second = start("execute_query", {{"id", "f"}, {"query", "second"}, {"execId", "e"}});
  second_gate->wait_for_waiters(1);

  EXPECT_EQ(call("cancel_query", {{"execId", "e"}}).text, "true");
  EXPECT_EQ(wait(second).text, "Query cancelled by user");
  EXPECT_EQ(call("cancel_query", {{"execId", "e"}}).text, "false");  // the earlier run was replaced, not kept

  // The first run is still held at its gate after the cancel. Opening it must give a normal
  // answer, which proves that the cancel did not reach the run whose entry had been replaced.
  first_gate->open();
  Answer a = wait(first);
  EXPECT_TRUE(a.ok) << a.text;
}

TEST_F(DbCommands, RunWithoutExecIdIsNotRegistered) {
  connect_fake("f");
  auto gate = fake->gate("slow");
  auto run = start("execute_query", {{"id", "f"}, {"query", "slow"}});
  gate->wait_for_waiters(1);
  // These are ids a run without one might be filed under by mistake: an empty string, its query
  // text, or a missing value turned into text. The query is held at its gate meanwhile, so "false"
  // cannot be due to the run having finished.
  for (const char* id : {"", "slow", "undefined"}) EXPECT_EQ(call("cancel_query", {{"execId", id}}).text, "false");
  gate->open();
  EXPECT_TRUE(wait(run).ok);
}

TEST_F(DbCommands, FailedTaskAnswersTaskErrorAndTheConnectionStaysUsable) {
  connect_fake("f");
  std::atomic<int> calls{0};
  // A logic_error is not a DbError and so stands for a failure inside the task. It is thrown for
  // the first query alone: the counter goes from 0 to 1, and the later query "y" passes.
  fake->on_call = [&](const std::string& op) {
    if (op == "execute_query" && calls++ == 0) throw std::logic_error("bad \"cell\"\n\tat row 3");
  };
  Answer a = call("execute_query", {{"id", "f"}, {"query", "x"}, {"execId", "e"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(std::regex_match(
      a.text, std::regex(R"(Task error: task [0-9]+ panicked with message "bad \\"cell\\"\\n\\tat row 3")")))
      << a.text;
  EXPECT_EQ(call("cancel_query", {{"execId", "e"}}).text, "false");
  EXPECT_TRUE(call("execute_query", {{"id", "f"}, {"query", "y"}}).ok);
}

TEST_F(DbCommands, ConcurrentCommandsOnOneConnection) {
  connect_fake("f");
  // Operations other than execute_query wait at a gate named after the operation, so this holds
  // the listing inside the driver while queries run freely.
  auto gate = fake->gate("get_table_list");
  auto slow = start("get_table_list", {{"id", "f"}});
  gate->wait_for_waiters(1);
  // The slow listing holds no lock that the others need.
  EXPECT_TRUE(call("execute_query", {{"id", "f"}, {"query", "fast"}}).ok);
  EXPECT_TRUE(call("get_table_definition", {{"id", "f"}, {"tableName", "t"}}).ok);
  // A zero wait merely polls. The timeout shows that the listing was still held when the other two
  // commands had answered, so they did not queue behind it.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate->open();
  EXPECT_TRUE(wait(slow).ok);

  connect_sqlite("s", root / "busy.db", kItemsSql);
  std::vector<std::future<Answer>> runs;
  // Multiples of 3 from 0 to 21 give 8 inserts, and the other 16 runs are counts with distinct
  // execution ids, so none replaces another's entry. What those counts return depends on timing
  // and is not checked; the exact total, 2 + 8 = 10, is read once all runs have answered.
  for (int i = 0; i < 24; ++i) {
    if (i % 3 == 0) {
      runs.push_back(
          start("insert_row", {{"id", "s"}, {"tableName", "items"}, {"data", {{"name", "n" + std::to_string(i)}}}}));
    } else {
      runs.push_back(
          start("execute_query",
                {{"id", "s"}, {"query", "SELECT count(*) AS n FROM items"}, {"execId", "x" + std::to_string(i)}}));
    }
  }
  for (auto& r : runs) {
    Answer a = wait(r);
    EXPECT_TRUE(a.ok) << a.text;
  }
  Answer n = call("execute_query", {{"id", "s"}, {"query", "SELECT count(*) AS n FROM items"}});
  EXPECT_EQ(Value::parse(n.text)["rows"][0]["n"], 2 + 8);
}

TEST_F(DbCommands, GetObjectsConnectsASavedConnectionOnDemand) {
  fs::path file = root / "saved.db";
  tw::test::run_sql_on_file(file, kItemsSql);
  // Setting user_version makes SQLite write a real database file without any tables. It must list
  // as "[]", which keeps an empty database apart from one that could not be opened.
  tw::test::run_sql_on_file(root / "empty.db", "PRAGMA user_version = 1;");
  for (auto& [id, type, host] : std::vector<std::tuple<std::string, tw::DbType, std::string>>{
           {"saved", tw::DbType::Sqlite, file.string()},
           {"empty", tw::DbType::Sqlite, (root / "empty.db").string()},
           {"missing-file", tw::DbType::Sqlite, (root / "nope.db").string()},
           {"refused", tw::DbType::MySQL, "refuse"}}) {
    ASSERT_TRUE(call("save_connection", {{"config", config_json(id, type, host)}}).ok);
  }
  // Saving a configuration must not open it. Without this check, the listing below could succeed
  // on a connection that was already live.
  ASSERT_EQ(db->find("saved"), nullptr);

  Answer a = call("get_objects", {{"id", "saved"}});
  ASSERT_TRUE(a.ok) << a.text;
  Value listed = Value::parse(a.text);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "items");  // the driver's order
  EXPECT_EQ(listed[1]["name"], "cheap");
  // The connection opened for the listing stays registered, so the query after it works without a
  // connect command.
  EXPECT_NE(db->find("saved"), nullptr);
  EXPECT_TRUE(call("execute_query", {{"id", "saved"}, {"query", "SELECT 1 AS one"}}).ok);

  EXPECT_EQ(call("get_objects", {{"id", "empty"}}).text, "[]");
  // Connect failures are not the answer: the tree shows "Not connected".
  for (const char* id : {"missing-file", "refused", "never-saved"}) {
    EXPECT_EQ(call("get_objects", {{"id", id}}).text, "Not connected") << id;
  }

  // A damaged file is read only for ids that are not live.
  fs::path json_file = settings->get_data_dir() / "connections.json";
  // The file is cut off in the middle of an entry. "saved" is live by now and must still answer,
  // while "other" forces a read of the file and must report the reader's error instead of "Not
  // connected".
  tw::test::write_text_file(json_file, "[{\"id\": ");
  a = call("get_objects", {{"id", "saved"}});
  EXPECT_TRUE(a.ok) << a.text;
  std::string reader_error;
  // The expected text is taken from the reader itself, so the test does not depend on its wording.
  // The assertion after it makes sure the damaged file really was refused.
  try {
    configs->load_connections(settings->get_data_dir());
  } catch (const tw::ConfigError& e) {
    reader_error = e.what();
  }
  ASSERT_FALSE(reader_error.empty());
  a = call("get_objects", {{"id", "other"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, reader_error);
}

}  // namespace
