// The fixed word lists of the SQL editors. Completion offers the first three
// (keywords, functions, data types) in this order; the schema linter never takes
// a word of `lintKeywords` for a column name. Every entry is upper case, and the
// lists are spelled once here so completion and the linter cannot drift apart.
// Some entries deliberately appear in two lists (IF, TRUNCATE, DATE, SET, ...):
// each list is what its own consumer offers.

/** Keywords and keyword phrases offered by completion (115 entries). */
export const sqlKeywords: readonly string[] = [
  'SELECT', 'FROM', 'WHERE', 'GROUP BY', 'ORDER BY', 'LIMIT', 'OFFSET',
  'JOIN', 'LEFT JOIN', 'RIGHT JOIN', 'INNER JOIN', 'FULL JOIN', 'CROSS JOIN',
  'LEFT OUTER JOIN', 'RIGHT OUTER JOIN', 'FULL OUTER JOIN', 'ON', 'AS',
  'AND', 'OR', 'NOT', 'IN', 'NOT IN', 'IS NULL', 'IS NOT NULL', 'IS TRUE', 'IS FALSE',
  'INSERT INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE FROM', 'TRUNCATE',
  'DROP', 'DROP TABLE', 'DROP VIEW', 'DROP INDEX',
  'CREATE', 'CREATE TABLE', 'CREATE VIEW', 'CREATE INDEX', 'CREATE UNIQUE INDEX',
  'ALTER', 'ALTER TABLE', 'ADD COLUMN', 'DROP COLUMN', 'MODIFY COLUMN', 'RENAME COLUMN',
  'TABLE', 'DATABASE', 'SCHEMA', 'VIEW', 'FUNCTION', 'PROCEDURE', 'TRIGGER', 'INDEX',
  'PRIMARY KEY', 'FOREIGN KEY', 'REFERENCES', 'UNIQUE', 'CHECK', 'DEFAULT',
  'CASE', 'WHEN', 'THEN', 'ELSE', 'END',
  'UNION', 'UNION ALL', 'INTERSECT', 'EXCEPT', 'EXISTS', 'NOT EXISTS',
  'LIKE', 'NOT LIKE', 'ILIKE', 'BETWEEN', 'NOT BETWEEN', 'HAVING', 'DISTINCT',
  'ALL', 'ANY', 'SOME', 'WITH', 'RECURSIVE', 'CTE',
  'EXPLAIN', 'ANALYZE', 'DESCRIBE', 'SHOW',
  'BEGIN', 'COMMIT', 'ROLLBACK', 'TRANSACTION', 'SAVEPOINT', 'GRANT', 'REVOKE', 'LOCK', 'UNLOCK',
  'IF', 'IF NOT EXISTS', 'IF EXISTS', 'AUTO_INCREMENT', 'AUTOINCREMENT', 'SERIAL',
  'NULL', 'TRUE', 'FALSE', 'ASC', 'DESC', 'NULLS FIRST', 'NULLS LAST',
  'USING', 'NATURAL JOIN', 'STRAIGHT_JOIN',
];

/** Function names offered by completion with "()" after them (152 entries). */
export const sqlFunctions: readonly string[] = [
  // aggregates
  'COUNT', 'SUM', 'AVG', 'MIN', 'MAX', 'GROUP_CONCAT', 'STRING_AGG', 'STDDEV', 'VARIANCE', 'ARRAY_AGG', 'JSON_AGG',
  // text
  'CONCAT', 'CONCAT_WS', 'LENGTH', 'CHAR_LENGTH', 'UPPER', 'LOWER', 'TRIM', 'LTRIM', 'RTRIM',
  'SUBSTRING', 'SUBSTR', 'LEFT', 'RIGHT', 'REPLACE', 'REGEXP_REPLACE', 'REGEXP_MATCH',
  'POSITION', 'LOCATE', 'LPAD', 'RPAD', 'REPEAT', 'REVERSE', 'FORMAT', 'CHAR', 'ASCII',
  'INSTR', 'FIELD', 'FIND_IN_SET', 'QUOTE', 'SPACE',
  // numbers
  'ABS', 'CEIL', 'CEILING', 'FLOOR', 'ROUND', 'TRUNCATE', 'MOD', 'POWER', 'POW', 'SQRT',
  'LOG', 'LOG2', 'LOG10', 'EXP', 'SIGN', 'PI', 'RAND', 'RANDOM',
  // dates and times
  'NOW', 'CURDATE', 'CURRENT_DATE', 'CURTIME', 'CURRENT_TIME', 'CURRENT_TIMESTAMP', 'SYSDATE',
  'LOCALTIME', 'LOCALTIMESTAMP', 'DATE', 'TIME', 'DATETIME', 'TIMESTAMP', 'DATE_FORMAT',
  'TO_CHAR', 'TO_DATE', 'DATE_ADD', 'DATE_SUB', 'DATEADD', 'DATEDIFF', 'TIMEDIFF',
  'YEAR', 'MONTH', 'DAY', 'HOUR', 'MINUTE', 'SECOND', 'WEEK', 'WEEKDAY', 'DAYOFWEEK',
  'DAYOFMONTH', 'DAYOFYEAR', 'QUARTER', 'EXTRACT', 'DATE_PART', 'UNIX_TIMESTAMP', 'FROM_UNIXTIME', 'EPOCH',
  // conditionals and conversion
  'IF', 'IIF', 'IFNULL', 'NULLIF', 'COALESCE', 'ISNULL', 'CASE', 'NVL', 'DECODE', 'CAST', 'CONVERT', 'TRY_CAST',
  // JSON
  'JSON_OBJECT', 'JSON_ARRAY', 'JSON_EXTRACT', 'JSON_VALUE', 'JSON_QUERY', 'JSON_SET', 'JSON_REMOVE',
  'JSON_CONTAINS', 'JSON_LENGTH', 'JSON_TYPE', 'JSON_KEYS', 'JSON_ARRAYAGG',
  // window functions and their clauses
  'ROW_NUMBER', 'RANK', 'DENSE_RANK', 'NTILE', 'LAG', 'LEAD', 'FIRST_VALUE', 'LAST_VALUE', 'NTH_VALUE',
  'OVER', 'PARTITION BY', 'ROWS BETWEEN', 'RANGE BETWEEN', 'UNBOUNDED PRECEDING', 'CURRENT ROW',
  'UNBOUNDED FOLLOWING', 'DISTINCT',
  // session and miscellaneous
  'LAST_INSERT_ID', 'ROW_COUNT', 'FOUND_ROWS', 'DATABASE', 'SCHEMA', 'USER', 'VERSION',
  'UUID', 'UUID_SHORT', 'MD5', 'SHA1', 'SHA2', 'COMPRESS', 'UNCOMPRESS',
];

/** Column type names offered by completion (43 entries). */
export const sqlDataTypes: readonly string[] = [
  'INT', 'INTEGER', 'TINYINT', 'SMALLINT', 'MEDIUMINT', 'BIGINT', 'UNSIGNED', 'SIGNED',
  'FLOAT', 'DOUBLE', 'DECIMAL', 'NUMERIC', 'REAL',
  'CHAR', 'VARCHAR', 'TINYTEXT', 'TEXT', 'MEDIUMTEXT', 'LONGTEXT',
  'BINARY', 'VARBINARY', 'TINYBLOB', 'BLOB', 'MEDIUMBLOB', 'LONGBLOB',
  'DATE', 'TIME', 'DATETIME', 'TIMESTAMP', 'YEAR',
  'BOOLEAN', 'BOOL', 'BIT', 'ENUM', 'SET', 'JSON', 'JSONB', 'UUID',
  'SERIAL', 'BIGSERIAL', 'SMALLSERIAL', 'BYTEA', 'ARRAY',
];

/** Words the schema linter never reports as unknown columns (92 distinct words). */
export const lintKeywords: readonly string[] = [
  'SELECT', 'FROM', 'WHERE', 'GROUP', 'ORDER', 'BY', 'LIMIT', 'OFFSET',
  'JOIN', 'LEFT', 'RIGHT', 'INNER', 'OUTER', 'FULL', 'CROSS', 'ON', 'AS',
  'AND', 'OR', 'NOT', 'IN', 'IS', 'NULL', 'TRUE', 'FALSE',
  'INSERT', 'INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE', 'TRUNCATE', 'DROP', 'CREATE', 'ALTER',
  'TABLE', 'DATABASE', 'SCHEMA', 'VIEW', 'FUNCTION', 'PROCEDURE', 'TRIGGER', 'INDEX',
  'PRIMARY', 'KEY', 'FOREIGN', 'REFERENCES', 'UNIQUE',
  'CASE', 'WHEN', 'THEN', 'ELSE', 'END', 'UNION', 'ALL', 'INTERSECT', 'EXCEPT', 'EXISTS',
  'LIKE', 'ILIKE', 'BETWEEN', 'HAVING', 'DISTINCT', 'WITH', 'RECURSIVE', 'CTE', 'USING', 'NATURAL',
  'ASC', 'DESC', 'COUNT', 'SUM', 'AVG', 'MIN', 'MAX', 'CONCAT', 'COALESCE', 'NOW',
  'DATE', 'YEAR', 'MONTH', 'DAY', 'CAST', 'CONVERT',
  'INT', 'INTEGER', 'VARCHAR', 'TEXT', 'DATETIME', 'TIMESTAMP', 'BOOLEAN', 'NUMBER',
];
