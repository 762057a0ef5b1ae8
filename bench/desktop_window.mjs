// The desktop window for the benches: starts build/tarnwick (WebKitGTK) under
// an Xvfb display of its own, with a home folder of its own, and runs script
// in its main window's page through WebKit's remote inspector (the HTTP
// inspector server that WEBKIT_INSPECTOR_HTTP_SERVER turns on, with the
// developer extras that TARNWICK_DEVTOOLS=1 turns on). Nothing of the window
// is changed for it: the page, the shell, the transport and the sandbox are
// the ones a user gets.
//
// Every start is a new X server as well: the toolkit's accessibility bus
// writes its address, which lies in the home folder, onto the root window,
// and a later start with another home would then find its web process unable
// to start (bubblewrap cannot bind that folder).
//
// Needs Xvfb (Debian package xvfb) and node's WebSocket (node 22, or node 20
// started with --experimental-websocket).

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

const wait = (ms) => new Promise((res) => setTimeout(res, ms));

/** A TCP port free on the loopback at the moment of asking. */
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Starts Xvfb on a display it picks itself; resolves with its process and ":N". */
function startXvfb(work) {
  const displayFile = path.join(work, "display");
  const out = fs.openSync(displayFile, "w");
  const child = spawn(
    "Xvfb",
    [
      "-displayfd",
      "3",
      "-screen",
      "0",
      "1600x1000x24",
      "-nolisten",
      "tcp",
      "-noreset",
    ],
    { stdio: ["ignore", "ignore", "ignore", out] },
  );
  fs.closeSync(out);
  return (async () => {
    for (let i = 0; i < 200; i++) {
      const d = fs.readFileSync(displayFile, "utf8").trim();
      if (d) return { child, display: `:${d}` };
      if (child.exitCode !== null) break;
      await wait(50);
    }
    child.kill();
    throw new Error("Xvfb did not start");
  })();
}

/**
 * Starts the desktop program `app` with a fresh home in `work` and resolves,
 * once its main window's page can be reached, with
 *   evaluate(fn, arg, ms)  runs `fn(arg)` in the page (fn travels as source
 *                       text); resolves with what it answers, awaited when a
 *                       promise, as JSON; rejects with the page's error, or
 *                       when no answer came within `ms` (default 120 s);
 *   reload()            reloads the page and waits until it can be reached;
 *   stop()              ends the program and its X server;
 *   display             the X display it runs on (":N");
 *   send(method, params), on(fn)
 *                       a command of the inspector's protocol to the page,
 *                       and a listener of the page's protocol events (its
 *                       Timeline and ScriptProfiler, to see where time goes).
 * `env` is added to the program's environment.
 */
export async function startDesktopWindow(app, work, env = {}) {
  if (typeof WebSocket === "undefined")
    throw new Error(
      "no WebSocket in this node: node 22, or node 20 with --experimental-websocket",
    );
  const home = path.join(work, "home");
  for (const d of ["config", "data", "cache"])
    fs.mkdirSync(path.join(home, d), { recursive: true });
  const x = await startXvfb(work);
  const port = await freePort();
  const log = fs.openSync(path.join(work, "app.log"), "w");
  const child = spawn(app, [], {
    stdio: ["ignore", log, log],
    env: {
      ...process.env,
      DISPLAY: x.display,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      TARNWICK_SECRET_BACKEND: "file",
      TARNWICK_DEVTOOLS: "1",
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
      ...env,
    },
  });
  fs.closeSync(log);
  const stop = async () => {
    socket?.close();
    if (child.exitCode === null) {
      child.kill("SIGTERM");
      await Promise.race([
        new Promise((res) => child.once("exit", res)),
        wait(3000),
      ]);
      if (child.exitCode === null) child.kill("SIGKILL");
    }
    x.child.kill();
  };

  let socket = null;
  let target = null;
  let targetSeen = null;
  let next = 0;
  const pending = new Map();
  const listeners = new Set();
  // An answer that never comes (a document that went away meanwhile) fails after `ms`.
  const send = (method, params = {}, ms = 120000) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error(`no answer to ${method} within ${ms} ms`));
      }, ms);
      pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      const message = JSON.stringify({ id, method, params });
      socket.send(
        JSON.stringify({
          id: ++next,
          method: "Target.sendMessageToTarget",
          params: { targetId: target, message },
        }),
      );
    });
  const newTarget = () => new Promise((res) => (targetSeen = res));

  try {
    // The inspector lists the main window's page once it has loaded.
    let socketPath = null;
    for (let i = 0; i < 300 && !socketPath; i++) {
      if (child.exitCode !== null)
        throw new Error(`${app} ended with ${child.exitCode}`);
      try {
        const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
        socketPath =
          /tarnwick:\/\/localhost\/[^<]*<\/div>.*?'\/(socket\/\d+\/\d+\/WebPage)'/s.exec(
            html,
          )?.[1] ?? null;
      } catch {
        // not listening yet
      }
      if (!socketPath) await wait(100);
    }
    if (!socketPath)
      throw new Error("the window's page did not show in the inspector");
    socket = new WebSocket(`ws://127.0.0.1:${port}/${socketPath}`);
    const seen = newTarget();
    socket.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (
        msg.method === "Target.targetCreated" &&
        msg.params.targetInfo.type === "page"
      ) {
        target = msg.params.targetInfo.targetId;
        targetSeen?.();
      } else if (msg.method === "Target.dispatchMessageFromTarget") {
        const inner = JSON.parse(msg.params.message);
        if (inner.method) for (const l of listeners) l(inner);
        const p = pending.get(inner.id);
        if (!p) return;
        pending.delete(inner.id);
        if (inner.error) p.reject(new Error(inner.error.message));
        else p.resolve(inner.result);
      }
    };
    await Promise.race([
      seen,
      wait(15000).then(() => {
        throw new Error("the inspector named no page");
      }),
    ]);

    const evaluate = async (fn, arg, ms) => {
      const expression = `(${fn.toString()})(${JSON.stringify(arg ?? null)})`;
      let r = await send(
        "Runtime.evaluate",
        { expression, returnByValue: false },
        ms,
      );
      if (!r.wasThrown && r.result.className === "Promise")
        r = await send(
          "Runtime.awaitPromise",
          { promiseObjectId: r.result.objectId, returnByValue: true },
          ms,
        );
      else if (!r.wasThrown && r.result.objectId)
        r = await send(
          "Runtime.callFunctionOn",
          {
            objectId: r.result.objectId,
            functionDeclaration: "function () { return this; }",
            returnByValue: true,
          },
          ms,
        );
      if (r.wasThrown)
        throw new Error(
          `in the window: ${r.result.description ?? JSON.stringify(r.result)}`,
        );
      return r.result.value;
    };
    // A reload keeps the page's target (a new one, should the engine make
    // one, is taken up as it is named); the old document is told from the new
    // by a mark set on its window.
    const reload = async () => {
      await evaluate(() => {
        window.__benchReloaded = true;
        setTimeout(() => location.reload(), 0);
      });
      for (let i = 0; i < 300; i++) {
        await wait(50);
        try {
          if (
            await evaluate(
              () =>
                !window.__benchReloaded && document.readyState !== "loading",
              null,
              2000,
            )
          )
            return;
        } catch {
          // between two documents
        }
      }
      throw new Error("the window's page did not load again");
    };
    const on = (fn) => listeners.add(fn);
    return {
      evaluate,
      reload,
      stop,
      send,
      on,
      display: x.display,
      log: path.join(work, "app.log"),
    };
  } catch (err) {
    await stop();
    throw err;
  }
}
