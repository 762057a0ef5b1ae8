// The shell's native dialogs: choosing files and folders, messages and questions.

import { invoke } from './invoke';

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
    return (
      (await invoke<boolean>('plugin:dialog|ask', { message: text, title: opts.title ?? 'Tarnwick', kind: opts.kind ?? 'warning' })) ===
      true
    );
  } catch {
    return window.confirm(text);
  }
}

/** Asks for confirmation (OK / Cancel); resolves true when confirmed. */
export async function confirm(text: string, opts: MessageOptions = {}): Promise<boolean> {
  try {
    return (
      (await invoke<boolean>('plugin:dialog|confirm', { message: text, title: opts.title ?? 'Tarnwick', kind: opts.kind ?? 'warning' })) ===
      true
    );
  } catch {
    return window.confirm(text);
  }
}
