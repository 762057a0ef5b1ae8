// The chunks of the built front end (frontend/dist, the folder the programs
// embed): a table's view must not wait for the code editor. A chunk runs only
// once every chunk it imports statically has been fetched and has run, so a
// static import path from the table view's chunk to the editor's (4 MB) held
// the first rows of every session's first table back by a second. The editor
// is loaded when its first user needs it (a dynamic import), never on the
// table's path. The graph is read with es-module-lexer from the built files
// themselves, so it is the one the browser follows.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { init, parse } from 'es-module-lexer';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.env.TARNWICK_DIST || path.join(here, '..', 'dist');
const assets = path.join(dist, 'assets');
const missing = fs.existsSync(path.join(assets)) ? null : `skipped: no built front end at ${dist} (scripts/build-frontend.sh)`;
if (missing) console.log(`# ${missing}`);

/** Every script chunk of the build: file name -> its text and the chunks it imports, statically and dynamically. */
function chunkGraph() {
  const graph = new Map();
  for (const name of fs.readdirSync(assets)) {
    if (!name.endsWith('.js')) continue;
    const text = fs.readFileSync(path.join(assets, name), 'utf8');
    const [imports] = parse(text, name);
    const own = (spec) => (spec && spec.startsWith('./') ? spec.slice(2) : null);
    graph.set(name, {
      text,
      // d === -1: a static import (or re-export); d >= 0: import(), whose specifier is n when it is a plain string.
      statics: imports
        .filter((i) => i.d === -1)
        .map((i) => own(i.n))
        .filter(Boolean),
      dynamics: imports
        .filter((i) => i.d >= 0)
        .map((i) => own(i.n))
        .filter(Boolean),
    });
  }
  return graph;
}

/** The chunks `from` waits for before it runs (itself included), each with the path that reaches it. */
function staticClosure(graph, from) {
  const via = new Map([[from, [from]]]);
  const queue = [from];
  while (queue.length) {
    const at = queue.shift();
    for (const next of graph.get(at)?.statics ?? []) {
      if (via.has(next)) continue;
      via.set(next, [...via.get(at), next]);
      queue.push(next);
    }
  }
  return via;
}

// The code editor's chunks: its own module sets the editor's worker factory
// (self.MonacoEnvironment), and the editor reads it; the build names the
// chunk after that module.
const isEditor = (name, chunk) => name.startsWith('monaco-') || chunk.text.includes('MonacoEnvironment');

test('the table view reaches the code editor by no static import', { skip: missing ?? false }, async () => {
  await init;
  const graph = chunkGraph();
  const editors = [...graph].filter(([name, c]) => isEditor(name, c)).map(([name]) => name);
  assert.ok(editors.length > 0, `no chunk of the code editor among ${graph.size} chunks: is the editor still built as its own chunk?`);
  const views = [...graph.keys()].filter((n) => /^TableView-[\w-]+\.js$/.test(n));
  assert.equal(views.length, 1, `one chunk of the table view (TableView-*.js), found: ${views.join(', ') || 'none'}`);

  const closure = staticClosure(graph, views[0]);
  for (const editor of editors) {
    assert.equal(closure.has(editor), false, `the table view waits for the code editor: ${closure.get(editor)?.join(' -> ')}`);
  }
  // The grid comes with the view; the editor is still reached from it, on demand (the cell detail's JSON mode).
  assert.ok(
    [...closure.keys()].some((n) => n.startsWith('DataGrid-')),
    `the grid's chunk is not among ${[...closure.keys()].join(', ')}`,
  );
  const onDemand = [...closure.keys()].some((n) => graph.get(n).dynamics.some((d) => editors.some((e) => staticClosure(graph, d).has(e))));
  assert.ok(onDemand, 'nothing on the table view loads the code editor on demand: how does the cell detail show JSON?');
});

test('the main window shows its first frame without the code editor', { skip: missing ?? false }, async () => {
  await init;
  const graph = chunkGraph();
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  const entries = [...html.matchAll(/<script[^>]*type="module"[^>]*src="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
  assert.ok(entries.length > 0, 'the entry page names no module script');
  // The entry brings the application by static imports: all it waits for is on the first frame's path.
  for (const from of entries) {
    for (const [name, way] of staticClosure(graph, from)) {
      assert.equal(isEditor(name, graph.get(name)), false, `the first frame waits for the code editor: ${way.join(' -> ')}`);
    }
  }
});
