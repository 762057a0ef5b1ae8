// Measures how a very large answer (a million rows) reaches the result grid, in
// headless Chromium through the loopback test bridge, with the same start as
// grid_scroll.mjs (an sql_query tab run by the query store's executeQueryInTab):
//
//   first rows   from the moment the execute_query answer has arrived in the
//                page (the last byte of its body received by the page, before
//                the transport has made text of it) until the first grid rows
//                have been painted;
//   gaps         the longest time the page's main thread gave no frame: the
//                longest interval between two animation frames, over the span
//                from the arrival of the answer until all its rows are held in
//                the store (garbage collection included; a frame can only come
//                between two tasks). Given for the whole span and for the part
//                after the first rows were painted, beside the longest task the
//                browser reported (PerformanceObserver "longtask", tasks of
//                50 ms and more only);
//   all rows     from the arrival until all rows are held.
//
// The peer, in the same page and run: the longest interval between frames of
// the page while it does nothing, over as long a span.
//
// Usage: node grid_gaps.mjs DB_FILE ROWS
// Prints the figures as one line of JSON, then, last, the machine's load and
//   grid_gaps: <gap> ms longest gap until all rows held, <gap> ms before the first rows were painted (idle peer <gap> ms) (target 50 ms) ok|short
// "ok" needs the longest gap over the whole span within 50 ms.

import { addConnection, startHarness } from "../frontend/e2e/harness.mjs";
import { noteAnswerArrival } from "./answer_arrival.mjs";

const [dbPath, rowsArg] = process.argv.slice(2);
const expectedRows = Number(rowsArg || 1000000);
const TAB = "bench-gaps-tab";

const h = await startHarness();
try {
  const page = await h.newWindow("/", "main");
  await page.waitForSelector(".sidebar");
  const id = await addConnection(h, page, {
    name: "Bench",
    dbType: "sqlite",
    host: dbPath,
  });
  await page.reload();
  await page.waitForSelector('[data-connection="Bench"]');
  await page.click('[data-connection="Bench"]');
  await page.waitForSelector(".conn-row .live-dot");

  // Note when the big execute_query answer has been received (answer_arrival.mjs).
  await noteAnswerArrival(page);

  // TRACE=FILE writes a Chromium trace of the run (main-thread tasks and the collector) to FILE;
  // PROFILE=FILE the page's CPU profile of the run (a .cpuprofile, sampled every 0.2 ms).
  const cdp =
    process.env.TRACE || process.env.PROFILE
      ? await page.context().newCDPSession(page)
      : null;
  if (process.env.PROFILE) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
  }
  const traceEvents = [];
  if (process.env.TRACE) {
    cdp.on("Tracing.dataCollected", (e) => traceEvents.push(...e.value));
    await cdp.send("Tracing.start", {
      categories:
        "toplevel,devtools.timeline,v8,disabled-by-default-v8.gc,blink.user_timing",
      transferMode: "ReportEvents",
    });
  }
  const r = await page.evaluate(
    async ([connectionId, tabId]) => {
      const pinia =
        document.querySelector("#app").__vue_app__.config.globalProperties
          .$pinia;
      const tabs = pinia._s.get("tabs");
      const query = pinia._s.get("query");
      tabs.addTab({
        id: tabId,
        title: "Bench",
        type: "sql_query",
        connectionId,
        content: "SELECT * FROM t /* BENCH_MARK */",
      });
      await new Promise((res) => setTimeout(res, 1500)); // the editor and the pane are built
      // ... and the page has gone quiet: the editor's own work after its first
      // drawing (tasks of 50 ms and more, run when the page is idle) would
      // otherwise fall into the span on a loaded machine. Quiet is 30 frames
      // in a row, each within 25 ms of the one before (at most 10 s).
      await new Promise((resolve) => {
        const until = performance.now() + 10000;
        let last = 0;
        let calm = 0;
        const frame = (t) => {
          calm = last && t - last <= 25 ? calm + 1 : 0;
          last = t;
          if (calm >= 30 || t > until) resolve();
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
      const root = document.querySelector(`[data-tab-view="${tabId}"]`);

      const frames = [];
      let recording = true;
      const frame = () => {
        frames.push(performance.now());
        if (recording) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const longTasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries())
          longTasks.push({ start: e.startTime, end: e.startTime + e.duration });
      });
      observer.observe({ type: "longtask" });

      let inserted = 0;
      const mutations = new MutationObserver(() => {
        if (!inserted && root.querySelector("tr.grid-row")) {
          inserted = performance.now();
          mutations.disconnect();
        }
      });
      mutations.observe(root, { childList: true, subtree: true });
      const painted = new Promise((resolve) => {
        const tick = () => {
          if (!inserted) return requestAnimationFrame(tick);
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(performance.now());
          ch.port2.postMessage(0);
        };
        requestAnimationFrame(tick);
      });
      const run = query.executeQueryInTab(tabId);
      const paintedAt = await painted;
      await query.rowsHandedOver(tabId);
      const heldAt = performance.now();
      performance.mark("rows-held");
      await run;
      // One more frame closes the last interval of the span.
      await new Promise((res) =>
        requestAnimationFrame(() => requestAnimationFrame(res)),
      );
      recording = false;
      await new Promise((res) => setTimeout(res, 100));
      observer.disconnect();
      const { arrived, length } = window.__bench;
      const longest = (from, to) => {
        let max = 0;
        for (let i = 1; i < frames.length; i++) {
          if (frames[i] > from && frames[i - 1] < to)
            max = Math.max(max, frames[i] - frames[i - 1]);
        }
        return max;
      };
      const tasksIn = (from, to) =>
        longTasks
          .filter((t) => t.end > from && t.start < to)
          .reduce((m, t) => Math.max(m, t.end - t.start), 0);
      const entry = query.queryResults[tabId];
      return {
        error: entry?.error ?? null,
        rows: entry?.results?.[0]?.rows?.length ?? 0,
        answerChars: length,
        firstRowsMs: paintedAt - arrived,
        allRowsMs: heldAt - arrived,
        longestGapMs: longest(arrived, heldAt),
        longestGapAfterPaintMs: longest(paintedAt, heldAt),
        longestGapBeforePaintMs: longest(arrived, paintedAt),
        longestTaskMs: tasksIn(arrived, heldAt),
        longestTaskAfterPaintMs: tasksIn(paintedAt, heldAt),
        frames: frames.filter((t) => t > arrived && t < heldAt).length,
        // The five longest intervals and tasks, as [start after the arrival, length].
        topGaps: frames
          .slice(1)
          .map((t, i) => [frames[i] - arrived, t - frames[i]])
          .filter(([at, d]) => at + d > 0 && at < heldAt - arrived)
          .sort((a, b) => b[1] - a[1])
          .slice(0, 5)
          .map(([at, d]) => [Math.round(at), Math.round(d)]),
        topTasks: longTasks
          .map((t) => [
            Math.round(t.start - arrived),
            Math.round(t.end - t.start),
          ])
          .sort((a, b) => b[1] - a[1])
          .slice(0, 5),
        paintedAfterMs: Math.round(paintedAt - arrived),
      };
    },
    [id, TAB],
  );
  if (process.env.PROFILE) {
    const { profile } = await cdp.send("Profiler.stop");
    const { writeFileSync } = await import("node:fs");
    writeFileSync(process.env.PROFILE, JSON.stringify(profile));
  }
  if (process.env.TRACE) {
    const complete = new Promise((resolve) =>
      cdp.once("Tracing.tracingComplete", resolve),
    );
    await cdp.send("Tracing.end");
    await complete;
    const { writeFileSync } = await import("node:fs");
    writeFileSync(process.env.TRACE, JSON.stringify({ traceEvents }));
  }
  // The peer: the same page doing nothing for as long as the rows took (at most
  // 10 s), its longest interval between frames: what this machine gives an
  // idle page at that moment.
  r.idleLongestGapMs = await page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        let last = 0;
        let max = 0;
        const start = performance.now();
        const frame = (t) => {
          if (last) max = Math.max(max, t - last);
          last = t;
          if (t - start < ms) requestAnimationFrame(frame);
          else resolve(max);
        };
        requestAnimationFrame(frame);
      }),
    Math.min(10000, r.allRowsMs),
  );
  if (r.error) throw new Error(`the run failed: ${r.error}`);
  if (r.rows !== expectedRows)
    throw new Error(`the grid got ${r.rows} rows, not ${expectedRows}`);
  console.log(JSON.stringify(r));
  const ms = (x) => x.toFixed(0);
  const { loadavg } = await import("node:os");
  console.log(
    `load average: ${loadavg()
      .map((x) => x.toFixed(2))
      .join(" ")}`,
  );
  console.log(
    `grid_gaps: ${ms(r.longestGapMs)} ms longest gap until all rows held, ${ms(r.longestGapBeforePaintMs)} ms before the first rows were painted (idle peer ${ms(r.idleLongestGapMs)} ms) (target 50 ms) ${r.longestGapMs <= 50 ? "ok" : "short"}`,
  );
} finally {
  await h.stop();
}
