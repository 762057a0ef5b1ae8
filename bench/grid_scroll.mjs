// Measures the result grid on a large answer, in headless Chromium through the
// loopback test bridge (the same start as the end-to-end tests):
//
//   first rows  from the moment the execute_query answer has arrived in the page
//               (the last byte of its body received by the page, before the
//               transport has made text of it) until the first grid rows have
//               been painted; split into parse, store and render and paint;
//   frames      the longest animation frame while the grid is scrolled from top
//               to bottom in programmatic steps;
//   memory      the page's JS heap held by the run (after garbage collection)
//               against the answer's JSON size.
//
// The peer, measured in the same page and run: the least any front end has to
// do with the same answer text, a native JSON.parse and a plain <table> of its
// first 100 rows, painted; and the heap that the parsed rows alone hold.
//
// The run goes the way a user's does: an sql_query tab with SELECT * run by the
// query store's executeQueryInTab, shown by the tab's result pane. The tab is
// opened through the tabs store, reached through the mounted application.
//
// Usage: node grid_scroll.mjs DB_FILE ROWS   (prints the figures as JSON on the last line)

import { addConnection, startHarness } from '../frontend/e2e/harness.mjs';
import { noteAnswerArrival } from './answer_arrival.mjs';

const [dbPath, rowsArg] = process.argv.slice(2);
const expectedRows = Number(rowsArg || 200000);
const TAB = 'bench-grid-tab';

const h = await startHarness();
try {
  const page = await h.newWindow('/', 'main');
  await page.waitForSelector('.sidebar');
  const id = await addConnection(h, page, { name: 'Bench', dbType: 'sqlite', host: dbPath });
  await page.reload();
  await page.waitForSelector('[data-connection="Bench"]');
  await page.click('[data-connection="Bench"]');
  await page.waitForSelector('.conn-row .live-dot');

  // Note when the big execute_query answer has been received (answer_arrival.mjs).
  await noteAnswerArrival(page);

  // EXTRA_CSS: a style sheet added to the page, to try out layout changes.
  if (process.env.EXTRA_CSS) await page.addStyleTag({ content: process.env.EXTRA_CSS });
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const heapBefore = await heap();

  const first = await page.evaluate(
    async ([connectionId, tabId]) => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const tabs = pinia._s.get('tabs');
      const query = pinia._s.get('query');
      tabs.addTab({ id: tabId, title: 'Bench', type: 'sql_query', connectionId, content: 'SELECT * FROM t /* BENCH_MARK */' });
      await new Promise((r) => setTimeout(r, 1500)); // the editor and the pane are built
      const root = document.querySelector(`[data-tab-view="${tabId}"]`);
      // The end of the parse that the first rows waited for: the last return
      // of the native parser before the rows went into the page (a large
      // result hands over its first rows and parses the rest after the first
      // paint). A store subscription would deep-watch every row and time
      // itself instead.
      let inserted = 0;
      const parsedAt = [];
      const nativeParse = JSON.parse;
      JSON.parse = function (text, reviver) {
        const out = nativeParse.call(JSON, text, reviver);
        parsedAt.push(performance.now());
        return out;
      };
      const unsubscribe = () => (JSON.parse = nativeParse);
      const observer = new MutationObserver(() => {
        if (!inserted && root.querySelector('tr.grid-row')) {
          inserted = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(root, { childList: true, subtree: true });
      // The frame whose callbacks first see the rows paints them; a message
      // posted from there is handled after that paint.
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
      await run;
      unsubscribe();
      const B = window.__bench;
      const stored = Math.max(B.arrived, ...parsedAt.filter((t) => t >= B.arrived && t <= inserted));
      const entry = query.queryResults[tabId];
      return {
        error: entry?.error ?? null,
        rows: entry?.results?.[0]?.rows?.length ?? 0,
        answerChars: B.length,
        firstRowsMs: paintedAt - B.arrived,
        parseStoreMs: stored - B.arrived,
        renderMs: inserted - stored,
        paintMs: paintedAt - inserted,
        drawnRows: root.querySelectorAll('tr.grid-row').length,
      };
    },
    [id, TAB],
  );
  if (first.error) throw new Error(`the run failed: ${first.error}`);
  if (first.rows !== expectedRows) throw new Error(`the grid got ${first.rows} rows, not ${expectedRows}`);

  // TRACE=FILE writes a Chromium trace of the scroll (main-thread tasks, frames and the collector) to FILE.
  const traceEvents = [];
  if (process.env.TRACE) {
    cdp.on('Tracing.dataCollected', (e) => traceEvents.push(...e.value));
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline,v8,disabled-by-default-v8.gc,blink.user_timing',
      transferMode: 'ReportEvents',
    });
  }
  // PROFILE=1 prints where the scroll's CPU time goes (to stderr).
  if (process.env.PROFILE) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  const scroll = await page.evaluate(async (tabId) => {
    const root = document.querySelector(`[data-tab-view="${tabId}"]`);
    const scroller = root.querySelector('[data-test="grid-scroll"]');
    const max = scroller.scrollHeight - scroller.clientHeight;
    const steps = 400;
    const deltas = [];
    performance.mark('scroll-start');
    await new Promise((resolve) => {
      let i = 0;
      let last = 0;
      const step = (ts) => {
        if (last) deltas.push(ts - last);
        last = ts;
        if (i > steps + 2) return resolve();
        scroller.scrollTop = Math.round((max * Math.min(i, steps)) / steps);
        i++;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rows = [...root.querySelectorAll('tr.grid-row')];
    deltas.sort((a, b) => a - b);
    return {
      frames: deltas.length,
      longestMs: deltas[deltas.length - 1],
      p95Ms: deltas[Math.floor(deltas.length * 0.95)],
      medianMs: deltas[Math.floor(deltas.length / 2)],
      lastRow: Number(rows[rows.length - 1]?.dataset.row ?? -1),
      drawn: rows.length,
    };
  }, TAB);

  if (process.env.TRACE) {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    const { writeFileSync } = await import('node:fs');
    writeFileSync(process.env.TRACE, JSON.stringify({ traceEvents }));
  }
  if (process.env.PROFILE) {
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const dt = profile.timeDeltas;
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((sid, i) => {
      const n = byId.get(sid);
      const f = n.callFrame;
      const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    });
    const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
    for (const [k, ms] of top) console.error(`${ms.toFixed(0).padStart(7)} ms  ${k}`);
  }
  const heapWithGrid = await heap();

  // The peer: the same answer text, parsed natively, its first 100 rows as a
  // plain table, painted. Its heap is that of the parsed rows alone.
  await page.evaluate(() => {
    window.__peerText = null;
    window.__peerRows = null;
  });
  const peerText = await page.evaluate(async (connectionId) => {
    window.__peerText = await window.__TARNWICK__.invoke('execute_query', { id: connectionId, query: 'SELECT * FROM t /* peer */' });
    return window.__peerText.length;
  }, id);
  const heapBeforePeer = await heap();
  const peer = await page.evaluate(async () => {
    const start = performance.now();
    const answer = JSON.parse(window.__peerText);
    const parsedAt = performance.now();
    const cols = answer.columns;
    const esc = (v) => String(v ?? 'NULL').replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
    let html = '<table><thead><tr>' + cols.map((c) => `<th>${esc(c)}</th>`).join('') + '</tr></thead><tbody>';
    for (const row of answer.rows.slice(0, 100)) html += '<tr>' + cols.map((c) => `<td>${esc(row[c])}</td>`).join('') + '</tr>';
    html += '</tbody></table>';
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;color:#000;z-index:99;font:12px monospace';
    box.innerHTML = html;
    document.body.appendChild(box);
    const paintedAt = await new Promise((resolve) =>
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => resolve(performance.now());
        ch.port2.postMessage(0);
      }),
    );
    // Scrolling the same kind of table, all of whose rows (the first 2000)
    // are in the page, in a box of the grid's size: the frame cadence this
    // browser and machine give to scrolling without any script work.
    const grid = document.querySelector('[data-test="grid-scroll"]').getBoundingClientRect();
    html = '<table><tbody>';
    for (const row of answer.rows.slice(0, 2000)) html += '<tr>' + cols.map((c) => `<td>${esc(row[c])}</td>`).join('') + '</tr>';
    box.style.cssText = `position:fixed;left:${grid.left}px;top:${grid.top}px;width:${grid.width}px;height:${grid.height}px;overflow:auto;background:#fff;color:#000;z-index:99;font:12px monospace;white-space:nowrap`;
    box.innerHTML = html + '</tbody></table>';
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const max = box.scrollHeight - box.clientHeight;
    const deltas = [];
    await new Promise((resolve) => {
      let i = 0;
      let last = 0;
      const step = (ts) => {
        if (last) deltas.push(ts - last);
        last = ts;
        if (i > 402) return resolve();
        box.scrollTop = Math.round((max * Math.min(i, 400)) / 400);
        i++;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    deltas.sort((a, b) => a - b);

    // The same window redraw as the grid's without any framework: a plain table
    // of as many rows as the grid draws, whose cell texts are set straight from
    // the rows at each of the same 400 steps from top to bottom.
    const drawnRows = document.querySelectorAll('[data-test="grid-scroll"] tr.grid-row').length || 40;
    box.innerHTML = '<table><tbody>' + ('<tr>' + cols.map(() => '<td></td>').join('') + '</tr>').repeat(drawnRows) + '</tbody></table>';
    const cells = [...box.querySelectorAll('tr')].map((tr) => [...tr.children]);
    const all = answer.rows;
    const redraw = [];
    await new Promise((resolve) => {
      let i = 0;
      let last = 0;
      const step = (ts) => {
        if (last) redraw.push(ts - last);
        last = ts;
        if (i > 402) return resolve();
        const first = Math.round(((all.length - drawnRows) * Math.min(i, 400)) / 400);
        for (let r = 0; r < drawnRows; r++) {
          const row = all[first + r];
          for (let c = 0; c < cols.length; c++) cells[r][c].textContent = String(row?.[cols[c]] ?? 'NULL');
        }
        i++;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    redraw.sort((a, b) => a - b);
    box.remove();
    window.__peerRows = answer.rows;
    window.__peerText = null;
    return {
      firstRowsMs: paintedAt - start,
      parseMs: parsedAt - start,
      scrollLongestMs: deltas[deltas.length - 1],
      scrollMedianMs: deltas[Math.floor(deltas.length / 2)],
      redrawLongestMs: redraw[redraw.length - 1],
      redrawP95Ms: redraw[Math.floor(redraw.length * 0.95)],
      redrawMedianMs: redraw[Math.floor(redraw.length / 2)],
    };
  });
  const heapPeer = await heap();

  console.log(
    JSON.stringify({
      rows: first.rows,
      answerBytes: first.answerChars,
      peerAnswerBytes: peerText,
      first,
      scroll,
      heap: { before: heapBefore, withGrid: heapWithGrid, beforePeer: heapBeforePeer, peer: heapPeer },
      peer,
    }),
  );
} finally {
  await h.stop();
}
