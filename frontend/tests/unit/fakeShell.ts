// A fake of the object the desktop shell injects (window.__TARNWICK__), for unit
// tests: commands answer from a table of handlers, every call is recorded, and
// events are delivered to the listeners of this page.

import type { ShellEvent, ShellTransport } from '@/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  handlers: Record<string, Handler>;
  /** Delivers an event as if another window had emitted it. */
  deliver(event: string, payload: unknown, windowLabel?: string): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listenFails: boolean;
}

export function installFakeShell(handlers: Record<string, Handler> = {}, label = 'main'): FakeShell {
  const listeners: { event: string; cb: (e: ShellEvent) => void }[] = [];
  const shell: FakeShell = {
    calls: [],
    emitted: [],
    handlers,
    listenFails: false,
    deliver(event, payload, windowLabel = 'other') {
      for (const l of listeners.filter((x) => x.event === event)) l.cb({ event, payload, windowLabel });
    },
    callsOf(cmd) {
      return shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  const transport: ShellTransport = {
    async invoke(cmd, args) {
      // The real shell sends JSON text: a non-plain argument would fail here too.
      const copy = JSON.parse(JSON.stringify(args ?? {}));
      shell.calls.push({ cmd, args: copy });
      const h = shell.handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      const answer = await h(copy);
      if (typeof answer === 'string' && answer.startsWith('RAW:')) return answer.slice(4);
      return JSON.stringify(answer === undefined ? null : answer);
    },
    async listen(event, cb) {
      if (shell.listenFails) throw 'plugin:event|listen not allowed';
      const entry = { event, cb };
      listeners.push(entry);
      return () => {
        const i = listeners.indexOf(entry);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
    async emit(event, payload) {
      shell.emitted.push({ event, payload });
      for (const l of listeners.filter((x) => x.event === event)) l.cb({ event, payload, windowLabel: label });
    },
    label,
  };
  window.__TARNWICK__ = transport;
  return shell;
}

export function removeFakeShell() {
  delete window.__TARNWICK__;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
