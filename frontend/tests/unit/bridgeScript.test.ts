// The loopback bridge's page script (`/__tarnwick/bridge.js`), run here as the
// bridge serves it: its text is taken from the back end's source, put
// together the way `http_bridge_script` does, and run against a fake fetch
// whose answer bodies the tests write, and a fake clock and task queue the
// tests advance by hand.
import { describe, expect, it } from 'vitest';
import source from '../../../src/shell/bridge_script.cpp?raw';
import { cutInto } from './cutInto';

function rawString(name: string): string {
  const m = source.match(new RegExp(`${name} = R"JS\\(([\\s\\S]*?)\\)JS";`));
  if (!m) throw new Error(`no ${name} in bridge_script.cpp`);
  return m[1];
}

/** The script as http_bridge_script(label "main", token "t") writes it. */
function httpScript(): string {
  const fill: [string, string][] = [
    ['@SETUP@', rawString('kHttpSetup')],
    ['@TOKEN@', '"t"'],
    ['@EXPLICIT@', '"main"'],
    ['@LABEL@', 'label'],
    ['@TRANSPORT@', 'http'],
    ['@EXTRA@', rawString('kHttpExtra')],
  ];
  let s = rawString('kCore');
  for (const [from, to] of fill) s = s.split(from).join(to);
  return s;
}

const PIECE = 2 << 20;

interface Api {
  invoke(cmd: string, args?: unknown): Promise<string>;
  invokePieces(cmd: string, args?: unknown): Promise<string[]>;
}

/**
 * A page with the script loaded. Each answer is the next of `answers`: its
 * body the chunks given, as a byte stream (readable into a buffer of the
 * reader's) or, with `plain`, as a stream of chunks only. The clock moves 4 ms
 * per reading; tasks posted through MessageChannel wait in `tasks` until
 * `runTasks`.
 */
function page(answers: { chunks: Uint8Array[]; kind?: string; plain?: boolean }[]) {
  let now = 0;
  const tasks: (() => void)[] = [];
  const win: Record<string, unknown> = {};
  class FakeChannel {
    port1: { onmessage: (() => void) | null; close(): void } = { onmessage: null, close() {} };
    port2 = { postMessage: () => tasks.push(() => this.port1.onmessage?.()) };
  }
  class FakeEventSource {
    addEventListener() {}
    onmessage = null;
  }
  const fetch = () => {
    const a = answers.shift();
    if (!a) throw new Error('no answer left');
    const start = (c: ReadableStreamDefaultController | ReadableByteStreamController) => {
      for (const chunk of a.chunks) c.enqueue(chunk.slice());
      c.close();
    };
    const body = a.plain ? new ReadableStream({ start }) : new ReadableStream({ type: 'bytes', start });
    return Promise.resolve({
      status: 200,
      headers: { get: (k: string) => (k === 'X-Tarnwick-Answer' ? (a.kind ?? 'ok') : null) },
      body,
    });
  };
  const run = new Function(
    'window',
    'fetch',
    'EventSource',
    'sessionStorage',
    'location',
    'history',
    'performance',
    'MessageChannel',
    httpScript(),
  );
  run(
    win,
    fetch,
    FakeEventSource,
    { getItem: () => null, setItem() {} },
    { search: '', pathname: '/', hash: '' },
    { replaceState() {} },
    { now: () => (now += 4) },
    FakeChannel,
  );
  return {
    api: win.__TARNWICK__ as Api,
    tasks,
    /** Runs the posted tasks (and what they post) until none is left; the count run. */
    async runTasks(): Promise<number> {
      let n = 0;
      for (;;) {
        // The reads in flight settle first.
        for (let i = 0; i < 50; i++) await Promise.resolve();
        const t = tasks.shift();
        if (!t) return n;
        t();
        n++;
      }
    },
  };
}

// Text whose characters take one to four bytes, so chunk and piece ends fall inside them.
const MIXED = 'a"\\é€😀 Tiếng Việt ';

/** At least `bytes` bytes of MIXED over and over. */
function textOf(bytes: number): string {
  return MIXED.repeat(Math.ceil(bytes / new TextEncoder().encode(MIXED).length));
}

describe('the loopback bridge script reads an answer', () => {
  it.each([
    ['a 64 KiB chunk at a time', [65536]],
    ['chunks of odd sizes', [65537, 1, 3, 40000]],
    ['one chunk', [1 << 30]],
  ])('of 5 MB in pieces of its own buffer, %s', async (_name, sizes) => {
    const text = textOf(5 << 20);
    const bytes = new TextEncoder().encode(text);
    const p = page([{ chunks: cutInto(bytes, sizes) }, { chunks: cutInto(bytes, sizes) }]);
    const pieces = p.api.invokePieces('execute_query', {});
    await p.runTasks();
    const got = await pieces;
    expect(got.join('')).toBe(text);
    // One piece per full buffer and one for the rest: not one per chunk.
    expect(got.length).toBe(Math.ceil(bytes.length / PIECE));
    const whole = p.api.invoke('execute_query', {});
    await p.runTasks();
    expect(await whole).toBe(text);
  });

  it('of a stream that cannot fill a buffer of its own chunk by chunk', async () => {
    const text = textOf(300000);
    const chunks = cutInto(new TextEncoder().encode(text), [65536, 7]);
    const p = page([{ chunks, plain: true }]);
    const pieces = p.api.invokePieces('execute_query', {});
    await p.runTasks();
    const got = await pieces;
    expect(got.join('')).toBe(text);
    expect(got.length).toBe(chunks.length);
  });

  it.each([
    ['empty', [], 'ok', ['']],
    ['of one byte', [new Uint8Array([0x37])], 'ok', ['7']],
  ])('%s', async (_name, chunks, kind, expected) => {
    const p = page([{ chunks, kind }]);
    const pieces = p.api.invokePieces('cmd', {});
    await p.runTasks();
    expect(await pieces).toEqual(expected);
  });

  it('and rejects with the text of an error answer, read the same way', async () => {
    const text = 'no such table: "tä😀"' + 'x'.repeat(3 << 20);
    const p = page([{ chunks: cutInto(new TextEncoder().encode(text), [65536]), kind: 'error' }]);
    const pieces = p.api.invokePieces('execute_query', {});
    const failed = pieces.then(
      () => null,
      (e: unknown) => e,
    );
    await p.runTasks();
    expect(await failed).toBe(text);
  });

  it('and gives the page a task of its own once its budget of a few milliseconds is spent', async () => {
    const text = 'r'.repeat(12 << 20);
    const p = page([{ chunks: cutInto(new TextEncoder().encode(text), [65536]) }]);
    let done = false;
    const pieces = p.api.invokePieces('execute_query', {}).then((x) => {
      done = true;
      return x;
    });
    for (let i = 0; i < 200; i++) await Promise.resolve();
    // The clock moved past the budget: the read waits for its next task.
    expect(done).toBe(false);
    expect(p.tasks.length).toBe(1);
    const turns = await p.runTasks();
    expect(turns).toBeGreaterThan(2);
    expect((await pieces).join('')).toBe(text);
  });
});
