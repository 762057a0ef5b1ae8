// The shell's events: listened for in this page, emitted to every window.

import { errorText } from './errors';
import { transport, type ShellEvent } from './transport';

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
