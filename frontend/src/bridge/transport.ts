// The transport the desktop shell injects into every page.
//
// The shell injects `window.__TARNWICK__` before any page script runs, both in the
// WebKitGTK window and when the page is loaded from the loopback test bridge
// (which serves /__tarnwick/bridge.js defining the same object). Only the
// modules of the bridge touch it; everything else calls their functions.
//
// When the object is absent (unit tests, a plain browser tab) every call rejects
// with a clear error instead of hanging or failing somewhere deeper.

/** An event as the shell delivers it to a listener. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  /** Label of the window that emitted the event. */
  windowLabel: string | null;
}

/** The object the shell injects into every page. */
export interface ShellTransport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<string>;
  /**
   * The same as `invoke`, the answer handed over as the pieces it was read in
   * (their concatenation is the answer's text), so an answer of many megabytes
   * is never copied into one string. Optional: a transport without it answers
   * through `invoke`.
   */
  invokePieces?(cmd: string, args: Record<string, unknown>): Promise<string[]>;
  listen(event: string, cb: (e: ShellEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void> | void;
  label: string;
}

declare global {
  interface Window {
    __TARNWICK__?: ShellTransport;
  }
}

export const NO_SHELL_ERROR = 'Tarnwick shell bridge is not available: this page was not opened by the Tarnwick window or its test bridge';

const missingTransport: ShellTransport = {
  invoke: () => Promise.reject(NO_SHELL_ERROR),
  listen: () => Promise.reject(NO_SHELL_ERROR),
  emit: () => Promise.reject(NO_SHELL_ERROR),
  label: '',
};

/** Looked up at every call, so a test can install a fake transport at any time. */
export function transport(): ShellTransport {
  return (typeof window !== 'undefined' && window.__TARNWICK__) || missingTransport;
}

/** Whether the page runs inside the shell (or its test bridge). */
export function hasShell(): boolean {
  return typeof window !== 'undefined' && !!window.__TARNWICK__;
}

/** The label of the window this page runs in ("" outside the shell). */
export function currentWindowLabel(): string {
  return transport().label ?? '';
}
