// The typed command layer: every command of the system is listed, calls reach
// the bridge with their exact name and arguments, and (checked by vue-tsc, which
// compiles this file) a misspelled name or a wrong argument shape does not compile.
import { afterEach, describe, expect, it } from 'vitest';
import * as commands from '@/commands';
import { call, COMMAND_NAMES } from '@/commands';
import { installFakeShell, removeFakeShell } from './fakeShell';

afterEach(removeFakeShell);

describe('the command list', () => {
  it('names the 57 commands once each, one function per command', () => {
    expect(COMMAND_NAMES).toHaveLength(57);
    expect(new Set(COMMAND_NAMES).size).toBe(57);
    const camel = (name: string) => name.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase());
    for (const name of COMMAND_NAMES) expect(typeof (commands as Record<string, unknown>)[camel(name)], name).toBe('function');
  });
});

describe('calls', () => {
  it.each([
    ['no arguments send an empty object', () => commands.getConnections(), 'get_connections', {}],
    [
      'arguments go as given, nulls kept',
      () => commands.getTableList({ id: 'c1', catalog: null, schema: 'public' }),
      'get_table_list',
      { id: 'c1', catalog: null, schema: 'public' },
    ],
    ['the generic call is the same', () => call('cancel_query', { execId: 'e1' }), 'cancel_query', { execId: 'e1' }],
    [
      'a partial settings change',
      () => commands.updateAppSettings({ changes: { aiMode: 'cloud' } }),
      'update_app_settings',
      { changes: { aiMode: 'cloud' } },
    ],
  ] as const)('%s', async (_what, run, cmd, args) => {
    const shell = installFakeShell({ [cmd]: () => null });
    await run();
    expect(shell.calls).toEqual([{ cmd, args }]);
  });

  it('resolves with the answer and rejects with the error text', async () => {
    installFakeShell({
      get_app_settings: () => ({ aiMode: 'builtin' }),
      list_local_models: () => {
        throw 'Could not find home directory';
      },
    });
    await expect(commands.getAppSettings()).resolves.toEqual({ aiMode: 'builtin' });
    await expect(commands.listLocalModels()).rejects.toBe('Could not find home directory');
  });
});

// Never run: each marked line below must fail the type check (vue-tsc); a
// marker whose line compiles is reported by vue-tsc as an error of its own.
export function wrongUsesDoNotCompile() {
  // @ts-expect-error a misspelled command name
  void call('get_app_setting');
  // @ts-expect-error a misspelled command function
  void commands.getAppSetting();
  // @ts-expect-error a required argument left out
  void commands.getTableDefinition({ id: 'c1' });
  // @ts-expect-error an argument of the wrong type
  void commands.disconnect({ id: 5 });
  // @ts-expect-error an argument key the command does not have
  void commands.deleteConnection({ id: 'c1', force: true });
  // @ts-expect-error arguments for a command that takes none
  void commands.openHistory({ id: 'c1' });
  // @ts-expect-error arguments missing for a command that needs them
  void commands.readSnapshot();
  // @ts-expect-error the whole record and a change at once
  void commands.updateAppSettings({ settings: {}, changes: {} });
  // @ts-expect-error a setting that does not exist
  void commands.updateAppSettings({ changes: { aiModel: 'x' } });
  // @ts-expect-error the answer is typed: a list of names is no record
  const models: { name: string } = {} as Awaited<ReturnType<typeof commands.listLocalModels>>;
  void models;
}
