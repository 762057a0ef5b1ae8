// Statement analysis shared by SQL completion, the schema linter and the SQL help
// panel: which tables a text refers to and which aliases it gives them. It is a
// deliberately light scan of the whole editor text with regular expressions, not
// a parser: it runs on every completion request and every debounced edit, and it
// must cope with half-typed statements.
//
// Rules both functions keep:
// - case is ignored; names come back lower-cased;
// - a name is a run of ASCII letters, digits and underscores, optionally in
//   backticks (the backticks are not part of the name);
// - a keyword counts only where it starts a word: "valid_from users" is not
//   FROM followed by a table, and "created_into x" is not INTO. Without that
//   rule a column named valid_from would map the next word to a table called
//   "from" and hide the real aliases of the statement;
// - a schema-qualified name (schema.table) never yields an alias, and yields only
//   its schema part as a referenced table.

/** Characters of a name; a keyword preceded by one of them is the tail of a longer word. */
const NOT_AFTER_NAME = '(?<![A-Za-z0-9_])';

/** The keywords after which a table name may stand, as one regular-expression alternation. */
const TABLE_KEYWORDS = 'from|join|straight_join|natural\\s+join';

/**
 * FROM/JOIN, a table, an optional AS and an alias. The alias must be followed by
 * white space, a comma, the end of the text or ON/WHERE/SET, so that a name still
 * being typed at the end of the text counts too.
 */
const ALIAS_PATTERN = new RegExp(
  `${NOT_AFTER_NAME}(?:${TABLE_KEYWORDS})\\s+\`?(\\w+)\`?\\s+(?:as\\s+)?\`?(\\w+)\`?(?=\\s|,|$|on|where|set)`,
  'gi',
);

/** FROM/JOIN/UPDATE/INTO and the name after it. */
const TABLE_PATTERN = new RegExp(`${NOT_AFTER_NAME}(?:${TABLE_KEYWORDS}|update|into)\\s+\`?(\\w+)\`?`, 'gi');

/**
 * Words that follow a table where an alias could stand but are the next clause
 * of the statement; such a match is dropped (and its text still consumed).
 */
const NOT_AN_ALIAS = new Set([
  'ON',
  'WHERE',
  'SET',
  'AND',
  'OR',
  'NOT',
  'LEFT',
  'RIGHT',
  'INNER',
  'OUTER',
  'FULL',
  'CROSS',
  'JOIN',
  'GROUP',
  'ORDER',
  'HAVING',
  'LIMIT',
  'UNION',
  'SELECT',
]);

/**
 * Alias → table name, both lower-case, for every "FROM table alias",
 * "JOIN table AS alias" and the like in the text. Matches are found left to right
 * without overlap, so in "FROM users JOIN orders o" the first match takes JOIN as
 * the would-be alias of users, drops it and consumes it, and o is not found. A
 * later alias of the same name replaces an earlier one.
 */
export function extractTableAliases(text: string): Map<string, string> {
  const aliases = new Map<string, string>();
  for (const m of text.matchAll(ALIAS_PATTERN)) {
    const table = m[1];
    const alias = m[2];
    if (NOT_AN_ALIAS.has(alias.toUpperCase())) continue;
    aliases.set(alias.toLowerCase(), table.toLowerCase());
  }
  return aliases;
}

/**
 * The lower-cased names that follow FROM, JOIN, STRAIGHT_JOIN, NATURAL JOIN,
 * UPDATE or INTO anywhere in the text, each once, in the order of first
 * appearance.
 */
export function extractReferencedTables(text: string): string[] {
  const seen = new Set<string>();
  for (const m of text.matchAll(TABLE_PATTERN)) seen.add(m[1].toLowerCase());
  return [...seen];
}
