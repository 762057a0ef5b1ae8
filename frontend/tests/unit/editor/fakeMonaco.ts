// A small stand-in for the code editor namespace, enough for the SQL editor
// component: one text model per editor, a selection, edits, actions with their
// keybindings, markers per owner, the theme and provider registrations. Tests
// drive it through `editors` (every editor created, newest last).

export interface FakeRange {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}

function offsetAt(text: string, line: number, column: number): number {
  const lines = text.split('\n');
  let off = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) off += lines[i].length + 1;
  return off + column - 1;
}

function positionAt(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, offset).split('\n');
  return { line: before.length, column: before[before.length - 1].length + 1 };
}

export class FakeModel {
  constructor(public text: string) {}
  getValue() {
    return this.text;
  }
  getLineContent(line: number) {
    return this.text.split('\n')[line - 1] ?? '';
  }
  getValueInRange(r: FakeRange) {
    return this.text.slice(offsetAt(this.text, r.startLineNumber, r.startColumn), offsetAt(this.text, r.endLineNumber, r.endColumn));
  }
  getPositionAt(offset: number) {
    const p = positionAt(this.text, Math.max(0, Math.min(offset, this.text.length)));
    return { lineNumber: p.line, column: p.column };
  }
  getFullModelRange(): FakeRange {
    const end = positionAt(this.text, this.text.length);
    return { startLineNumber: 1, startColumn: 1, endLineNumber: end.line, endColumn: end.column };
  }
}

function selectionOf(r: FakeRange) {
  return { ...r, isEmpty: () => r.startLineNumber === r.endLineNumber && r.startColumn === r.endColumn };
}

export class FakeEditor {
  model: FakeModel;
  selection: FakeRange = { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 };
  actions = new Map<string, { label: string; keybindings: number[]; run: () => unknown }>();
  listeners: (() => void)[] = [];
  focused = 0;
  layouts = 0;
  disposed = false;
  snippets: string[] = [];
  snippetController: { insert(text: string): void } | null = { insert: (t: string) => this.snippets.push(t) };
  formatRuns = 0;

  constructor(public options: Record<string, unknown>) {
    this.model = new FakeModel(String(options.value ?? ''));
  }
  getValue() {
    return this.model.text;
  }
  setValue(v: string) {
    this.model.text = v;
    this.fire();
  }
  getModel() {
    return this.model;
  }
  getSelection() {
    return selectionOf(this.selection);
  }
  /** Takes a selection as its anchor (`selectionStart…`) and its moving end (`position…`). */
  setSelection(s: { selectionStartLineNumber: number; selectionStartColumn: number; positionLineNumber: number; positionColumn: number }) {
    const a = { line: s.selectionStartLineNumber, column: s.selectionStartColumn };
    const b = { line: s.positionLineNumber, column: s.positionColumn };
    const [from, to] = a.line < b.line || (a.line === b.line && a.column <= b.column) ? [a, b] : [b, a];
    this.selection = { startLineNumber: from.line, startColumn: from.column, endLineNumber: to.line, endColumn: to.column };
    this.backward = from !== a;
  }
  backward = false;
  /** Selects the text between two offsets. */
  select(from: number, to: number) {
    const a = positionAt(this.model.text, from);
    const b = positionAt(this.model.text, to);
    this.selection = { startLineNumber: a.line, startColumn: a.column, endLineNumber: b.line, endColumn: b.column };
  }
  executeEdits(_source: string, edits: { range: FakeRange; text: string }[]) {
    for (const e of edits) {
      const t = this.model.text;
      const from = offsetAt(t, e.range.startLineNumber, e.range.startColumn);
      const to = offsetAt(t, e.range.endLineNumber, e.range.endColumn);
      this.model.text = t.slice(0, from) + e.text + t.slice(to);
      this.select(from + e.text.length, from + e.text.length);
    }
    this.fire();
    return true;
  }
  /** Types a text as the user would: replaces the selection. */
  type(text: string) {
    this.executeEdits('keyboard', [{ range: this.selection, text }]);
  }
  pushUndoStop() {
    return true;
  }
  fire() {
    for (const l of this.listeners) l();
  }
  onDidChangeModelContent(cb: () => void) {
    this.listeners.push(cb);
    return { dispose() {} };
  }
  addAction(a: { id: string; label: string; keybindings: number[]; run: () => unknown }) {
    this.actions.set(a.id, a);
    return { dispose() {} };
  }
  async press(id: string) {
    await this.actions.get(id)!.run();
    // Actions do not hand back their promise (the editor ignores it); let the work finish.
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  }
  getAction(id: string) {
    return id === 'editor.action.formatDocument' ? { run: async () => void this.formatRuns++ } : null;
  }
  getContribution(id: string) {
    return id === 'snippetController2' ? this.snippetController : null;
  }
  focus() {
    this.focused++;
  }
  layout() {
    this.layouts++;
  }
  dispose() {
    this.disposed = true;
  }
}

export const editors: FakeEditor[] = [];
export const markers: { owner: string; markers: unknown[] }[] = [];
export const themes: string[] = [];
export const completionProviders: {
  language: string;
  provider: { provideCompletionItems(m: unknown, p: unknown): unknown };
  disposed: boolean;
}[] = [];

export function resetFakeMonaco() {
  editors.length = 0;
  markers.length = 0;
  themes.length = 0;
  completionProviders.length = 0;
}

export const fakeMonaco = {
  KeyMod: { CtrlCmd: 2048, Shift: 1024, Alt: 512, WinCtrl: 256 },
  KeyCode: { KeyR: 48, KeyS: 49, KeyH: 38, F5: 63 },
  editor: {
    create(_el: HTMLElement, options: Record<string, unknown>) {
      const e = new FakeEditor(options);
      editors.push(e);
      return e;
    },
    setModelMarkers(_model: unknown, owner: string, list: unknown[]) {
      markers.push({ owner, markers: list });
    },
    setTheme(t: string) {
      themes.push(t);
    },
  },
  languages: {
    registerCompletionItemProvider(language: string, provider: { provideCompletionItems(m: unknown, p: unknown): unknown }) {
      const entry = { language, provider, disposed: false };
      completionProviders.push(entry);
      return { dispose: () => void (entry.disposed = true) };
    },
    registerDocumentFormattingEditProvider() {
      return { dispose() {} };
    },
  },
};

/** The module shape of '@/editor/monaco', for `vi.mock('@/editor/monaco', () => import(...))`. */
export const monaco = fakeMonaco;
export function editorTheme(resolved: string) {
  return resolved === 'light' ? 'vs' : 'vs-dark';
}
