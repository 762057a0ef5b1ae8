// Routine names and the head of a routine text; see routine_names.hpp.
#include "db/postgres/routine_names.hpp"

#include "db/sql_text.hpp"

namespace tw::postgres {
namespace {

// The pg_type `e` and pg_namespace `en` that name the argument type `ty`:
// an array's element type, else the type itself.
constexpr std::string_view kArgTypeJoinsSql =
    "JOIN pg_catalog.pg_type e ON e.oid = CASE WHEN ty.typelem <> 0 AND ty.typlen = -1 AND ty.typtype = 'b'\n"
    "  THEN ty.typelem ELSE ty.oid END\n"
    "JOIN pg_catalog.pg_namespace en ON en.oid = e.typnamespace\n";

// The text of the argument type `ty`, alike on every search path: a
// built-in type as the server names it, any other after its schema.
constexpr std::string_view kArgTypeTextSql =
    "CASE WHEN en.nspname = 'pg_catalog' THEN pg_catalog.format_type(ty.oid, NULL)\n"
    "  ELSE pg_catalog.quote_ident(en.nspname) || '.' || pg_catalog.quote_ident(e.typname)\n"
    "    || CASE WHEN e.oid <> ty.oid THEN '[]' ELSE '' END END";

// Bytes from 0x80 up count as word characters, so a multi-byte UTF-8 letter stays inside its word:
// "CREATEé" is one word and does not match CREATE.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The word at `at` (after white space and comments), and where it ends.
std::string_view word_after(std::string_view t, std::size_t& at) {
  // `at` is moved in place, so successive calls walk the text word by word.
  at = sql::skip_space_and_comments(t, at);
  const std::size_t start = at;
  while (at < t.size() && word_char(t[at])) ++at;
  // Empty when the text has ended or the next byte starts no word, such as "(" or a quote; `at`
  // then stays on that byte, and the caller's keyword test fails.
  return t.substr(start, at - start);
}

}  // namespace

// The result is one parenthesised expression, so a caller can join it to other text with `||`. The
// ordinality keeps the arguments in declared order, and COALESCE turns the NULL that string_agg
// gives for no arguments into "f()".
std::string routine_signature_sql() {
  return "(pg_catalog.quote_ident(p.proname) || '(' || COALESCE((\nSELECT pg_catalog.string_agg(" +
         std::string(kArgTypeTextSql) +
         ", ',' ORDER BY a.i)\n"
         "FROM pg_catalog.unnest(p.proargtypes) WITH ORDINALITY AS a(t, i)\n"
         "JOIN pg_catalog.pg_type ty ON ty.oid = a.t\n" +
         std::string(kArgTypeJoinsSql) + "), '') || ')')";
}

// `schemas` is pasted in as SQL, so it has to be a condition, not a schema name. `signed` marks
// the routines that need their types, and type lists are built for those alone. The LEFT JOIN then
// keeps the routines without a list: unsigned ones, and signed ones without arguments, which
// become "f()".
std::string routine_names_cte(std::string_view schemas) {
  return "routine_named AS (\n"
         "  SELECT p.oid, p.proname, p.proargtypes,\n"
         "    count(*) OVER (PARTITION BY p.pronamespace, p.proname) > 1 OR pg_catalog.strpos(p.proname, '(') > 0\n"
         "      AS signed\n"
         "  FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
         "  WHERE " +
         std::string(schemas) +
         "),\n"
         "routine_args AS (\n"
         "  SELECT r.oid, pg_catalog.string_agg(" +
         std::string(kArgTypeTextSql) +
         ", ',' ORDER BY a.i) AS list\n"
         "  FROM routine_named r CROSS JOIN LATERAL pg_catalog.unnest(r.proargtypes) WITH ORDINALITY AS a(t, i)\n"
         "  JOIN pg_catalog.pg_type ty ON ty.oid = a.t\n" +
         std::string(kArgTypeJoinsSql) +
         "  WHERE r.signed GROUP BY r.oid),\n"
         "routine_name AS (\n"
         "  SELECT r.oid, CASE WHEN r.signed\n"
         "    THEN pg_catalog.quote_ident(r.proname) || '(' || COALESCE(a.list, '') || ')'\n"
         "    ELSE r.proname::text END AS name\n"
         "  FROM routine_named r LEFT JOIN routine_args a ON a.oid = r.oid)";
}

std::string routine_bare_name(std::string_view name) {
  // A signature name ends with its argument list, so a name without a final ")" is already bare.
  if (name.empty() || name.back() != ')') return std::string(name);
  if (name.front() == '"') {
    std::string bare;
    // A doubled quote stands for one quote and a lone one closes the name. In "a""b"(text) the
    // loop collects a"b, meets the lone quote, sees "(" after it and returns a"b.
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] != '"') {
        bare += name[i];
      } else if (i + 1 < name.size() && name[i + 1] == '"') {
        bare += '"';
        ++i;
      } else {
        return i + 1 < name.size() && name[i + 1] == '(' ? bare : std::string(name);
      }
    }
    // The opening quote was never closed, so this is no signature name.
    return std::string(name);
  }
  // In an unquoted name the first "(" begins the arguments. A name that starts with "(" has
  // nothing before it and is returned whole.
  const std::size_t open = name.find('(');
  return open == std::string_view::npos || open == 0 ? std::string(name) : std::string(name.substr(0, open));
}

// Only the head of the text is read. The answer decides whether save_routine runs the text under
// save_over_own's check for replaced routines or runs it directly.
bool creates_routine(std::string_view sql) {
  std::size_t at = 0;
  if (!sql::ieq(word_after(sql, at), "CREATE")) return false;
  std::string_view word = word_after(sql, at);
  if (sql::ieq(word, "OR")) {
    if (!sql::ieq(word_after(sql, at), "REPLACE")) return false;
    word = word_after(sql, at);
  }
  return sql::ieq(word, "FUNCTION") || sql::ieq(word, "PROCEDURE") || sql::ieq(word, "AGGREGATE");
}

}  // namespace tw::postgres
