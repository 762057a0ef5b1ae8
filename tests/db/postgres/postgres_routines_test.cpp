// PostgreSQL routines that share a name, against the test server: each
// overload is listed under a name of its own in the object tree and the
// routine list, opens its own text by that name on any search path, and a
// save replaces the routine it was opened on and no other.
#include <algorithm>
#include <map>

#include "db/postgres/postgres_fixture.hpp"

namespace tw::test {
namespace {

class PostgresRoutines : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped()) return;
    exec(
        "CREATE SCHEMA sales; CREATE TYPE mood AS ENUM ('sad', 'happy');"
        "CREATE FUNCTION f(x integer) RETURNS text LANGUAGE sql AS $$ SELECT 'int' $$;"
        "CREATE FUNCTION f(x text) RETURNS text LANGUAGE sql AS $$ SELECT 'text' $$;"
        "CREATE FUNCTION f(m mood, ms mood[]) RETURNS text LANGUAGE sql AS $$ SELECT 'mood' $$;"
        "CREATE PROCEDURE p(a integer) LANGUAGE sql AS $$ SELECT 1 $$;"
        "CREATE PROCEDURE p(a text, INOUT b integer) LANGUAGE sql AS $$ SELECT 2 $$;"
        "CREATE FUNCTION lone(x integer) RETURNS int LANGUAGE sql AS $$ SELECT x $$;"
        "CREATE AGGREGATE total(integer) (sfunc = int4pl, stype = integer);"
        "CREATE FUNCTION total(x text) RETURNS int LANGUAGE sql AS $$ SELECT 0 $$;"
        "CREATE FUNCTION w() RETURNS int LANGUAGE internal WINDOW AS 'window_row_number';"
        "CREATE FUNCTION sales.\"My Func\"(x integer) RETURNS int LANGUAGE sql AS $$ SELECT 1 $$;"
        "CREATE FUNCTION sales.\"My Func\"(x \"char\") RETURNS int LANGUAGE sql AS $$ SELECT 2 $$;"
        "CREATE FUNCTION sales.f(x integer) RETURNS text LANGUAGE sql AS $$ SELECT 'sales' $$;"
        "CREATE FUNCTION sales.\"Lone \"\"Func\"\"\"() RETURNS int LANGUAGE sql AS $$ SELECT 4 $$;"
        "CREATE FUNCTION \"odd(name)\"() RETURNS int LANGUAGE sql AS $$ SELECT 3 $$");
  }

  // The server's own text of the routine `regprocedure` names.
  std::string server_text(const std::string& regprocedure) {
    return scalar("SELECT pg_get_functiondef('" + regprocedure + "'::regprocedure)").value_or("");
  }

  std::string opened(const std::string& name, OptText schema, OptText tab = std::nullopt) {
    return driver_
        ->get_routine_definition(name, "function", std::nullopt, std::move(schema), OpContext(CancelToken(), tab))
        .definition;
  }

  std::string refusal(const std::function<void()>& call) {
    try {
      call();
    } catch (const DbError& e) {
      return e.message();
    }
    return "";
  }

  RoutineDefinition routine(const std::string& name, OptText schema, const std::string& text) {
    RoutineDefinition d;
    d.name = name;
    d.routineType = "FUNCTION";
    d.schema = std::move(schema);
    d.definition = text;
    return d;
  }

  // The body of each overload of f, keyed by its regprocedure text.
  std::map<std::string, std::string> bodies_of_f() {
    std::map<std::string, std::string> out;
    for (const auto& row : db_->admin()
                               .query("SELECT p.oid::regprocedure::text, p.prosrc FROM pg_proc p "
                                      "WHERE p.proname = 'f' AND p.pronamespace = 'public'::regnamespace")
                               .cells)
      out[row[0].value_or("")] = row[1].value_or("");
    return out;
  }
};

// Every routine the tree lists, and the text its name opens: the server's
// text of that very routine.
TEST_F(PostgresRoutines, EachOverloadIsListedUnderItsOwnNameAndOpensItsOwnText) {
  struct Want {
    const char* schema;
    const char* name;
    const char* type;
    const char* regprocedure;  // as the admin connection (default path) names it
  };
  const Want want[] = {
      {"public", "\"odd(name)\"()", "function", "\"odd(name)\"()"},
      {"public", "f(integer)", "function", "f(integer)"},
      {"public", "f(public.mood,public.mood[])", "function", "f(mood,mood[])"},
      {"public", "f(text)", "function", "f(text)"},
      {"public", "lone", "function", "lone(integer)"},
      {"public", "p(integer)", "procedure", "p(integer)"},
      {"public", "p(text,integer)", "procedure", "p(text,integer)"},
      {"public", "total(text)", "function", "total(text)"},  // its aggregate twin is not in the tree
      {"public", "w", "function", "w()"},
      {"sales", "\"My Func\"(\"char\")", "function", "sales.\"My Func\"(\"char\")"},
      {"sales", "\"My Func\"(integer)", "function", "sales.\"My Func\"(integer)"},
      {"sales", "f", "function", "sales.f(integer)"},
      {"sales", "Lone \"Func\"", "function", "sales.\"Lone \"\"Func\"\"\"()"},  // alone: its bare name, unquoted
  };
  std::vector<std::string> listed;
  for (const auto& o : driver_->get_objects(OpContext{})) {
    if (o.objectType == "function" || o.objectType == "procedure")
      listed.push_back(o.schema.value_or("") + " " + o.name + " " + o.objectType);
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (const auto& w : want) expected.push_back(std::string(w.schema) + " " + w.name + " " + w.type);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  for (const auto& w : want) {
    const std::string text = opened(w.name, std::string(w.schema));
    EXPECT_EQ(text, server_text(w.regprocedure)) << w.name;
    EXPECT_FALSE(text.empty()) << w.name;
  }
}

TEST_F(PostgresRoutines, TheRoutineListNamesEachOverloadAsTheTreeDoes) {
  json::Value rows = json::parse(driver_->get_routine_list(std::nullopt, std::nullopt, OpContext{}).rows.joined());
  std::vector<std::string> seen;
  for (const auto& r : rows) seen.push_back(r["Name"].get<std::string>() + " " + r["Type"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "f(integer) FUNCTION",
                      "f(public.mood,public.mood[]) FUNCTION",
                      "f(text) FUNCTION",
                      "lone FUNCTION",
                      "\"odd(name)\"() FUNCTION",
                      "p(integer) PROCEDURE",
                      "p(text,integer) PROCEDURE",
                      "total(integer) AGGREGATE",
                      "total(text) FUNCTION",
                      "w WINDOW",
                  }));
  json::Value sales = json::parse(driver_->get_routine_list(std::nullopt, "sales", OpContext{}).rows.joined());
  ASSERT_EQ(sales.size(), 4u);
  EXPECT_EQ(sales[0]["Name"], "Lone \"Func\"");
  EXPECT_EQ(sales[1]["Name"], "\"My Func\"(\"char\")");
  EXPECT_EQ(sales[3]["Name"], "f");
}

// A name that does not say which routine it means is refused with a text
// that says why, never answered with one of the routines.
TEST_F(PostgresRoutines, ANameThatMeansNoOneRoutineIsRefusedWithAReason) {
  struct Case {
    const char* name;
    OptText schema;
    const char* message;
  };
  const Case cases[] = {
      {"f", std::nullopt,
       "Routine \"f\" is overloaded: f(integer), f(text), f(public.mood,public.mood[]); open one of them by its "
       "argument types"},
      {"p", "public",
       "Routine \"p\" is overloaded in schema \"public\": p(integer), p(text,integer); open one of them by its "
       "argument types"},
      {"total(integer)", std::nullopt,
       "Routine \"total(integer)\" is an aggregate function, which has no CREATE FUNCTION text"},
      {"f(bigint)", std::nullopt, "Routine \"f(bigint)\" was not found"},
      {"lone", "sales", "Routine \"lone\" was not found in schema \"sales\""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { opened(c.name, c.schema); }), c.message) << c.name;
  // The bare name of the one routine under it keeps opening it.
  EXPECT_EQ(opened("lone", std::nullopt), server_text("lone(integer)"));
}

// The name is the same whatever the search path of the session that reads
// it: a tab whose session switched its schema still opens the routine the
// tree listed on a pooled connection.
TEST_F(PostgresRoutines, ANameOpensItsRoutineOnASessionWithAnotherSearchPath) {
  const OptText tab = "routine-tab";
  run("SET search_path TO sales", std::nullopt, std::nullopt, tab);
  // The server writes the text for that path (public.mood): the body tells
  // the routine.
  struct Case {
    const char* name;
    const char* schema;
    const char* body;
  };
  const Case reads[] = {
      {"f(public.mood,public.mood[])", "public", "SELECT 'mood'"},
      {"f(integer)", "public", "SELECT 'int'"},
      {"f(integer)", "sales", "SELECT 'sales'"},
  };
  for (const auto& c : reads)
    EXPECT_NE(opened(c.name, std::string(c.schema), tab).find(c.body), std::string::npos) << c.name << " " << c.schema;
}

TEST_F(PostgresRoutines, AnOverloadsTextSavesBackOverItselfOnly) {
  RoutineDefinition d = driver_->get_routine_definition("f(text)", "function", std::nullopt, "public", OpContext{});
  d.definition.replace(d.definition.find("'text'"), 6, "'edited'");
  driver_->save_routine(d, OpContext{});
  EXPECT_EQ(bodies_of_f(), (std::map<std::string, std::string>{{"f(integer)", " SELECT 'int' "},
                                                               {"f(mood,mood[])", " SELECT 'mood' "},
                                                               {"f(text)", " SELECT 'edited' "}}));
  // A text that now declares other argument types makes a new overload
  // and leaves the one it came from as it was.
  d.definition = "CREATE OR REPLACE FUNCTION public.f(x bigint) RETURNS text LANGUAGE sql AS $$ SELECT 'big' $$";
  driver_->save_routine(d, OpContext{});
  EXPECT_EQ(bodies_of_f().size(), 4u);
  EXPECT_EQ(bodies_of_f()["f(text)"], " SELECT 'edited' ");
}

// The text of one overload turned into the text of another one would
// overwrite that one, which nobody opened: the save is undone and says so.
TEST_F(PostgresRoutines, ASaveThatWouldReplaceAnotherRoutineIsRefusedAndUndone) {
  const std::map<std::string, std::string> before = bodies_of_f();
  const std::string over_text = "CREATE OR REPLACE FUNCTION f(x text) RETURNS text LANGUAGE sql AS $$ SELECT 'lost' $$";
  struct Case {
    const char* what;
    RoutineDefinition d;
    OptText tab;
    const char* message;
  };
  const Case cases[] = {
      {"another overload", routine("f(integer)", "public", over_text), std::nullopt,
       "Failed to save routine: the text replaces public.f(text), which is not the routine opened here "
       "(public.f(integer)); nothing was saved. Open public.f(text) to change it"},
      {"a bare name that several share", routine("f", std::nullopt, over_text), std::nullopt,
       "Failed to save routine: the text replaces public.f(text), which was not opened here; nothing was saved. "
       "Open public.f(text) to change it"},
      {"a new routine", routine("", "public", over_text), "new-tab",
       "Failed to save routine: the text replaces public.f(text), which was not opened here; nothing was saved. "
       "Open public.f(text) to change it"},
      {"the same name in another schema", routine("f", "sales", over_text), "sales-tab",
       "Failed to save routine: the text replaces public.f(text), which is not the routine opened here "
       "(sales.f(integer)); nothing was saved. Open public.f(text) to change it"},
  };
  for (const auto& c : cases) {
    // The text names its schema: in sales, it still reaches public.f(text).
    RoutineDefinition d = c.d;
    if (d.schema == "sales") d.definition.replace(d.definition.find("f(x"), 1, "public.f");
    EXPECT_EQ(refusal([&] { driver_->save_routine(d, OpContext(CancelToken(), c.tab)); }), c.message) << c.what;
    EXPECT_EQ(bodies_of_f(), before) << c.what;
  }
}

// Inside a tab's open transaction the save is a savepoint of it: a refused
// save leaves the transaction open with its own work, and a saved one
// stays the transaction's to commit.
TEST_F(PostgresRoutines, InATabsOpenTransactionTheSaveIsASavepoint) {
  const OptText tab = "tx-tab";
  run("BEGIN", std::nullopt, std::nullopt, tab);
  run("CREATE TABLE kept (id int)", std::nullopt, std::nullopt, tab);
  RoutineDefinition over = routine(
      "f(integer)", "public", "CREATE OR REPLACE FUNCTION f(x text) RETURNS text LANGUAGE sql AS $$ SELECT 'x' $$");
  EXPECT_NE(refusal([&] { driver_->save_routine(over, OpContext(CancelToken(), tab)); }), "");
  RoutineDefinition own = routine(
      "f(integer)", "public", "CREATE OR REPLACE FUNCTION f(x integer) RETURNS text LANGUAGE sql AS $$ SELECT 'y' $$");
  driver_->save_routine(own, OpContext(CancelToken(), tab));
  EXPECT_EQ(bodies_of_f()["f(integer)"], " SELECT 'int' ");  // not committed yet
  run("COMMIT", std::nullopt, std::nullopt, tab);
  EXPECT_EQ(bodies_of_f()["f(integer)"], " SELECT 'y' ");
  EXPECT_EQ(scalar("SELECT to_regclass('public.kept') IS NOT NULL"), "t");
}

// Only texts that create a routine run in a transaction of the save's own:
// a procedure that commits may still be called from the editor.
TEST_F(PostgresRoutines, OtherTextsRunAsBefore) {
  exec(
      "CREATE TABLE marks (n int);"
      "CREATE PROCEDURE mark() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO marks VALUES (1); COMMIT; END $$");
  driver_->save_routine(routine("mark", "public", "CALL mark()"), OpContext{});
  EXPECT_EQ(scalar("SELECT count(*) FROM marks"), "1");
}

}  // namespace
}  // namespace tw::test
