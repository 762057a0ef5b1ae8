// The first table opened in a session against the later ones: a click on a
// table in the sidebar's tree until its first rows are painted, on four SQLite
// tables of 100,000 rows x 8 columns (the table view shows the first page of
// 1000 rows), in two places:
//
//   page     headless Chromium through the loopback test bridge;
//   window   the desktop window (build/tarnwick, WebKitGTK) under an Xvfb
//            display of its own, its page reached through WebKit's remote
//            inspector (desktop_window.mjs); the click is dispatched in the
//            page (the time runs from the click's event, as in the page).
//
// Each run is a whole new session (a new bridge and a new browser with an
// empty profile, or a new desktop program with a new home folder and X
// server, so nothing of the front end is cached): it opens t1 (the first
// open), then t2, t3 and t4 (the later opens), each click once the page has
// settled (ten frames in a row on time: the session's start, or the open
// before, done, as when a user looks at the tree and clicks). The peer, in
// the Chromium page after them: the same page statement the table view ran,
// sent through the same transport, its answer parsed with JSON.parse and its
// rows drawn as a plain <table>, until that is painted. RUNS (default 5) runs
// of each; prints every run, the load before and after, the medians, then one
// line:
//   table_open: page <first/later>x (first <ms> ms, later <ms> ms, peer <ms> ms), window <first/later>x (first <ms> ms, later <ms> ms) (target 1.5x) ok|short
// "ok" needs the median first open within 1.5 times the median later open in
// both places. WINDOW=0 leaves the window out, PAGE=0 the page (and then it
// says "short"); TRACE=FILE writes a Chromium trace of the page's four opens
// (of the last run) to FILE, with a mark "first-open-done" after the first.
//
// Usage: node bench/table_open.mjs   (needs build/tarnwick-bridge and
// build/tarnwick: JOBS=3 scripts/build.sh --no-tests builds both; sqlite3,
// /usr/bin/chromium and Xvfb; TARNWICK_BRIDGE and TARNWICK_BRIDGE_ARGS as for
// the e2e tests, e.g. "--dist DIR" for another build; TARNWICK_APP another
// desktop program)

import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  addConnection,
  missing,
  startHarness,
} from "../frontend/e2e/harness.mjs";
import { startDesktopWindow } from "./desktop_window.mjs";

const WINDOW = process.env.WINDOW !== "0";
const PAGE = process.env.PAGE !== "0";
// The inspector of the window is reached by WebSocket, which node 20 has only
// behind a flag.
if (WINDOW && typeof WebSocket === "undefined") {
  const again = spawnSync(
    process.execPath,
    ["--experimental-websocket", ...process.execArgv, ...process.argv.slice(1)],
    { stdio: "inherit" },
  );
  process.exit(again.status ?? 1);
}
if (missing) {
  console.error(missing);
  process.exit(2);
}
const APP =
  process.env.TARNWICK_APP ||
  path.join(
    path.dirname(fileURLToPath(import.meta.url)),
    "..",
    "build",
    "tarnwick",
  );
if (WINDOW) {
  if (!fs.existsSync(APP)) {
    console.error(
      `no ${APP}: build it first (JOBS=3 scripts/build.sh --no-tests), or WINDOW=0`,
    );
    process.exit(2);
  }
  if (spawnSync("sh", ["-c", "command -v Xvfb"]).status !== 0) {
    console.error("the window needs Xvfb (Debian package xvfb), or WINDOW=0");
    process.exit(2);
  }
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

/**
 * In the page: resolves with the ms from the next click until the rows of a
 * table view that was not there before are painted.
 */
function armOpen() {
  return new Promise((resolve) => {
    const before = new Set([...document.querySelectorAll("[data-tab-view]")]);
    let clicked = 0;
    document.addEventListener("click", () => (clicked ||= performance.now()), {
      capture: true,
      once: true,
    });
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
  });
}

/**
 * In the page: resolves once ten frames in a row came each within 25 ms of the
 * one before (the page has nothing left to do), at the latest after 5 s.
 */
function settled() {
  return new Promise((resolve) => {
    const until = performance.now() + 5000;
    let last = -1;
    let calm = 0;
    const frame = (t) => {
      calm = last >= 0 && t - last <= 25 ? calm + 1 : 0;
      last = t;
      if (calm >= 10 || t > until) resolve(true);
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/** Clicks the table `name` in the tree; resolves with the ms from the click until its first rows are painted. */
async function timedOpen(page, name) {
  await page.evaluate(settled);
  const armed = page.evaluate(armOpen);
  await page.click(treeRow(name));
  return armed;
}

/** In the page: waits until `selector` matches (at most 30 s); rejects otherwise. */
function waitForSelector(selector) {
  return new Promise((resolve, reject) => {
    const until = performance.now() + 30000;
    const look = () => {
      if (document.querySelector(selector)) resolve(true);
      else if (performance.now() > until) reject(new Error(`no ${selector}`));
      else setTimeout(look, 20);
    };
    look();
  });
}

/** In the page: a click on what `selector` matches, as the pointer gives it. */
function clickOn(selector) {
  const el = document.querySelector(selector);
  if (!el) throw new Error(`no ${selector}`);
  const r = el.getBoundingClientRect();
  const at = {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: window,
    button: 0,
    clientX: r.left + Math.min(20, r.width / 2),
    clientY: r.top + r.height / 2,
  };
  el.dispatchEvent(new PointerEvent("pointerdown", { ...at, buttons: 1 }));
  el.dispatchEvent(new MouseEvent("mousedown", { ...at, buttons: 1 }));
  el.dispatchEvent(new PointerEvent("pointerup", at));
  el.dispatchEvent(new MouseEvent("mouseup", at));
  el.dispatchEvent(new MouseEvent("click", at));
  return true;
}

/** The same open in the desktop window: armed and clicked in one go. */
async function windowOpen(w, name) {
  await w.evaluate(settled);
  return w.evaluate(
    `(selector) => { const armed = (${armOpen})(); (${clickOn})(selector); return armed; }`,
    treeRow(name),
  );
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
    const cdp = process.env.TRACE
      ? await page.context().newCDPSession(page)
      : null;
    const traceEvents = [];
    if (cdp) {
      cdp.on("Tracing.dataCollected", (e) => traceEvents.push(...e.value));
      await cdp.send("Tracing.start", {
        categories:
          "toplevel,devtools.timeline,v8,disabled-by-default-devtools.timeline,blink.user_timing",
        transferMode: "ReportEvents",
      });
    }
    const first = await timedOpen(page, "t1");
    await page.evaluate(() => performance.mark("first-open-done"));
    const later = [];
    for (const t of TABLES.slice(1)) later.push(await timedOpen(page, t));
    if (cdp) {
      const complete = new Promise((resolve) =>
        cdp.once("Tracing.tracingComplete", resolve),
      );
      await cdp.send("Tracing.end");
      await complete;
      fs.writeFileSync(process.env.TRACE, JSON.stringify({ traceEvents }));
    }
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

async function oneWindowRun() {
  const dir = fs.mkdtempSync(path.join(work, "window-"));
  const w = await startDesktopWindow(APP, dir);
  try {
    await w.evaluate(waitForSelector, ".sidebar");
    await w.evaluate(
      (config) => window.__TARNWICK__.invoke("save_connection", { config }),
      {
        id: "bench-window",
        name: "Bench",
        dbType: "sqlite",
        host: db,
        port: 0,
        user: "",
      },
    );
    await w.reload();
    await w.evaluate(waitForSelector, '[data-connection="Bench"]');
    await w.evaluate(clickOn, '[data-connection="Bench"]');
    await w.evaluate(waitForSelector, treeRow("Default"));
    await w.evaluate(clickOn, treeRow("Default"));
    await w.evaluate(waitForSelector, treeRow("Tables"));
    await w.evaluate(clickOn, treeRow("Tables"));
    await w.evaluate(waitForSelector, treeRow("t4"));
    const first = await windowOpen(w, "t1");
    const later = [];
    for (const t of TABLES.slice(1)) later.push(await windowOpen(w, t));
    const rows = await w.evaluate(
      () =>
        [
          ...document.querySelectorAll('.tab-view [data-test="row-count"]'),
        ].find((e) => e.offsetParent)?.textContent ?? "",
    );
    if (!/1000 rows/.test(rows))
      throw new Error(`the table view in the window shows "${rows}"`);
    return { first, later };
  } catch (err) {
    const log = fs
      .readFileSync(w.log, "utf8")
      .split("\n")
      .slice(-20)
      .join("\n");
    throw new Error(`${err.message}\nthe window's log ends:\n${log}`);
  } finally {
    await w.stop();
    fs.rmSync(dir, { recursive: true, force: true });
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

const ms = (xs) => xs.map((x) => x.toFixed(0)).join(" ");

/** RUNS sessions of `once` (in the page or the window), each printed; answers the medians. */
async function sessions(where, once) {
  const all = { first: [], later: [], peer: [] };
  for (let i = 1; i <= RUNS; i++) {
    const r = await once();
    all.first.push(r.first);
    all.later.push(...r.later);
    all.peer.push(...(r.peer ?? []));
    const peer = r.peer ? `, peer ${ms(r.peer)} ms` : "";
    console.log(
      `${where} run ${i}: first ${r.first.toFixed(0)} ms, later ${ms(r.later)} ms${peer}`,
    );
  }
  const peer = all.peer.length ? median(all.peer) : null;
  return { first: median(all.first), later: median(all.later), peer };
}

/** The figures of one place for the last line, or why there are none. */
function figures(where, m, switchName) {
  if (!m) return `${where} not measured (${switchName}=0)`;
  const peer = m.peer === null ? "" : `, peer ${m.peer.toFixed(0)} ms`;
  return `${where} ${(m.first / m.later).toFixed(2)}x (first ${m.first.toFixed(0)} ms, later ${m.later.toFixed(0)} ms${peer})`;
}

try {
  console.log(load());
  const page = PAGE ? await sessions("page", oneRun) : null;
  const inWindow = WINDOW ? await sessions("window", oneWindowRun) : null;
  console.log(load());
  const within = (m) => m !== null && m.first / m.later <= 1.5;
  console.log(
    `table_open: ${figures("page", page, "PAGE")}, ${figures("window", inWindow, "WINDOW")} (target 1.5x) ${within(page) && within(inWindow) ? "ok" : "short"}`,
  );
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
