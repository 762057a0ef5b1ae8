// The one module of the front end that talks to the desktop shell.
//
// The shell injects `window.__TARNWICK__` before any page script runs, both in the
// WebKitGTK window and when the page is loaded from the loopback test bridge
// (which serves /__tarnwick/bridge.js defining the same object). Everything else
// in the front end calls the functions below and never touches the transport.
//
// Answers cross as compact JSON text. They are parsed here with a lossless reader
// for integers beyond 2^53 (64-bit keys, row counts), which become `bigint`, so a
// row whose key is 9007199254740993 is never confused with ...992. Text without
// any run of 16 digits cannot hold such an integer and takes the fast native parser.
//
// When the object is absent (unit tests, a plain browser tab) every call rejects
// with a clear error instead of hanging or failing somewhere deeper.

import { parse as losslessParse, isInteger, isSafeNumber } from 'lossless-json';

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
  listen(event: string, cb: (e: ShellEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void> | void;
  label: string;
}

declare global {
  interface Window {
    __TARNWICK__?: ShellTransport;
  }
}

export const NO_SHELL_ERROR =
  'Tarnwick shell bridge is not available: this page was not opened by the Tarnwick window or its test bridge';

const missingTransport: ShellTransport = {
  invoke: () => Promise.reject(NO_SHELL_ERROR),
  listen: () => Promise.reject(NO_SHELL_ERROR),
  emit: () => Promise.reject(NO_SHELL_ERROR),
  label: '',
};

/** Looked up at every call, so a test can install a fake transport at any time. */
function transport(): ShellTransport {
  return (typeof window !== 'undefined' && window.__TARNWICK__) || missingTransport;
}

/** Whether the page runs inside the shell (or its test bridge). */
export function hasShell(): boolean {
  return typeof window !== 'undefined' && !!window.__TARNWICK__;
}

function parseNumber(text: string): number | bigint {
  if (isInteger(text) && !isSafeNumber(text)) return BigInt(text);
  return Number(text);
}

const LONG_DIGIT_RUN = /\d{16}/;

/** Parses an answer text; unsafe integers become bigint, every other number a number. */
export function parseAnswer<T = unknown>(text: string): T {
  if (text === '' || text === undefined || text === null) return null as T;
  if (!LONG_DIGIT_RUN.test(text)) return JSON.parse(text) as T;
  return losslessParse(text, null, parseNumber) as T;
}

/**
 * Makes a plain, JSON-shaped copy of command arguments. A bigint cannot be cloned
 * into JSON by the shell, so a safe one becomes a number and an unsafe one its
 * exact decimal text (the databases compare such a text with an integer key
 * exactly); undefined members are left out, as JSON would.
 */
export function toWire(value: unknown): unknown {
  if (typeof value === 'bigint') {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : value.toString();
  }
  if (Array.isArray(value)) return value.map(toWire);
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) if (v !== undefined) out[k] = toWire(v);
    return out;
  }
  return value;
}

/** Turns whatever a transport rejected with into the error text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err) return String((err as { message: unknown }).message);
  return String(err);
}

/**
 * Invokes a back-end command (or a "plugin:name|command") with one object of
 * arguments and resolves with the parsed answer. Rejects with the error text as a
 * string, as the back end wrote it.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // Always a plain copy: store records are reactive proxies, which a structured
  // transport (the WebKit message handler) cannot clone.
  const wireArgs = toWire(args) as Record<string, unknown>;
  let text: string;
  try {
    text = await transport().invoke(cmd, wireArgs);
  } catch (err) {
    throw errorText(err);
  }
  // A transport may hand back an already parsed value; accept it as it is.
  if (typeof text !== 'string') return text as T;
  return parseAnswer<T>(text);
}

/** Listens for a shell event; resolves with the function that stops listening. */
export function listen<T = unknown>(event: string, cb: (e: ShellEvent<T>) => void): Promise<() => void> {
  return Promise.resolve(transport().listen(event, cb as (e: ShellEvent) => void)).catch((err) => {
    throw errorText(err);
  });
}

/** Emits an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  try {
    await transport().emit(event, payload);
  } catch (err) {
    throw errorText(err);
  }
}

/** The label of the window this page runs in ("" outside the shell). */
export function currentWindowLabel(): string {
  return transport().label ?? '';
}

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  resizable?: boolean;
  decorations?: boolean;
  center?: boolean;
  alwaysOnTop?: boolean;
}

/** Asks the shell to create a webview window at a route of this application. */
export function createWindow(label: string, opts: WindowOptions): Promise<unknown> {
  return invoke('plugin:webview|create_webview_window', {
    options: {
      label,
      url: opts.url,
      title: opts.title,
      width: opts.width,
      height: opts.height,
      resizable: opts.resizable ?? true,
      decorations: opts.decorations ?? true,
      center: opts.center ?? true,
      alwaysOnTop: opts.alwaysOnTop ?? false,
      parent: null,
    },
  });
}

export interface ShellWindowInfo {
  label: string;
}

/** Labels of all open windows. */
export async function listWindows(): Promise<string[]> {
  const answer = await invoke<unknown>('plugin:window|get_all_windows');
  if (!Array.isArray(answer)) return [];
  return answer.map((w) => (typeof w === 'string' ? w : (w as ShellWindowInfo).label));
}

/** Brings the window with this label to the front. */
export function focusWindow(label: string): Promise<unknown> {
  return invoke('plugin:window|set_focus', { label });
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** Native open dialog: the chosen path (or paths), or null when cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** Native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

// Message boxes go to the shell's dialog plugin. Where the plugin is refused or
// missing (a window the access tables do not allow, the test bridge), the webview's
// own blocking boxes stand in, so a question is never silently answered "no".

/** Shows a modal message and resolves when it is closed. */
export async function message(text: string, opts: MessageOptions = {}): Promise<void> {
  try {
    await invoke('plugin:dialog|message', { message: text, title: opts.title ?? 'Tarnwick', kind: opts.kind ?? 'info' });
  } catch {
    window.alert(text);
  }
}

/** Asks a yes/no question; resolves true for yes. */
export async function ask(text: string, opts: MessageOptions = {}): Promise<boolean> {
  try {
    return (await invoke<boolean>('plugin:dialog|ask', { message: text, title: opts.title ?? 'Tarnwick', kind: opts.kind ?? 'warning' })) === true;
  } catch {
    return window.confirm(text);
  }
}

/** Asks for confirmation (OK / Cancel); resolves true when confirmed. */
export async function confirm(text: string, opts: MessageOptions = {}): Promise<boolean> {
  try {
    return (await invoke<boolean>('plugin:dialog|confirm', { message: text, title: opts.title ?? 'Tarnwick', kind: opts.kind ?? 'warning' })) === true;
  } catch {
    return window.confirm(text);
  }
}
