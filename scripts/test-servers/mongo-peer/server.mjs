// Runs the fetched wire-protocol peer on 127.0.0.1 with in-memory storage
// and prints one "ready" line once its port accepts connections.
//
// The peer as fetched is a mock that loses what the tests must check, so
// two things are added here, on top of its classes (its files stay as
// fetched):
//
// Exact values. The peer reads every message with the BSON reader's
// defaults, which turn Int32, Int64 and Double values into JavaScript
// numbers, and its writer picks Int32 or Double for a number again: a
// 64-bit 5 came back as a 32-bit 5, a double 3.0 as the integer 3, a
// 64-bit 2^40 as a double. And an update copied the whole document through
// a clone that knows four BSON classes only, turning a Decimal128, a
// 64-bit integer above 2^53 or binary data into an ordinary document. Here
// the documents of insert, update and findAndModify are read a second
// time with their numeric classes kept and stored in that form; filters,
// sorts and aggregations still see plain numbers (a view of the document
// made for them), so a filter's 64-bit 5 matches a stored 32-bit 5 as on a
// real server, and the clone keeps every BSON value as it is. (An `_id`
// that is not an ObjectId still becomes one: the peer keys its storage so.)
//
// Cancelling. The peer has no killOp and a `currentOp` that lists nothing,
// and as an in-memory mock none of its commands takes long. So the
// server's own test facility is added in the same shape: the fail point
// `failCommand` (configureFailPoint) with `blockConnection`/`blockTimeMS`
// (and `namespace` to pick a collection) holds a command as if it ran that
// long; `currentOp` lists the commands being served, with their `opid`,
// `ns` and the command itself (so a `command.comment` finds one); `killOp`
// ends a held command with the server's "operation was interrupted" error
// (code 11601).
import { Query } from 'mingo';
import * as bson from 'bson';
import { CongoServer } from './congodb/index.js';
import { WireProtocol } from './congodb/server/WireProtocol.js';
import { QueryEngine } from './congodb/engine/QueryEngine.js';
import { AggregationEngine } from './congodb/engine/AggregationEngine.js';
import { UpdateEngine } from './congodb/engine/UpdateEngine.js';

// --- exact values ---------------------------------------------------------------

const EXACT = { promoteValues: false, bsonRegExp: true };
// The reader promotes a 64-bit integer to a number up to 2^53 either side.
const SAFE = 2n ** 53n;

// A copy of `v` with Int32, Double and safe Int64 values as numbers (what
// the reader's defaults give), for the peer's query code; other values as
// they are.
function promoted(v) {
  if (v === null || typeof v !== 'object') return v;
  if (v instanceof bson.Int32 || v instanceof bson.Double) return v.valueOf();
  if (v instanceof bson.Long) {
    const n = v.toBigInt();
    return n <= SAFE && n >= -SAFE ? Number(n) : v;
  }
  if (Array.isArray(v)) return v.map(promoted);
  if (v._bsontype || v instanceof Date || v instanceof RegExp || ArrayBuffer.isView(v)) return v;
  const out = {};
  for (const k of Object.keys(v)) out[k] = promoted(v[k]);
  return out;
}

// The documents of one message read with their numeric classes kept: the
// body and each document sequence by its identifier.
function exactSections(buffer, header) {
  const out = { body: null, sequences: new Map() };
  const flags = buffer.readUInt32LE(16);
  const end = flags & 1 ? header.messageLength - 4 : header.messageLength;
  let at = 20;
  while (at < end) {
    const kind = buffer.readUInt8(at++);
    const size = buffer.readInt32LE(at);
    if (kind === 0) {
      out.body = bson.deserialize(buffer.subarray(at, at + size), EXACT);
      at += size;
      continue;
    }
    const stop = at + size;
    let name = at + 4;
    while (buffer[name] !== 0 && name < stop) name++;
    const id = buffer.subarray(at + 4, name).toString('utf8');
    const docs = [];
    for (let d = name + 1; d < stop; ) {
      const n = buffer.readInt32LE(d);
      docs.push(bson.deserialize(buffer.subarray(d, d + n), EXACT));
      d += n;
    }
    out.sequences.set(id, docs);
    at = stop;
  }
  return out;
}

// Puts the exact documents of a write in place of the promoted ones.
function keepExactWrites(command, exact) {
  const body = command.command;
  const seq = command.documentSequences;
  // The peer keys its documents by ObjectId and turns any other `_id` into
  // one, from the number or text the reader's defaults give: that `_id`
  // stays as it was read.
  const withReadId = (exactDocs, docs) =>
    exactDocs.map((d, i) => (docs?.[i] && '_id' in docs[i] ? { ...d, _id: docs[i]._id } : d));
  if (command.commandName === 'insert') {
    if (Array.isArray(exact.body?.documents)) body.documents = withReadId(exact.body.documents, body.documents);
    if (seq?.has('documents') && exact.sequences.has('documents'))
      seq.set('documents', withReadId(exact.sequences.get('documents'), seq.get('documents')));
  } else if (command.commandName === 'update') {
    const specs = seq?.has('updates') ? seq.get('updates') : body.updates;
    const exactSpecs = exact.sequences.get('updates') ?? exact.body?.updates;
    if (Array.isArray(specs) && Array.isArray(exactSpecs))
      specs.forEach((spec, i) => {
        if (exactSpecs[i]?.u !== undefined) spec.u = exactSpecs[i].u;
      });
  } else if (command.commandName === 'findAndModify' && exact.body?.update !== undefined) {
    body.update = exact.body.update;
  }
}

const parseOpMsg = WireProtocol.parseOpMsg.bind(WireProtocol);
WireProtocol.parseOpMsg = (buffer, header) => {
  const parsed = parseOpMsg(buffer, header);
  if (['insert', 'update', 'findAndModify'].includes(parsed.command.commandName))
    keepExactWrites(parsed.command, exactSections(buffer, header));
  return parsed;
};

const filterDocs = QueryEngine.filter.bind(QueryEngine);
QueryEngine.filter = (documents, filter) => {
  if (!filter || Object.keys(filter).length === 0) return filterDocs(documents, filter);
  const query = new Query(filter);
  return documents.filter((doc) => query.test(promoted(doc)));
};
const matches = QueryEngine.matches.bind(QueryEngine);
QueryEngine.matches = (document, filter) => matches(promoted(document), filter);
QueryEngine.findOne = (documents, filter) => QueryEngine.filter(documents, filter)[0] ?? null;
const compareValues = QueryEngine.compareValues.bind(QueryEngine);
QueryEngine.compareValues = (a, b) => compareValues(promoted(a), promoted(b));
const aggregate = AggregationEngine.aggregate.bind(AggregationEngine);
AggregationEngine.aggregate = (documents, pipeline, options) => aggregate(documents.map(promoted), pipeline, options);
// BSON values are never changed in place, so a copy may share them.
const deepClone = UpdateEngine.deepClone.bind(UpdateEngine);
UpdateEngine.deepClone = (obj) =>
  obj && typeof obj === 'object' && (obj._bsontype || obj instanceof RegExp || ArrayBuffer.isView(obj)) ? obj : deepClone(obj);
// The update's "did anything change" test compares JSON texts: give the
// numeric classes texts that tell them apart.
bson.Int32.prototype.toJSON = function () {
  return { $numberInt: String(this.value) };
};
bson.Double.prototype.toJSON = function () {
  return { $numberDouble: Object.is(this.value, -0) ? '-0.0' : String(this.value) };
};
bson.Long.prototype.toJSON = function () {
  return { $numberLong: this.toString() };
};

// --- fail points, currentOp and killOp --------------------------------------------

const INTERRUPTED = { ok: 0, errmsg: 'operation was interrupted', code: 11601, codeName: 'Interrupted' };
// One server serves every test process at once, so a fail point is kept per
// namespace (one without a namespace holds everywhere): a test that turns its
// holds off must not end another test's. `mode: 'off'` with `data.database`
// ends that database's fail points only; without it, every one (as MongoDB).
const failPoints = new Map(); // namespace or '*' -> { remaining, names, blockMs }
let nextOpId = 1;
const running = new Map(); // opid -> { op, interrupt }

function configureFailPoint(command) {
  if (command.configureFailPoint !== 'failCommand')
    return { ok: 0, errmsg: `unknown fail point ${command.configureFailPoint}`, code: 2, codeName: 'BadValue' };
  const mode = command.mode;
  const data = command.data ?? {};
  if (mode === 'off') {
    if (typeof data.database === 'string') {
      for (const ns of [...failPoints.keys()]) if (ns.startsWith(`${data.database}.`)) failPoints.delete(ns);
    } else {
      failPoints.clear();
    }
    return { ok: 1 };
  }
  const remaining = mode === 'alwaysOn' ? Infinity : Number(mode?.times ?? 0);
  failPoints.set(data.namespace ?? '*', {
    remaining,
    names: new Set(data.failCommands ?? []),
    blockMs: data.blockConnection ? Number(data.blockTimeMS ?? 0) : 0,
  });
  return { ok: 1 };
}

function namespaceOf(command) {
  const target = command.command[command.commandName];
  return typeof target === 'string' ? `${command.database}.${target}` : `${command.database}.$cmd`;
}

function heldBy(command) {
  const fp = failPoints.get(namespaceOf(command)) ?? failPoints.get('*');
  if (!fp || fp.remaining <= 0 || !fp.names.has(command.commandName)) return 0;
  fp.remaining -= 1;
  return fp.blockMs;
}

// Waits `ms`; answers false when the op was killed first.
function hold(entry, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(true), ms);
    entry.interrupt = () => {
      clearTimeout(timer);
      resolve(false);
    };
  });
}

const server = new CongoServer({ port: Number(process.argv[2] ?? 27017), host: '127.0.0.1', storage: 'memory' });
const router = server.commandRouter;
const route = router.route.bind(router);
router.route = async (command) => {
  switch (command.commandName) {
    case 'configureFailPoint':
      return configureFailPoint(command.command);
    case 'currentOp': {
      const filter = { ...command.command };
      delete filter.currentOp;
      delete filter.$ownOps;
      delete filter.$all;
      delete filter.$db;
      delete filter.lsid;
      const query = new Query(promoted(filter));
      return { ok: 1, inprog: [...running.values()].map((e) => e.op).filter((op) => query.test(promoted(op))) };
    }
    case 'killOp': {
      const entry = running.get(Number(command.command.op));
      if (entry?.interrupt) entry.interrupt();
      if (entry) entry.killed = true;
      return { ok: 1, info: 'attempting to kill op' };
    }
  }
  const opid = nextOpId++;
  const entry = {
    op: { opid, active: true, op: 'command', ns: namespaceOf(command), command: command.command },
    killed: false,
    interrupt: null,
  };
  running.set(opid, entry);
  try {
    const ms = heldBy(command);
    if (ms > 0 && !(await hold(entry, ms))) return INTERRUPTED;
    if (entry.killed) return INTERRUPTED;
    return await route(command);
  } finally {
    running.delete(opid);
  }
};

await server.start();
console.log(`ready ${server.getConnectionUri()}`);
for (const s of ['SIGTERM', 'SIGINT']) {
  process.on(s, async () => {
    await server.stop();
    process.exit(0);
  });
}
