// The SQL editor's decisions that need no code editor: run text, time text,
// script names, the connection line, the right-click menu, the schema cache
// answer and the run entry lookup; and the snapshot panel's time labels.
import { describe, expect, it, vi } from 'vitest';
import { editorMenuItems, formatElapsed, locationText, runEntryOf, runSelection, runTimeText } from '@/editor/sqlEditorState';
import { relativeAge, snapshotLabels, stemDate } from '@/editor/snapshotTime';
import { proposedScriptName } from '@/utils/scriptName';

describe('runSelection', () => {
  it.each([
    ['all', '', { skip: false }],
    ['all', 'SELECT 2', { skip: false }],
    ['selection', '', { skip: true }],
    ['selection', 'SELECT 2', { skip: false, selection: 'SELECT 2' }],
    ['auto', '', { skip: false }],
    ['auto', 'SELECT 2', { skip: false, selection: 'SELECT 2' }],
  ] as const)('mode %s with selection %j', (mode, selected, expected) => {
    expect(runSelection(mode, selected)).toEqual(expected);
  });
});

describe('formatElapsed', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.00 s'],
    [1500, '1.50 s'],
    [59999, '60.00 s'],
    [60000, '1m 0.0s'],
    [75000, '1m 15.0s'],
    [3_723_400, '62m 3.4s'],
    [BigInt(250), '250 ms'],
  ])('%s ms reads %j', (ms, text) => {
    expect(formatElapsed(ms as number | bigint | null | undefined)).toBe(text);
  });

  it('the toolbar prefers the running time, then the last duration', () => {
    expect(runTimeText(undefined)).toBe('');
    expect(runTimeText({ loading: true, elapsedMs: 300 })).toBe('300 ms');
    expect(runTimeText({ totalTimeMs: 1500 })).toBe('1.50 s');
    expect(runTimeText({ elapsedMs: 20, totalTimeMs: 1500 })).toBe('20 ms');
  });
});

describe('script names and the connection line', () => {
  it.each([
    ['report', 'report.sql'],
    ['a.sql', 'a.sql'],
    ['a.SQL', 'a.SQL.sql'],
    ['New Script', 'New Script.sql'],
  ])('title %j proposes %j', (title, name) => {
    expect(proposedScriptName(title)).toBe(name);
  });

  it.each([
    ['shop', 'public', 'shop.public'],
    ['shop', null, 'shop'],
    [undefined, 'dbo', 'dbo'],
    ['', '', ''],
  ])('database %j and schema %j read %j', (db, schema, text) => {
    expect(locationText(db, schema)).toBe(text);
  });
});

describe('editorMenuItems', () => {
  const actions = { cut: vi.fn(), copy: vi.fn(), executeSelection: vi.fn(), paste: vi.fn() };

  it('offers Cut, Copy and Execute Selection over a selection', () => {
    const items = editorMenuItems(true, { readable: true, text: '' }, actions);
    expect(items.map((i) => [i.label, i.shortcut])).toEqual([
      ['Cut', 'Ctrl+X'],
      ['Copy', 'Ctrl+C'],
      ['Execute Selection', 'Ctrl+Shift+R'],
    ]);
    items[2].action();
    expect(actions.executeSelection).toHaveBeenCalled();
  });

  it.each([
    [{ readable: true, text: '' }, true],
    [{ readable: true, text: 'SELECT 1' }, false],
    [{ readable: false, text: '' }, false],
  ])('without a selection offers Paste (clipboard %j: disabled %s)', (clipboard, disabled) => {
    const items = editorMenuItems(false, clipboard, actions);
    expect(items.map((i) => [i.label, i.shortcut, !!i.disabled])).toEqual([['Paste', 'Ctrl+V', disabled]]);
  });
});

describe('runEntryOf', () => {
  it('finds a tab entry in a Map and in a plain object', () => {
    const entry = { loading: true };
    expect(runEntryOf(new Map([['t1', entry]]), 't1')).toBe(entry);
    expect(runEntryOf({ t1: entry }, 't1')).toBe(entry);
    expect(runEntryOf({ t1: entry }, 't2')).toBeUndefined();
    expect(runEntryOf(undefined, 't1')).toBeUndefined();
    expect(runEntryOf({ t1: entry }, undefined)).toBeUndefined();
  });
});

describe('snapshot time labels', () => {
  const now = new Date(2026, 11, 15, 12, 0, 0);
  const ago = (s: number) => new Date(now.getTime() - s * 1000);

  it.each([
    [10, 'Just now'],
    [-30, 'Just now'],
    [90, '1 min ago'],
    [3 * 3600 + 5, '3h ago'],
    [25 * 3600, 'Yesterday'],
    [3 * 86400, '3 days ago'],
  ])('%s seconds ago reads %j', (s, text) => {
    expect(relativeAge(ago(s), now)).toBe(text);
  });

  it('forty days ago shows the date', () => {
    const d = ago(40 * 86400);
    expect(relativeAge(d, now)).toBe(d.toLocaleDateString());
  });

  it('reads a 15-character stem as local time and shows any other stem as it is', () => {
    expect(stemDate('20261215_113059')?.getTime()).toBe(new Date(2026, 11, 15, 11, 30, 59).getTime());
    expect(snapshotLabels('20261215_115930', now).age).toBe('Just now');
    expect(snapshotLabels('20261215_104500', now).age).toBe('1h ago');
    expect(snapshotLabels('manual', now)).toEqual({ title: 'manual', time: 'manual', age: 'manual' });
  });
});
