// The shell's windows: created at a route of this application, listed, focused
// and closed through the shell's window plugins.

import { invoke } from './invoke';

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

/** Closes the window with this label; without one, the window of this page. */
export function closeWindow(label?: string): Promise<unknown> {
  return invoke('plugin:window|close', label ? { label } : {});
}
