// The outline of stored CREATE TABLE texts: the clauses a rebuild carries
// over, cut from the text as written whatever quotes, brackets and comments
// stand around them.
#include <gtest/gtest.h>

#include "db/sqlite/table_text.hpp"

namespace tw::test {
namespace {

using sqlite::read_table_text;

// One line per column: name, then "collate=…", "check=…" and "auto" as
// found; then "table check=…" lines and "options=…".
std::string outline(std::string_view sql) {
  auto t = read_table_text(sql);
  // A text that cannot be outlined becomes a plain word, so refusals are compared as strings like
  // all other cases.
  if (!t) return "none";
  std::string out;
  for (const auto& c : t->columns) {
    out += c.name;
    if (!c.collation.empty()) out += " collate=" + c.collation;
    // Both parts are printed because they differ: text is the whole clause with its CONSTRAINT
    // name, expression just what stands inside the brackets of CHECK.
    for (const auto& k : c.checks) out += " check=" + k.text + " expr=" + k.expression;
    if (c.autoincrement) out += " auto";
    // Printed last, wherever the clause stands in the SQL. In an expected outline a check
    // therefore comes before the generated text, even when both follow each other the other way
    // round in the column.
    if (!c.generated.empty()) out += " generated=" + c.generated + " expr=" + c.generated_expression;
    out += "\n";
  }
  for (const auto& k : t->checks) out += "table check=" + k.text + " expr=" + k.expression + "\n";
  if (!t->options.empty()) out += "options=" + t->options + "\n";
  return out;
}

struct OutlineCase {
  const char* what;
  const char* sql;
  const char* outline;
};

// GoogleTest finds this overload by the argument's type and shows the case's label in its output
// instead of the raw bytes of the struct.
void PrintTo(const OutlineCase& c, std::ostream* os) { *os << c.what; }

class SqliteTableTextTest : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(SqliteTableTextTest, Outline) { EXPECT_EQ(outline(GetParam().sql), GetParam().outline) << GetParam().what; }

// Each case holds something that a split at every comma or bracket would get wrong. In VARCHAR(10,
// 2) the comma does not end column b; in IN ('x,y', ')', "b") a comma and a closing bracket stand
// inside quotes. Doubled quotes in a name collapse, so "a""b" is read as a"b, while a clause keeps
// its quotes, as in COLLATE "RTRIM". A generated column is kept whole from its name on, with a
// later CHECK included, and that CHECK is listed among the checks as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteTableTextTest,
    ::testing::Values(
        OutlineCase{"plain columns", "CREATE TABLE t (a INTEGER, b VARCHAR(10, 2) NOT NULL)", "a\nb\n"},
        OutlineCase{"column and table checks, collation, autoincrement",
                    "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT COLLATE NOCASE NOT NULL, "
                    "qty INT CHECK (qty > 0) DEFAULT 1, CHECK (qty < 100))",
                    "id auto\nname collate=COLLATE NOCASE\nqty check=CHECK (qty > 0) expr=qty > 0\n"
                    "table check=CHECK (qty < 100) expr=qty < 100\n"},
        OutlineCase{"generated columns, with or without GENERATED ALWAYS, beside an AS in brackets",
                    "CREATE TABLE t (a INT CHECK (CAST(a AS TEXT) <> '') DEFAULT (CAST(1 AS INT)), "
                    "b AS (a * 2), \"c c\" REAL GENERATED ALWAYS AS (CAST(a AS REAL)) STORED NOT NULL)",
                    "a check=CHECK (CAST(a AS TEXT) <> '') expr=CAST(a AS TEXT) <> ''\n"
                    "b generated=b AS (a * 2) expr=a * 2\n"
                    "c c generated=\"c c\" REAL GENERATED ALWAYS AS (CAST(a AS REAL)) STORED NOT NULL "
                    "expr=CAST(a AS REAL)\n"},
        OutlineCase{"named constraints keep their names",
                    "CREATE TABLE t (a INT CONSTRAINT pos CHECK(a >= 0) CONSTRAINT nn NOT NULL, "
                    "CONSTRAINT small CHECK (a < 10), CONSTRAINT u UNIQUE (a))",
                    "a check=CONSTRAINT pos CHECK(a >= 0) expr=a >= 0\n"
                    "table check=CONSTRAINT small CHECK (a < 10) expr=a < 10\n"},
        OutlineCase{"nested brackets, commas and quotes inside a check",
                    "CREATE TABLE t (a TEXT, b INT, CHECK (a IN ('x,y', ')', \"b\") AND (b BETWEEN 1 AND (2 + 3))))",
                    "a\nb\ntable check=CHECK (a IN ('x,y', ')', \"b\") AND (b BETWEEN 1 AND (2 + 3))) "
                    "expr=a IN ('x,y', ')', \"b\") AND (b BETWEEN 1 AND (2 + 3))\n"},
        OutlineCase{"quoted names in every form",
                    "CREATE TABLE \"my \"\"t\"\"\" (\"a\"\"b\" TEXT COLLATE \"RTRIM\", `c``d` INT, [e f] BLOB, "
                    "'g' INT)",
                    "a\"b collate=COLLATE \"RTRIM\"\nc`d\ne f\ng\n"},
        OutlineCase{"comments are skipped, and kept inside a clause as written",
                    "CREATE TABLE t ( -- the table, (with a bracket\n a INT /* CHECK (a) */ CHECK (a -- why )\n > 0), "
                    "b TEXT)",
                    "a check=CHECK (a -- why )\n > 0) expr=a -- why )\n > 0\nb\n"},
        OutlineCase{"words in defaults and in names are not constraints",
                    "CREATE TABLE t (a TEXT DEFAULT 'autoincrement CHECK (x)', b INT DEFAULT (abs(-1) + 1) "
                    "COLLATE BINARY, c INT DEFAULT -1, autoincrement_no INT, d REFERENCES p (id) ON DELETE CASCADE)",
                    "a\nb collate=COLLATE BINARY\nc\nautoincrement_no\nd\n"},
        OutlineCase{"a generated column keeps its check; type arguments are skipped",
                    "CREATE TABLE t (a INT, b INT GENERATED ALWAYS AS (a * 2) STORED CHECK (b < 9), c DECIMAL(10,2))",
                    "a\nb check=CHECK (b < 9) expr=b < 9 generated=b INT GENERATED ALWAYS AS (a * 2) STORED CHECK "
                    "(b < 9) expr=a * 2\nc\n"},
        OutlineCase{"options after the column list", "CREATE TABLE t (k TEXT PRIMARY KEY, v ANY) STRICT, WITHOUT ROWID",
                    "k\nv\noptions=STRICT, WITHOUT ROWID\n"},
        OutlineCase{"schema name and IF NOT EXISTS", "create temp table if not exists main.t(a check(a<>''))",
                    "a check=check(a<>'') expr=a<>''\n"},
        OutlineCase{"not a table with columns", "CREATE VIRTUAL TABLE v USING fts5(a, b)", "none"},
        OutlineCase{"an unclosed column list", "CREATE TABLE t (a INT", "none"}));

TEST(SqliteTableTextTest, NamesInAnExpressionLeaveOutFunctionsStringsAndNumbers) {
  // A word followed by an opening bracket is a function and drops out, as length does. Double
  // quotes, square brackets and backticks quote names, so "note" and [a b] stay, while 'qty' is a
  // string. Keywords are not filtered: AND comes back three times, so repeats are kept too. t.d
  // gives two names, the e of 1e-5 and the x of x'00' belong to literals, and the last e is a
  // name.
  EXPECT_EQ(sqlite::names_in_expression("length(\"note\") > 0 AND [a b] <> 'qty' AND `c` + 1e-5 < t.d AND x'00' = e"),
            (std::vector<std::string>{"note", "AND", "a b", "AND", "c", "t", "d", "AND", "e"}));
  // The space between lower and its bracket does not turn the function into a name, and words
  // inside either kind of comment are passed over.
  EXPECT_EQ(sqlite::names_in_expression("lower (qty) -- qty2\n /* qty3 */"), (std::vector<std::string>{"qty"}));
}

TEST(SqliteTableTextTest, ColumnsAreFoundWhateverTheirLetterCase) {
  auto t = read_table_text("CREATE TABLE t (Id INTEGER PRIMARY KEY AUTOINCREMENT)");
  ASSERT_TRUE(t);
  // The column is stored as Id and asked for as ID and id: SQLite compares column names without
  // regard to case, so the lookup has to as well.
  ASSERT_NE(t->column("ID"), nullptr);
  EXPECT_TRUE(t->column("id")->autoincrement);
  // An unknown name answers a null pointer, which callers have to test before using the column.
  EXPECT_EQ(t->column("other"), nullptr);
}

// The PRIMARY KEY, UNIQUE and FOREIGN KEY table constraints, named or not,
// each as written and with what a rebuild matches them by; a column's own
// constraints are not among them, and constraints may follow one another
// without a comma.
TEST(SqliteTableTextTest, KeyConstraintsAsWritten) {
  auto keys = [](std::string_view sql) {
    auto t = read_table_text(sql);
    if (!t) return std::string("none");
    std::string out;
    for (const auto& k : t->keys) {
      out += k.kind == sqlite::KeyText::Kind::PrimaryKey ? "pk"
             : k.kind == sqlite::KeyText::Kind::Unique   ? "unique"
                                                         : "fk";
      out += " name=" + k.name + " [";
      // The comma after every entry makes the number of columns visible: an empty list prints as
      // [] and one column as [c,].
      for (const auto& c : k.columns)
        out += c.name + (c.collation.empty() ? "" : "/" + c.collation) + (c.desc ? " desc" : "") + ",";
      out += "]";
      // The parent table and the actions are printed for foreign keys alone; the other two kinds
      // have no use for them.
      if (k.kind == sqlite::KeyText::Kind::ForeignKey) {
        out += " -> " + k.parent + " [";
        for (const auto& c : k.parent_columns) out += c + ",";
        out += "] delete=" + k.on_delete + " update=" + k.on_update;
      }
      out += " text=" + k.text + "\n";
    }
    return out;
  };
  // The parsed fields are normalised while text stays as written. "on update set  null" keeps its
  // small letters and double space in text but reads as SET NULL in on_update, and an action that
  // is not written reads as NO ACTION. Names lose their quotes, so "pk ab" becomes pk ab, and a
  // key column's collation is the bare NOCASE. A foreign key without parent columns gives an empty
  // list, which in SQLite means the parent's primary key.
  EXPECT_EQ(keys("CREATE TABLE t (a INT UNIQUE, b TEXT CONSTRAINT r REFERENCES p, c INT, "
                 "CONSTRAINT \"pk ab\" PRIMARY KEY (b COLLATE \"NOCASE\", a DESC), "
                 "UNIQUE ([c]) ON CONFLICT REPLACE, constraint fk foreign key (c, a) references \"p q\" (x, y) "
                 "on update set  null ON DELETE CASCADE MATCH SIMPLE DEFERRABLE INITIALLY DEFERRED, "
                 "FOREIGN KEY (b) REFERENCES p ON DELETE NO ACTION)"),
            "pk name=pk ab [b/NOCASE,a desc,] text=CONSTRAINT \"pk ab\" PRIMARY KEY (b COLLATE \"NOCASE\", a DESC)\n"
            "unique name= [c,] text=UNIQUE ([c]) ON CONFLICT REPLACE\n"
            "fk name=fk [c,a,] -> p q [x,y,] delete=CASCADE update=SET NULL text=constraint fk foreign key (c, a) "
            "references \"p q\" (x, y) on update set  null ON DELETE CASCADE MATCH SIMPLE DEFERRABLE INITIALLY "
            "DEFERRED\n"
            "fk name= [b,] -> p [] delete=NO ACTION update=NO ACTION text=FOREIGN KEY (b) REFERENCES p ON DELETE NO "
            "ACTION\n");
  // With no commas between them, each constraint has to end where the next one starts. UNIQUE (a)
  // stops before CONSTRAINT c, and that name goes with the CHECK, so the PRIMARY KEY behind it has
  // an empty name. The CHECK itself is absent from the keys.
  EXPECT_EQ(keys("CREATE TABLE t (a INT, b INT, CONSTRAINT u UNIQUE (a) CONSTRAINT c CHECK (b > 0) PRIMARY KEY (b) "
                 "CONSTRAINT f FOREIGN KEY (a) REFERENCES p (id))"),
            "unique name=u [a,] text=CONSTRAINT u UNIQUE (a)\npk name= [b,] text=PRIMARY KEY (b)\n"
            "fk name=f [a,] -> p [id,] delete=NO ACTION update=NO ACTION text=CONSTRAINT f FOREIGN KEY (a) "
            "REFERENCES p (id)\n");
  // The same run of constraints seen from the other side: the CHECK that UNIQUE (a) stopped at
  // must turn up among the table's checks, with its own name.
  auto t = read_table_text("CREATE TABLE t (a INT, b INT, CONSTRAINT u UNIQUE (a) CONSTRAINT c CHECK (b > 0))");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->checks.size(), 1u);
  EXPECT_EQ(t->checks[0].text, "CONSTRAINT c CHECK (b > 0)");
}

// A column's own UNIQUE and REFERENCES, each with all its clauses and no
// more: the words of its actions and deferral (NULL, DEFAULT, NOT) do not
// end it, the column's next constraint does.
TEST(SqliteTableTextTest, AColumnsOwnKeysAsWritten) {
  auto t = read_table_text(
      "CREATE TABLE t (a INT CONSTRAINT \"u a\" UNIQUE ON CONFLICT REPLACE CHECK (a > 0), "
      "b INT REFERENCES p ON UPDATE set  null ON DELETE SET DEFAULT NOT DEFERRABLE DEFAULT 3, "
      "c INT NOT NULL CONSTRAINT fk_c REFERENCES [p q] (x) MATCH FULL DEFERRABLE INITIALLY DEFERRED UNIQUE "
      "COLLATE NOCASE, UNIQUE (a))");
  ASSERT_TRUE(t);
  std::string out;
  for (const auto& c : t->columns) {
    for (const auto& k : c.keys) {
      // The single entry of a column's own key is that column. at() throws on an empty list, which
      // fails the test rather than reading past the end.
      out += c.name + (k.kind == sqlite::KeyText::Kind::Unique ? " unique" : " fk") + " name=" + k.name + " [" +
             k.columns.at(0).name + "]";
      if (k.kind == sqlite::KeyText::Kind::ForeignKey) {
        out += " -> " + k.parent + " [";
        for (const auto& p : k.parent_columns) out += p + ",";
        out += "] delete=" + k.on_delete + " update=" + k.on_update;
      }
      out += " text=" + k.text + "\n";
    }
  }
  // For b, SET DEFAULT is an action and NOT DEFERRABLE a deferral, so both stay in the REFERENCES;
  // the next DEFAULT, of DEFAULT 3, starts a new constraint and ends it. For c, the UNIQUE after
  // INITIALLY DEFERRED is a key of its own, and NOT NULL before the CONSTRAINT name is no key at
  // all. The column's keys keep the order in which they are written.
  EXPECT_EQ(out,
            "a unique name=u a [a] text=CONSTRAINT \"u a\" UNIQUE ON CONFLICT REPLACE\n"
            "b fk name= [b] -> p [] delete=SET DEFAULT update=SET NULL text=REFERENCES p ON UPDATE set  null ON "
            "DELETE SET DEFAULT NOT DEFERRABLE\n"
            "c fk name=fk_c [c] -> p q [x,] delete=NO ACTION update=NO ACTION text=CONSTRAINT fk_c REFERENCES [p q] "
            "(x) MATCH FULL DEFERRABLE INITIALLY DEFERRED\n"
            "c unique name= [c] text=UNIQUE\n");
  // What follows or precedes a key must not get lost in it: the CHECK directly after ON CONFLICT
  // REPLACE and the COLLATE after UNIQUE are still found.
  EXPECT_EQ(t->column("a")->checks.at(0).text, "CHECK (a > 0)");
  EXPECT_EQ(t->column("c")->collation, "COLLATE NOCASE");
  ASSERT_EQ(t->keys.size(), 1u);  // the table's own
}

// Every constraint of a column after its type, in the order written, each
// as written and no more; a CONSTRAINT name is one of its own, and a word
// of a default, an action or a deferral never starts one.
struct ConstraintCase {
  const char* what;
  const char* column;  // one column definition
  // One line for each constraint, its kind, an equals sign and its text; an empty string means
  // that none may be found.
  const char* constraints;
};

void PrintTo(const ConstraintCase& c, std::ostream* os) { *os << c.what; }

class SqliteColumnConstraintText : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(SqliteColumnConstraintText, InTheirOrderAsWritten) {
  const auto& c = GetParam();
  // The definition is followed by a plain second column. A clause that ran on past its comma would
  // swallow it or leave something in its list, which the size check and the last expectation would
  // show. The generated case also uses it in its expression.
  auto t = read_table_text(std::string("CREATE TABLE t (") + c.column + ", other INT)");
  ASSERT_TRUE(t) << c.what;
  ASSERT_EQ(t->columns.size(), 2u) << c.what;
  using Kind = sqlite::ColumnConstraintText::Kind;
  auto kind = [](Kind k) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a Kind is added; the "?" after the switch covers values outside the enumeration.
    switch (k) {
      case Kind::Name:
        return "name";
      case Kind::PrimaryKey:
        return "pk";
      case Kind::NotNull:
        return "not null";
      case Kind::Null:
        return "null";
      case Kind::Default:
        return "default";
      case Kind::Collate:
        return "collate";
      case Kind::Check:
        return "check";
      case Kind::Unique:
        return "unique";
      case Kind::References:
        return "references";
      case Kind::Generated:
        return "generated";
      case Kind::Other:
        return "other";
    }
    return "?";
  };
  std::string out;
  for (const auto& k : t->columns[0].constraints) out += std::string(kind(k.kind)) + "=" + k.text + "\n";
  EXPECT_EQ(out, c.constraints) << c.what;
  EXPECT_TRUE(t->columns[1].constraints.empty()) << c.what;
}

// The hard words are those with two roles. In DEFAULT NULL NOT NULL the first NULL is the value
// and NOT NULL a constraint. NOT DEFERRABLE right after ON DELETE SET NULL stays in the
// REFERENCES, but DEFERRABLE behind a NOT NULL can no longer join it and is listed as other. A
// type of two words with arguments, DOUBLE PRECISION(10, 2), is no constraint. The generated text
// starts at GENERATED here, not at the column's name, and ends before the CHECK.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteColumnConstraintText,
    ::testing::Values(
        ConstraintCase{"none, whatever the type", "a DOUBLE PRECISION(10, 2)", ""},
        ConstraintCase{"a named key with its order, ON CONFLICT and AUTOINCREMENT",
                       "id INTEGER CONSTRAINT \"p k\" PRIMARY KEY ASC ON CONFLICT REPLACE AUTOINCREMENT",
                       "name=CONSTRAINT \"p k\"\npk=PRIMARY KEY ASC ON CONFLICT REPLACE AUTOINCREMENT\n"},
        ConstraintCase{"a key in DESC order, then NOT NULL", "id INTEGER PRIMARY KEY DESC NOT NULL",
                       "pk=PRIMARY KEY DESC\nnot null=NOT NULL\n"},
        ConstraintCase{"names before NOT NULL, DEFAULT and COLLATE, and a CHECK",
                       "a INT CONSTRAINT nn NOT NULL ON CONFLICT IGNORE CONSTRAINT d DEFAULT (1 + 2) "
                       "CONSTRAINT c COLLATE NOCASE CHECK (a > 0)",
                       "name=CONSTRAINT nn\nnot null=NOT NULL ON CONFLICT IGNORE\nname=CONSTRAINT d\n"
                       "default=DEFAULT (1 + 2)\nname=CONSTRAINT c\ncollate=COLLATE NOCASE\ncheck=CHECK (a > 0)\n"},
        ConstraintCase{"NULL, a signed default, UNIQUE and REFERENCES with their clauses",
                       "b VARCHAR(10) NULL ON CONFLICT FAIL DEFAULT -1 UNIQUE ON CONFLICT REPLACE REFERENCES p (x) "
                       "ON DELETE SET NULL NOT DEFERRABLE",
                       "null=NULL ON CONFLICT FAIL\ndefault=DEFAULT -1\nunique=UNIQUE ON CONFLICT REPLACE\n"
                       "references=REFERENCES p (x) ON DELETE SET NULL NOT DEFERRABLE\n"},
        ConstraintCase{"a default of NULL is no NULL constraint", "d TEXT DEFAULT NULL NOT NULL",
                       "default=DEFAULT NULL\nnot null=NOT NULL\n"},
        ConstraintCase{"a deferral of its own after another constraint",
                       "c INT REFERENCES p NOT NULL DEFERRABLE INITIALLY DEFERRED",
                       "references=REFERENCES p\nnot null=NOT NULL\nother=DEFERRABLE INITIALLY DEFERRED\n"},
        ConstraintCase{"a generated column, from GENERATED ALWAYS on",
                       "e INT NOT NULL GENERATED ALWAYS AS (other * 2) STORED CHECK (e > 0)",
                       "not null=NOT NULL\ngenerated=GENERATED ALWAYS AS (other * 2) STORED\ncheck=CHECK (e > 0)\n"},
        ConstraintCase{"comments between constraints are left out, those inside kept",
                       "f TEXT /* why */ DEFAULT 'x' -- and\n COLLATE RTRIM CHECK (f /* inside */ <> '')",
                       "default=DEFAULT 'x'\ncollate=COLLATE RTRIM\ncheck=CHECK (f /* inside */ <> '')\n"}));

// The terms of a stored CREATE INDEX without their COLLATE and order, and
// the condition of a partial one.
TEST(SqliteIndexText, TermsAndCondition) {
  auto outline = [](std::string_view sql) {
    auto t = sqlite::read_index_text(sql);
    if (!t) return std::string("none");
    std::string out;
    // Each term gets brackets of its own, so a term wrongly split at an inner comma would show as
    // two.
    for (const auto& term : t->terms) out += "[" + term + "] ";
    return out + "where=" + t->where;
  };
  EXPECT_EQ(outline("CREATE INDEX i ON t (a)"), "[a] where=");
  // The index and table names contain an opening bracket inside quotes, which must not be taken
  // for the start of the term list. COLLATE NOCASE DESC and ASC are cut off, the comma in "b,c"
  // does not split its term, and the brackets of (a + b) stay because they belong to the
  // expression.
  EXPECT_EQ(outline("CREATE UNIQUE INDEX \"i(\" ON \"t(\" (a COLLATE NOCASE DESC, lower(\"b,c\") ASC, (a + b))"),
            "[a] [lower(\"b,c\")] [(a + b)] where=");
  // The condition runs to the end of the statement, with the closing comment and the space before
  // it left out; the keywords are found in small letters too.
  EXPECT_EQ(outline("create index i on t(a) where b > 0 and c in (1, 2) -- note"), "[a] where=b > 0 and c in (1, 2)");
  // A text that creates no index gives an empty result, so callers have to check it before they
  // read the terms.
  EXPECT_EQ(outline("CREATE TABLE t (a)"), "none");
}

}  // namespace
}  // namespace tw::test
