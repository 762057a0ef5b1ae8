// The first table opened in a session against the later ones: a click on a
// table in the sidebar's tree until its first rows are painted, in headless
// Chromium through the loopback test bridge, on four SQLite tables of 100,000
// rows x 8 columns (the table view shows the first page of 1000 rows).
//
// Each run is a whole new session (a new bridge and a new browser with an
// empty profile, so nothing of the front end is cached): it opens t1 (the
// first open), then t2, t3 and t4 (the later opens). The peer, in the same
// page after them: the same page statement the table view ran, sent through
// the same transport, its answer parsed with JSON.parse and its rows drawn as
// a plain <table>, until that is painted. RUNS (default 5) runs; prints every
// run, the load before and after, the medians, then one line:
//   table_open: <first/later>x (first <ms> ms, later <ms> ms, peer <ms> ms) (target 1.5x) ok|short
// "ok" needs the median first open within 1.5 times the median later open.
//
// Usage: node bench/table_open.mjs   (needs build/tarnwick-bridge, sqlite3 and /usr/bin/chromium;
// TARNWICK_BRIDGE and TARNWICK_BRIDGE_ARGS as for the e2e tests, e.g. "--dist DIR" for another build)

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  addConnection,
  missing,
  startHarness,
} from "../frontend/e2e/harness.mjs";

if (missing) {
  console.error(missing);
  process.exit(2);
}
const RUNS = Number(process.env.RUNS || 5);
const ROWS = 100000;
const TABLES = ["t1", "t2", "t3", "t4"];

const work = fs.mkdtempSync(path.join(os.tmpdir(), "table-open-"));
const db = path.join(work, "open.db");
const create = TABLES.map(
  (
    t,
  ) => `CREATE TABLE ${t} (id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, email TEXT, city TEXT, status TEXT, created_at TIMESTAMP);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${ROWS})
INSERT INTO ${t} SELECT x, x * 7 % 1000, x * 0.25, 'name ' || x, 'user' || x || '@example.com',
  CASE x % 5 WHEN 0 THEN 'Hanoi' WHEN 1 THEN 'Lyon' WHEN 2 THEN 'Oslo' WHEN 3 THEN 'Lima' ELSE 'Pune' END,
  CASE WHEN x % 3 = 0 THEN 'active' ELSE 'archived' END,
  '2024-03-' || printf('%02d', x % 28 + 1) || ' 10:' || printf('%02d', x % 60) || ':00' FROM c;`,
);
execFileSync("sqlite3", [db, create.join("\n")]);

const treeRow = (node) =>
  `.conn:has([data-connection="Bench"]) .tree-row[data-node="${node}"]`;

/** Clicks the table `name` in the tree; resolves with the ms from the click until its first rows are painted. */
async function timedOpen(page, name) {
  const armed = page.evaluate(
    () =>
      new Promise((resolve) => {
        const before = new Set([
          ...document.querySelectorAll("[data-tab-view]"),
        ]);
        let clicked = 0;
        document.addEventListener(
          "click",
          () => (clicked ||= performance.now()),
          { capture: true, once: true },
        );
        const painted = (t) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(performance.now() - t);
          ch.port2.postMessage(0);
        };
        const seen = () =>
          [...document.querySelectorAll("[data-tab-view]")].some(
            (v) => !before.has(v) && v.querySelector("tr.grid-row"),
          );
        const mo = new MutationObserver(() => {
          if (!clicked || !seen()) return;
          mo.disconnect();
          requestAnimationFrame(() => painted(clicked));
        });
        mo.observe(document.body, { childList: true, subtree: true });
      }),
  );
  await page.click(treeRow(name));
  return armed;
}

/** The peer: the page statement `sent` (the body of the table view's own execute_query) as a plain table. */
function peerOpen(page, sent) {
  return page.evaluate(async (args) => {
    const t0 = performance.now();
    const text = await window.__TARNWICK__.invoke("execute_query", args);
    const { columns, rows } = JSON.parse(text);
    const names = columns.map((c) => c.name);
    const table = document.createElement("table");
    table.style.cssText =
      "position:fixed;inset:0;z-index:99999;background:#fff;color:#000;font:12px monospace";
    const head = table.insertRow();
    for (const n of names) head.insertCell().textContent = n;
    // As many rows as the grid draws in its window.
    for (const r of rows.slice(0, 60)) {
      const tr = table.insertRow();
      for (const n of names)
        tr.insertCell().textContent = r[n] === null ? "NULL" : String(r[n]);
    }
    document.body.appendChild(table);
    await new Promise((res) =>
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = res;
        ch.port2.postMessage(0);
      }),
    );
    const ms = performance.now() - t0;
    table.remove();
    if (rows.length !== 1000)
      throw new Error(`the peer got ${rows.length} rows`);
    return ms;
  }, sent);
}

async function oneRun() {
  const h = await startHarness();
  try {
    const page = await h.newWindow("/", "main");
    await page.waitForSelector(".sidebar");
    await addConnection(h, page, { name: "Bench", dbType: "sqlite", host: db });
    await page.reload();
    await page.waitForSelector('[data-connection="Bench"]');
    await page.click('[data-connection="Bench"]');
    await page.waitForSelector(treeRow("Default"));
    await page.click(treeRow("Default"));
    await page.click(treeRow("Tables"));
    await page.waitForSelector(treeRow("t4"));
    // The page statement the table view sends, for the peer: read from the
    // transport's requests (the shell's object itself cannot be changed).
    await page.evaluate(() => {
      const orig = window.fetch.bind(window);
      window.fetch = (url, opts) => {
        if (
          String(url).includes("/__tarnwick/invoke") &&
          typeof opts?.body === "string"
        ) {
          try {
            const { cmd, args } = JSON.parse(opts.body);
            if (
              cmd === "execute_query" &&
              /\bLIMIT\b/i.test(String(args?.query))
            )
              window.__pageStatement = args;
          } catch {
            // not a command
          }
        }
        return orig(url, opts);
      };
    });
    const first = await timedOpen(page, "t1");
    const later = [];
    for (const t of TABLES.slice(1)) later.push(await timedOpen(page, t));
    const sent = await page.evaluate(() => window.__pageStatement);
    if (!sent) throw new Error("no page statement was seen");
    const peer = [];
    for (let i = 0; i < 3; i++)
      peer.push(
        await peerOpen(page, {
          ...sent,
          query: sent.query.replace(/\bt4\b/g, "t1"),
        }),
      );
    const rows = await page
      .locator('.tab-view:visible [data-test="row-count"]')
      .innerText();
    if (!/1000 rows/.test(rows))
      throw new Error(`the table view shows "${rows}"`);
    return { first, later, peer };
  } finally {
    await h.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () =>
  `load average: ${os
    .loadavg()
    .map((x) => x.toFixed(2))
    .join(" ")} (${os.cpus().length} cores)`;

try {
  console.log(load());
  const firsts = [];
  const laters = [];
  const peers = [];
  for (let i = 1; i <= RUNS; i++) {
    const r = await oneRun();
    firsts.push(r.first);
    laters.push(...r.later);
    peers.push(...r.peer);
    const ms = (xs) => xs.map((x) => x.toFixed(0)).join(" ");
    console.log(
      `run ${i}: first ${r.first.toFixed(0)} ms, later ${ms(r.later)} ms, peer ${ms(r.peer)} ms`,
    );
  }
  console.log(load());
  const f = median(firsts);
  const l = median(laters);
  const p = median(peers);
  const ratio = f / l;
  console.log(
    `table_open: ${ratio.toFixed(2)}x (first ${f.toFixed(0)} ms, later ${l.toFixed(0)} ms, peer ${p.toFixed(0)} ms) (target 1.5x) ${ratio <= 1.5 ? "ok" : "short"}`,
  );
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
