import { describe, expect, it } from 'vitest';
import { splitStatements, splitStatementsWithRanges } from '@/utils/sqlSplit';

type Case = [name: string, dialect: string | undefined, text: string, expected: string[]];

const cases: Case[] = [
  ['two statements', 'mySQL', 'SELECT 1; SELECT 2;', ['SELECT 1', 'SELECT 2']],
  ['only semicolons and blanks', 'mySQL', ' ;; \n ; ', []],
  ['a statement without a final semicolon', 'sqlite', 'SELECT 1;\n  SELECT 2  ', ['SELECT 1', 'SELECT 2']],
  ['a ";" in a string', 'sqlite', "SELECT 'a;b'; SELECT 2", ["SELECT 'a;b'", 'SELECT 2']],
  ['a doubled quote in a string', 'sqlite', "SELECT 'it''s;'; SELECT 2", ["SELECT 'it''s;'", 'SELECT 2']],
  ['a backslash escape on MySQL', 'mySQL', "SELECT 'a\\';b'; SELECT 2", ["SELECT 'a\\';b'", 'SELECT 2']],
  ['no backslash escape on SQLite', 'sqlite', "SELECT 'a\\'; SELECT ';'", ["SELECT 'a\\'", "SELECT ';'"]],
  ['a double-quoted MySQL string with backslash', 'mySQL', 'SELECT "x\\";y"; SELECT 2', ['SELECT "x\\";y"', 'SELECT 2']],
  ['a double-quoted identifier', 'postgreSQL', 'SELECT 1 AS "a;b"; SELECT 2', ['SELECT 1 AS "a;b"', 'SELECT 2']],
  ['a backtick name', 'mySQL', 'SELECT `a;``b` FROM t; SELECT 2', ['SELECT `a;``b` FROM t', 'SELECT 2']],
  ['a bracket name on SQL Server', 'sqlServer', 'SELECT [a;]]b] FROM t; SELECT 2', ['SELECT [a;]]b] FROM t', 'SELECT 2']],
  ['a line comment hides the rest of its line', 'mySQL', 'SELECT 1; -- x; DELETE FROM t', ['SELECT 1']],
  ['a line comment inside a statement', 'sqlite', 'SELECT 1 -- not; the end\n, 2; SELECT 3', ['SELECT 1 -- not; the end\n, 2', 'SELECT 3']],
  ['a # comment on MySQL', 'mySQL', 'SELECT 1; # gone; DROP TABLE t\nSELECT 2', ['SELECT 1', '# gone; DROP TABLE t\nSELECT 2']],
  ['"--" without a blank is not a MySQL comment', 'mySQL', 'SELECT 1--1; SELECT 2', ['SELECT 1--1', 'SELECT 2']],
  ['a block comment', 'sqlite', 'SELECT /* a; b */ 1; /* only; a comment */', ['SELECT /* a; b */ 1']],
  [
    'a nested block comment on PostgreSQL',
    'postgreSQL',
    'SELECT /* a /* b; */ c; */ 1; SELECT 2',
    ['SELECT /* a /* b; */ c; */ 1', 'SELECT 2'],
  ],
  [
    'an executable comment is a statement on MySQL',
    'mySQL',
    '/*!40101 SET NAMES utf8 */; SELECT 1',
    ['/*!40101 SET NAMES utf8 */', 'SELECT 1'],
  ],
  [
    'a $$ body',
    'postgreSQL',
    'CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql; SELECT f()',
    ['CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql', 'SELECT f()'],
  ],
  [
    'a tagged body holding $$',
    'postgreSQL',
    'DO $fn$ BEGIN PERFORM 1; RAISE NOTICE $$;$$; END $fn$; SELECT 2',
    ['DO $fn$ BEGIN PERFORM 1; RAISE NOTICE $$;$$; END $fn$', 'SELECT 2'],
  ],
  ['a positional parameter is no dollar quote', 'postgreSQL', 'SELECT $1; SELECT $2', ['SELECT $1', 'SELECT $2']],
  ['an E string with backslash', 'postgreSQL', "SELECT E'a\\';b'; SELECT 2", ["SELECT E'a\\';b'", 'SELECT 2']],
  ['an unterminated string keeps the rest', 'sqlite', "SELECT 'abc; SELECT 2", ["SELECT 'abc; SELECT 2"]],
  [
    'a MySQL trigger with a BEGIN block',
    'mySQL',
    'CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n  IF NEW.a < 0 THEN SET NEW.a = 0; END IF;\n  SET NEW.b = CASE WHEN NEW.a > 1 THEN 1 ELSE 2 END;\nEND; SELECT 1',
    [
      'CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n  IF NEW.a < 0 THEN SET NEW.a = 0; END IF;\n  SET NEW.b = CASE WHEN NEW.a > 1 THEN 1 ELSE 2 END;\nEND',
      'SELECT 1',
    ],
  ],
  [
    'a MySQL procedure with DEFINER and nested blocks',
    'mySQL',
    'CREATE DEFINER=`root`@`%` PROCEDURE p() BEGIN DECLARE x INT; lbl: LOOP LEAVE lbl; END LOOP; BEGIN SELECT 1; END; END; SELECT 2',
    ['CREATE DEFINER=`root`@`%` PROCEDURE p() BEGIN DECLARE x INT; lbl: LOOP LEAVE lbl; END LOOP; BEGIN SELECT 1; END; END', 'SELECT 2'],
  ],
  [
    'a SQLite trigger',
    'sqlite',
    'CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (1); UPDATE c SET n = n + 1; END; SELECT 1',
    ['CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (1); UPDATE c SET n = n + 1; END', 'SELECT 1'],
  ],
  [
    'BEGIN as a transaction is a statement of its own',
    'sqlite',
    'BEGIN; INSERT INTO t VALUES (1); COMMIT;',
    ['BEGIN', 'INSERT INTO t VALUES (1)', 'COMMIT'],
  ],
  [
    'a table named event with a column begin',
    'mySQL',
    'CREATE TABLE event (`begin` INT, begin2 INT); SELECT 1',
    ['CREATE TABLE event (`begin` INT, begin2 INT)', 'SELECT 1'],
  ],
  [
    'DELIMITER lines on MySQL',
    'mySQL',
    'DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nEND$$\nDELIMITER ;\nSELECT 2;',
    ['CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nEND', 'SELECT 2'],
  ],
  ['a DELIMITER of //', 'mySQL', 'delimiter //\nSELECT 1; SELECT 2//\nSELECT 3//', ['SELECT 1; SELECT 2', 'SELECT 3']],
  ['DELIMITER is only a command on MySQL', 'sqlite', 'DELIMITER $$\nSELECT 1;', ['DELIMITER $$\nSELECT 1']],
  ['unknown kind: dollar quotes and backticks', undefined, 'SELECT $$;$$, `a;b`; SELECT 2', ['SELECT $$;$$, `a;b`', 'SELECT 2']],
];

describe('splitStatements', () => {
  it.each(cases)('%s', (_name, dialect, text, expected) => {
    expect(splitStatements(text, dialect)).toEqual(expected);
  });

  it('gives each statement its place in the source', () => {
    const text = '  SELECT 1 ;\n-- note\n SELECT 2';
    const pieces = splitStatementsWithRanges(text, 'mySQL');
    expect(pieces.map((p) => p.text)).toEqual(['SELECT 1', '-- note\n SELECT 2']);
    for (const p of pieces) expect(text.slice(p.start, p.end)).toBe(p.text);
  });
});
