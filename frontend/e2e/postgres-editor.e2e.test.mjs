// End-to-end tests of the SQL editor on a PostgreSQL connection against the
// real back end: a script whose comment holds "; DELETE FROM t" runs its one
// real statement in the connection's database and leaves the table alone,
// and a long pg_sleep is stopped from the toolbar and ends on the server.
//
// The run state is read from the window's own query store (the Vue app hangs
// on #app), so the tests see exactly what the result pane is given.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cancelLongQuery, checkCommentScript, openScript } from './editorSteps.mjs';
import { addConnection, dropPostgresDb, missing, ownDatabase, postgres, postgresSql, startHarness } from './harness.mjs';

const DB = ownDatabase(import.meta.url);

if (missing) console.log(`# e2e ${missing}`);

let h;

before(async () => {
  if (missing || !postgres) return;
  h = await startHarness();
});

after(async () => {
  await h?.stop();
});

test(
  'PostgreSQL: run a script with a commented-out statement, and cancel pg_sleep(30)',
  { skip: missing ?? (postgres ? false : 'skipped: no PostgreSQL test server'), timeout: 180000 },
  async () => {
    const setup = await h.newWindow('/', 'setup');
    const base = { dbType: 'postgreSQL', host: postgres.host, port: postgres.port, user: postgres.user, password: postgres.password };
    const admin = await addConnection(h, setup, { ...base, name: 'Admin', database: postgres.database });
    await h.invoke(setup, 'connect', { config: { id: admin, name: 'Admin', ...base, database: postgres.database } });
    await h.invoke(setup, 'execute_query', { id: admin, query: `DROP DATABASE IF EXISTS ${DB} WITH (FORCE)` });
    await h.invoke(setup, 'execute_query', { id: admin, query: `CREATE DATABASE ${DB}` });
    const id = await addConnection(h, setup, { ...base, name: 'Pg', database: DB });
    await h.invoke(setup, 'connect', { config: { id, name: 'Pg', ...base, database: DB } });
    for (const q of ['CREATE TABLE t (id serial PRIMARY KEY, name varchar(20))', "INSERT INTO t (name) VALUES ('a'), ('b'), ('c')"]) {
      await h.invoke(setup, 'execute_query', { id, query: q });
    }
    await setup.close();

    const page = await openScript(h, 'Pg', id, DB);
    await checkCommentScript(h, page, { id, query: 'SELECT COUNT(*) AS n FROM t', database: DB });
    await h.shot(page, 'editor-result-postgres.png');
    // The sleep running on the server for this file's database.
    const sleeping = "FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)' AND state = 'active' AND datname = current_database()";
    await cancelLongQuery(page, 'SELECT pg_sleep(30)', async () => postgresSql(`SELECT count(*) ${sleeping}`, DB).trim() !== '0');
    // The server ends the statement on the cancel, and the backend shows as
    // idle a moment after its error reached us: wait for that, within a bound
    // far below the sleep's 30 s.
    const end = Date.now() + 10000;
    let still = 1;
    while (still !== 0 && Date.now() < end) {
      const r = await h.invoke(page, 'execute_query', { id, query: `SELECT count(*) AS n ${sleeping}` });
      still = Number(r.rows[0].n);
      if (still !== 0) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(still, 0, 'the stopped statement no longer runs on the server');
    await page.close();
    dropPostgresDb(DB);
  },
);
