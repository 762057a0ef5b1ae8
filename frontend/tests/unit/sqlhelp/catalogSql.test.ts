// Runs every SQLite and MySQL template of the snippet catalogue, and its example,
// through a real engine: users insert these into their statements, so each must
// at least compile. SQLite goes through the sqlite3 command-line shell (EXPLAIN
// compiles without running); MySQL/MariaDB through the mariadb client against the
// development server when its variables are set. Either part skips when its tool
// or server is missing.

import { execFileSync, spawnSync } from 'node:child_process';
import { beforeAll, describe, expect, it } from 'vitest';
import { SqlHelpCatalog, displayTemplate } from '@/sql/helpCatalog';

// Default texts of the tab stops stand for columns and values; give each a real
// column of the test table so that the filled template can compile.
const FILL: Record<string, string> = {
  column: 'created_at',
  epoch_seconds_col: 'created_at_sec',
  key: 'user_id',
  default_value: '0',
  condition: 'status = 1',
  value1: "'a'",
  value2: "'b'",
  partition_col: 'group_id',
  sort_col: 'created_at',
};

function filled(code: string): string {
  return displayTemplate(code).replace(/\$\{\d+:([^}]*)\}/g, (_, name: string) => FILL[name] ?? name);
}

function cases(dialect: 'sqlite' | 'mySQL'): [string, string][] {
  const out: [string, string][] = [];
  for (const e of SqlHelpCatalog) {
    const t = e.dialects[dialect];
    if (!t) continue;
    out.push([`${e.id} template`, filled(t.code)]);
    out.push([`${e.id} example`, t.example]);
  }
  return out;
}

const COLUMNS = 'created_at, created_at_sec, created_at_ms, attributes, status, age, group_id';

function hasTool(name: string): boolean {
  return spawnSync(name, ['--version'], { stdio: 'ignore' }).status === 0;
}

describe.skipIf(!hasTool('sqlite3'))('SQLite templates compile', () => {
  it.each(cases('sqlite'))('%s', (_label, expr) => {
    const sql = `CREATE TABLE t(${COLUMNS}); EXPLAIN SELECT ${expr}\nFROM t;`;
    const run = spawnSync('sqlite3', [':memory:'], { input: sql, encoding: 'utf8' });
    expect(run.stderr).toBe('');
    expect(run.status).toBe(0);
  });
});

const env = process.env;
const mysqlReady = !!env.TARNWICK_TEST_MYSQL_HOST && hasTool('mariadb');

describe.skipIf(!mysqlReady)('MySQL templates compile and run on MariaDB', () => {
  const args = [
    '-h',
    env.TARNWICK_TEST_MYSQL_HOST ?? '',
    '-P',
    env.TARNWICK_TEST_MYSQL_PORT ?? '3306',
    '-u',
    env.TARNWICK_TEST_MYSQL_USER ?? '',
    '--batch',
  ];
  const clientEnv = { ...env, MYSQL_PWD: env.TARNWICK_TEST_MYSQL_PASSWORD ?? '' };
  const setup =
    'CREATE DATABASE IF NOT EXISTS e2e_help; USE e2e_help; DROP TABLE IF EXISTS t; ' +
    'CREATE TABLE t(created_at DATETIME, created_at_sec BIGINT, created_at_ms BIGINT, attributes JSON, ' +
    'status INT, age INT, group_id INT); ' +
    "INSERT INTO t VALUES ('2024-05-01 10:00:00', 1714557600, 1714557600000, '{\"user_id\": 7}', 1, NULL, 3);";
  beforeAll(() => {
    execFileSync('mariadb', [...args, '-e', setup], { env: clientEnv });
  });

  // MariaDB has no ->> operator; that example is MySQL-only and the template
  // (JSON_UNQUOTE(JSON_EXTRACT(...))) is the form that runs on both.
  const mysqlOnly = new Set(['json_extract example']);

  it.each(cases('mySQL').filter(([label]) => !mysqlOnly.has(label)))('%s', (_label, expr) => {
    const run = spawnSync('mariadb', [...args, 'e2e_help', '-e', `SELECT ${expr}\nFROM t;`], {
      env: clientEnv,
      encoding: 'utf8',
    });
    expect(run.stderr).toBe('');
    expect(run.status).toBe(0);
  });
});
