// The front end's wire types against what the back end really reads and
// writes. `backend.json` beside this file lists, for every command, the
// arguments its handler reads (key, required or not, type) and the type it
// answers, with the fields of every record as the back end's JSON mappings
// declare them; the back end's own test (WireList) keeps that list equal to
// the handlers. This test reads `CommandMap` in src/commands.ts with the
// TypeScript compiler and walks both side by side, so a field added, removed
// or renamed on one side only, a field optional on one side only, or a
// field of another kind fails here with its path.
//
// Optional: an argument the handler reads as optional must be optional in
// the types (`?`), a required one must not; a record field the back end holds
// as optional (absent or null) must accept null or be optional, a required
// one must be neither. Numbers may be typed `number | bigint` (the bridge
// reads integers beyond 2^53 as bigint).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

interface Shape {
  kind: 'string' | 'number' | 'boolean' | 'any' | 'null' | 'array' | 'map' | 'enum' | 'record';
  of?: Shape;
  name?: string;
  values?: string[];
  nullable?: boolean;
}
interface FieldOf {
  key: string;
  optional: boolean;
  shape: Shape;
}
interface BackendList {
  commands: Record<string, { args: FieldOf[]; answer: Shape }>;
  records: Record<string, { fields: FieldOf[] }>;
}

const backend = JSON.parse(readFileSync(join(__dirname, 'backend.json'), 'utf8')) as BackendList;

/**
 * Front-end fields that are not on the wire, and the one argument whose
 * optionality depends on another, each with its reason. Keys are the paths
 * the comparison reports.
 */
const NOT_ON_THE_WIRE: Record<string, string> = {
  // The query store adds the statement's text to each result of a run.
  'execute_query answer.query': 'added by the query store',
  'get_table_list answer.query': 'the same record as execute_query answers',
  'get_routine_list answer.query': 'the same record as execute_query answers',
  'set_export_data args.data.query': 'the same record as execute_query answers',
  // Either the whole record or the changed keys: the handler requires
  // `settings` only when `changes` is absent.
  'update_app_settings args.settings optional': 'one of settings and changes',
};

/** The entries of NOT_ON_THE_WIRE that the comparison met. */
const allowedSeen = new Set<string>();

const commandsFile = join(__dirname, '../../../src/commands.ts');

/** The checker over the command module and all it imports. */
function loadCommandMap(): { checker: ts.TypeChecker; map: ts.Type; at: ts.Node } {
  const program = ts.createProgram([commandsFile], {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(commandsFile);
  if (!source) throw new Error(`cannot read ${commandsFile}`);
  let decl: ts.InterfaceDeclaration | undefined;
  source.forEachChild((node) => {
    if (ts.isInterfaceDeclaration(node) && node.name.text === 'CommandMap') decl = node;
  });
  if (!decl) throw new Error('CommandMap not found in src/commands.ts');
  return { checker, map: checker.getTypeAtLocation(decl.name), at: decl };
}

class Comparison {
  readonly faults: string[] = [];
  // Records compared already, by the front-end type and the record's name:
  // a record that holds itself ends the walk.
  private readonly seen = new Set<string>();

  constructor(
    private readonly checker: ts.TypeChecker,
    private readonly at: ts.Node,
  ) {}

  fault(path: string, text: string, key = path): void {
    if (key in NOT_ON_THE_WIRE) {
      allowedSeen.add(key);
      return;
    }
    this.faults.push(`${path}: ${text}`);
  }

  members(type: ts.Type): ts.Type[] {
    return type.isUnion() ? type.types : [type];
  }
  isNullish(t: ts.Type): boolean {
    return (t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void)) !== 0;
  }
  /** The type without null and undefined, and whether either was in it. */
  split(type: ts.Type): { core: ts.Type[]; nullable: boolean } {
    const all = this.members(type);
    const core = all.filter((t) => !this.isNullish(t) && (t.flags & ts.TypeFlags.Never) === 0);
    return { core, nullable: core.length !== all.length };
  }
  typeOf(symbol: ts.Symbol): ts.Type {
    return this.checker.getTypeOfSymbolAtLocation(symbol, this.at);
  }

  /**
   * The properties of an object type; of a union of object types (one of
   * several argument forms), every member's, optional where some lacks it.
   */
  properties(types: ts.Type[]): Map<string, { type: ts.Type; optional: boolean }> {
    const out = new Map<string, { type: ts.Type; optional: boolean; in: number }>();
    for (const t of types) {
      for (const p of this.checker.getPropertiesOfType(t)) {
        const optional = (p.flags & ts.SymbolFlags.Optional) !== 0;
        const type = this.typeOf(p);
        const known = out.get(p.name);
        if (!known) {
          out.set(p.name, { type, optional, in: 1 });
        } else {
          known.optional ||= optional;
          known.in += 1;
          // A member's `never` placeholder gives way to the other's type.
          if (this.split(known.type).core.length === 0) known.type = type;
        }
      }
    }
    for (const v of out.values()) if (v.in < types.length) v.optional = true;
    return out;
  }

  fields(path: string, fields: FieldOf[], types: ts.Type[], args: boolean): void {
    const props = this.properties(types);
    for (const f of fields) {
      const at = `${path}.${f.key}`;
      const p = props.get(f.key);
      if (!p) {
        this.fault(at, 'the back end has this field, the front end does not');
        continue;
      }
      const { nullable } = this.split(p.type);
      // A cell value (any JSON) may be null without being optional.
      const optional = args ? p.optional : p.optional || (nullable && f.shape.kind !== 'any');
      if (optional !== f.optional) {
        this.fault(
          at,
          f.optional ? 'optional in the back end, required in the front end' : 'required in the back end, optional in the front end',
          `${at} optional`,
        );
      }
      if (args && !p.optional && nullable && f.shape.kind !== 'any') this.fault(at, 'a required argument typed as nullable');
      this.shape(at, f.shape, p.type);
    }
    const known = new Set(fields.map((f) => f.key));
    for (const name of props.keys()) {
      if (!known.has(name)) this.fault(`${path}.${name}`, 'the front end has this field, the back end does not');
    }
  }

  /** Compares the value type `type` (null and undefined aside) with `shape`. */
  shape(path: string, shape: Shape, type: ts.Type): void {
    const { core } = this.split(type);
    const flagsAll = (mask: ts.TypeFlags) => core.length > 0 && core.every((t) => (t.flags & mask) !== 0);
    const expect = (ok: boolean, what: string) => {
      if (!ok) this.fault(path, `the back end has ${what}, the front end ${this.checker.typeToString(type)}`);
    };
    switch (shape.kind) {
      case 'any':
        return;
      case 'null':
        expect((type.flags & ts.TypeFlags.Null) !== 0, 'no answer (null)');
        return;
      case 'string':
        expect(flagsAll(ts.TypeFlags.String | ts.TypeFlags.StringLiteral | ts.TypeFlags.TemplateLiteral), 'a string');
        return;
      case 'number':
        expect(flagsAll(ts.TypeFlags.Number | ts.TypeFlags.NumberLiteral | ts.TypeFlags.BigInt), 'a number');
        return;
      case 'boolean':
        expect(flagsAll(ts.TypeFlags.Boolean | ts.TypeFlags.BooleanLiteral), 'a boolean');
        return;
      case 'enum': {
        if (!flagsAll(ts.TypeFlags.StringLiteral)) {
          expect(false, `the names of ${shape.name}`);
          return;
        }
        const names = core.map((t) => (t as ts.StringLiteralType).value).sort();
        const wanted = [...(shape.values ?? [])].sort();
        if (names.join() !== wanted.join())
          this.fault(path, `${shape.name} is ${wanted.join(', ')}; the front end has ${names.join(', ')}`);
        return;
      }
      case 'array': {
        const arrays = core.filter((t) => this.checker.isArrayType(t) || this.checker.isTupleType(t));
        if (arrays.length !== 1 || core.length !== 1) {
          expect(false, 'an array');
          return;
        }
        const [element] = this.checker.getTypeArguments(arrays[0] as ts.TypeReference);
        if (element) this.shape(`${path}[]`, shape.of as Shape, element);
        return;
      }
      case 'map': {
        const index = core.length === 1 ? this.checker.getIndexInfoOfType(core[0], ts.IndexKind.String) : undefined;
        if (!index) {
          expect(false, 'an object keyed by any text');
          return;
        }
        this.shape(`${path}{}`, shape.of as Shape, index.type);
        return;
      }
      case 'record': {
        const record = backend.records[shape.name as string];
        if (!record) throw new Error(`no record ${shape.name} in backend.json`);
        const objects = core.filter((t) => (t.flags & ts.TypeFlags.Object) !== 0 && !this.checker.isArrayType(t));
        if (objects.length !== core.length || objects.length === 0) {
          expect(false, `the record ${shape.name}`);
          return;
        }
        const key = `${shape.name}:${objects.map((t) => this.checker.typeToString(t)).join('|')}`;
        if (this.seen.has(key)) return;
        this.seen.add(key);
        this.fields(path, record.fields, objects, false);
        return;
      }
    }
  }
}

describe('the wire types', () => {
  const { checker, map, at } = loadCommandMap();
  const typeOf = (symbol: ts.Symbol) => checker.getTypeOfSymbolAtLocation(symbol, at);
  const front = new Map(checker.getPropertiesOfType(map).map((p) => [p.name, typeOf(p)]));

  it('list the same commands as the back end', () => {
    expect([...front.keys()].sort()).toEqual(Object.keys(backend.commands).sort());
  });

  it.each(Object.keys(backend.commands).sort())('%s: the arguments and the answer match the back end', (name) => {
    const entry = front.get(name);
    expect(entry, `${name} is not in CommandMap`).toBeDefined();
    if (!entry) return;
    const part = (key: string) => {
      const p = checker.getPropertyOfType(entry, key);
      if (!p) throw new Error(`${name} has no ${key} in CommandMap`);
      return typeOf(p);
    };
    const cmp = new Comparison(checker, at);
    const { args, answer } = backend.commands[name];
    cmp.fields(`${name} args`, args, cmp.members(part('args')), true);
    const answerType = part('answer');
    const nullable = cmp.split(answerType).nullable;
    if (answer.kind !== 'null' && nullable !== Boolean(answer.nullable)) {
      cmp.fault(
        `${name} answer`,
        answer.nullable ? 'the back end may answer null, the front end not' : 'the front end allows null, the back end never answers it',
      );
    }
    cmp.shape(`${name} answer`, answer, answerType);
    expect(cmp.faults.join('\n')).toBe('');
  });

  // Runs after the commands above: an allowed difference that is gone is
  // taken off the list, so the list never hides a new one.
  it('still differ where the list of allowed differences says', () => {
    expect(Object.keys(NOT_ON_THE_WIRE).filter((key) => !allowedSeen.has(key))).toEqual([]);
  });
});

// The comparison itself, on types written here: it must see a renamed, an
// added and a dropped field, a changed optionality and a changed kind, also
// inside a nested record.
describe('the comparison', () => {
  it('reports each kind of difference with its path', () => {
    const text = `
      export interface Inner { a: string; b?: number | null }
      export interface Good { id: string; inner: Inner; tags: string[]; level: 'low' | 'high' }
      export interface Bad { id?: string; inner: { a: number; c: string }; tags: string; level: 'low' }
      export type Cases = { good: Good; bad: Bad };`;
    const file = 'cases.ts';
    const host = ts.createCompilerHost({ strict: true });
    const read = host.getSourceFile;
    host.getSourceFile = (name, lang, ...rest) =>
      name === file ? ts.createSourceFile(file, text, lang) : read.call(host, name, lang, ...rest);
    const program = ts.createProgram([file], { strict: true, noEmit: true, types: [] }, host);
    const checker = program.getTypeChecker();
    const source = program.getSourceFile(file) as ts.SourceFile;
    const cases = source.statements.find((s) => ts.isTypeAliasDeclaration(s)) as ts.TypeAliasDeclaration;
    const casesType = checker.getTypeAtLocation(cases.name);
    const fields: FieldOf[] = [
      { key: 'id', optional: false, shape: { kind: 'string' } },
      { key: 'inner', optional: false, shape: { kind: 'record', name: 'TestInner' } },
      { key: 'tags', optional: false, shape: { kind: 'array', of: { kind: 'string' } } },
      { key: 'level', optional: false, shape: { kind: 'enum', name: 'Level', values: ['high', 'low'] } },
    ];
    // A record of the back end's list, for the time of this test.
    backend.records['TestInner'] = {
      fields: [
        { key: 'a', optional: false, shape: { kind: 'string' } },
        { key: 'b', optional: true, shape: { kind: 'number' } },
      ],
    };
    const faultsOf = (key: string) => {
      const cmp = new Comparison(checker, cases);
      const p = checker.getPropertyOfType(casesType, key) as ts.Symbol;
      cmp.fields(key, fields, [checker.getTypeOfSymbolAtLocation(p, cases)], false);
      return cmp.faults;
    };
    try {
      expect(faultsOf('good')).toEqual([]);
      const bad = faultsOf('bad');
      for (const expected of [
        'bad.id: required in the back end, optional in the front end',
        'bad.inner.a: the back end has a string, the front end number',
        'bad.inner.b: the back end has this field, the front end does not',
        'bad.inner.c: the front end has this field, the back end does not',
        'bad.tags: the back end has an array, the front end string',
        'bad.level: Level is high, low; the front end has low',
      ]) {
        expect(bad).toContain(expected);
      }
      expect(bad).toHaveLength(6);
    } finally {
      delete backend.records['TestInner'];
    }
  });
});
