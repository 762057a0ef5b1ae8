"""The tables the TDS test server keeps, in memory, and the statements that
read and change them (sqlparse.py gives their shapes).

Databases hold tables, views, procedures and functions by (schema, name),
names compared without letter case as SQL Server's default collation does.
Every change is made on copies and put in place when the statement
succeeded, so a failing statement changes nothing. Inside a transaction a
session's changes stay in its own overlay of the databases until COMMIT
(other sessions go on reading what was committed, as under read-committed
snapshot); savepoints are copies of the overlay. One lock serialises the
statements of all sessions; a WAITFOR runs outside it.
"""
import itertools
import re
import traceback
import threading
from datetime import datetime
from decimal import Decimal

import sqlparse as sp
from sqltypes import SqlError, SqlType, convert, sort_key, higher, from_python, CHAR_TYPES, INT_RANGE
from tdswire import Col, CMD_SELECT, CMD_INSERT, CMD_UPDATE, CMD_DELETE, CMD_OTHER

LOCK = threading.RLock()
_ids = itertools.count(245575913)
_descriptors = itertools.count(1)
INT = SqlType("int")
BIT = SqlType("bit")
SYSNAME = SqlType("nvarchar", 128)
NVARCHAR_MAX = SqlType("nvarchar", -1)


def fold(name):
    return name.casefold()


class Column:
    __slots__ = ("name", "type", "nullable", "identity", "default", "default_name", "cid")

    def __init__(self, name, type_, nullable=True, identity=None, default=None, default_name=None, cid=0):
        self.name, self.type, self.nullable, self.identity = name, type_, nullable, identity
        self.default, self.default_name, self.cid = default, default_name, cid

    def copy(self, **changes):
        c = Column(self.name, self.type, self.nullable, self.identity, self.default, self.default_name, self.cid)
        for k, v in changes.items():
            setattr(c, k, v)
        return c


class Table:
    kind = "TABLE"

    def __init__(self, schema, name, columns, key=None):
        self.schema, self.name, self.columns, self.key = schema, name, columns, key  # key: (name, [columns])
        self.rows = []
        self.object_id = next(_ids)
        self.next_identity = None
        self.created = self.modified = datetime.now().replace(microsecond=0)

    def clone(self):
        t = Table.__new__(Table)
        t.__dict__.update(self.__dict__)
        t.columns = list(self.columns)
        t.rows = list(self.rows)
        return t

    def index(self, name):
        f = fold(name)
        for i, c in enumerate(self.columns):
            if fold(c.name) == f:
                return i
        return None

    def cols(self):
        return [Col(c.name, c.type, c.nullable, c.identity is not None) for c in self.columns]

    def full_name(self, db):
        return "%s.%s.%s" % (db, self.schema, self.name)


class Module:
    """A view, procedure or function: its kind and its source as written."""

    def __init__(self, kind, schema, name, source):
        self.kind, self.schema, self.name, self.source = kind, schema, name, source
        self.object_id = next(_ids)
        self.created = self.modified = datetime.now().replace(microsecond=0)

    def clone(self):
        m = Module.__new__(Module)
        m.__dict__.update(self.__dict__)
        return m


class Database:
    def __init__(self, name):
        self.name = name
        self.objects = {}  # (schema folded, name folded) -> Table | Module


DATABASES = {}


def add_database(name):
    DATABASES[fold(name)] = Database(name)


# -- sessions ----------------------------------------------------------------------

class Transaction:
    def __init__(self):
        self.count = 1
        self.overlay = {}  # (database folded, key) -> object, or None once dropped
        self.savepoints = []  # (name, overlay copy)
        self.descriptor = next(_descriptors)
        self.name = None


class Output:
    """What a statement answers; the server turns it into tokens."""

    def result(self, cols, rows):
        raise NotImplementedError

    def done(self, cmd, count):
        raise NotImplementedError

    def info(self, number, text):
        raise NotImplementedError

    def database_changed(self, new, old):
        raise NotImplementedError

    def transaction_changed(self, kind, descriptor):
        raise NotImplementedError

    def error(self, err):
        raise NotImplementedError

    def wait(self, seconds):
        """Blocks for `seconds` outside the lock; False when cancelled."""
        raise NotImplementedError


class Context:
    """One session as the engine sees it."""

    def __init__(self, database):
        self.database = database
        self.tx = None
        self.xact_abort = False
        self.nocount = False
        self.identity = None

    # objects, as this session sees them
    def db(self, name=None):
        d = DATABASES.get(fold(name or self.database))
        if d is None:
            raise SqlError(911, "Database '%s' does not exist. Make sure that the name is entered correctly."
                           % (name or self.database))
        return d

    def objects(self, db):
        """(key, object) of every object of `db` this session sees."""
        out = dict(db.objects)
        if self.tx:
            for (dname, key), obj in self.tx.overlay.items():
                if dname == fold(db.name):
                    if obj is None:
                        out.pop(key, None)
                    else:
                        out[key] = obj
        return out

    def get(self, db, schema, name):
        key = (fold(schema), fold(name))
        if self.tx:
            k = (fold(db.name), key)
            if k in self.tx.overlay:
                return self.tx.overlay[k]
        return db.objects.get(key)

    def put(self, db, schema, name, obj):
        """Puts `obj` (None: drops) under (schema, name), for good unless a
        transaction is open."""
        key = (fold(schema), fold(name))
        if self.tx:
            self.tx.overlay[(fold(db.name), key)] = obj
        elif obj is None:
            db.objects.pop(key, None)
        else:
            db.objects[key] = obj

    def resolve(self, parts):
        """(database, schema, name) of a one- to three-part name."""
        parts = list(parts)
        if len(parts) > 3:
            raise SqlError(117, "The object name '%s' contains more than the maximum number of prefixes. The maximum "
                           "is 2." % ".".join(parts))
        name = parts[-1]
        schema = parts[-2] if len(parts) >= 2 and parts[-2] else "dbo"
        db = self.db(parts[0] if len(parts) == 3 and parts[0] else None)
        return db, schema, name

    def table(self, parts, kinds=("TABLE",)):
        db, schema, name = self.resolve(parts)
        obj = self.get(db, schema, name)
        if obj is None or obj.kind not in kinds:
            raise SqlError(208, "Invalid object name '%s'." % ".".join(p for p in parts))
        return db, obj


# -- expressions ---------------------------------------------------------------------

AGGREGATES = ("COUNT", "MIN", "MAX", "SUM", "COUNT_BIG")


class Scope:
    """What names mean while an expression is evaluated: the columns of the
    row source and the batch's variables."""

    def __init__(self, ctx, variables, columns=(), table_name=None):
        self.ctx, self.variables, self.columns, self.table_name = ctx, variables, list(columns), table_name

    def column(self, parts):
        name = parts[-1]
        f = fold(name)
        for i, c in enumerate(self.columns):
            if fold(c.name) == f:
                return i, c
        raise SqlError(207, "Invalid column name '%s'." % name)


def is_aggregate(e):
    if not isinstance(e, tuple) or not e:
        return False
    if e[0] == "func" and e[1] in AGGREGATES:
        return True
    for x in e[1:]:
        if isinstance(x, tuple) and is_aggregate(x):
            return True
        if isinstance(x, list) and any(isinstance(y, tuple) and is_aggregate(y) for y in x):
            return True
    return False


def arith_type(op, a, b):
    if op == "+" and (a.name in CHAR_TYPES or b.name in CHAR_TYPES):
        unicode = a.unicode or b.unicode
        la = a.length if a.name in CHAR_TYPES else 30
        lb = b.length if b.name in CHAR_TYPES else 30
        limit = 4000 if unicode else 8000
        length = -1 if la == -1 or lb == -1 or la + lb > limit else la + lb
        return SqlType("nvarchar" if unicode else "varchar", length)
    t = higher(a, b)
    if t.name in ("decimal", "numeric"):
        pa, sa = (a.precision, a.scale) if a.name in ("decimal", "numeric") else (19, 0)
        pb, sb = (b.precision, b.scale) if b.name in ("decimal", "numeric") else (19, 0)
        if op in ("+", "-"):
            s = max(sa, sb)
            p = max(pa - sa, pb - sb) + s + 1
        elif op == "*":
            p, s = pa + pb + 1, sa + sb
        else:
            s = max(6, sa + pb + 1)
            p = pa - sa + sb + s
        return SqlType("numeric", precision=min(p, 38), scale=min(s, 38) if p <= 38 else max(6, min(s, 38 - (p - s))))
    if t.name in ("tinyint", "smallint", "bit"):
        return INT  # arithmetic on small integers gives int
    return t


FUNC_TYPES = {"DB_NAME": (SYSNAME, True), "DB_ID": (SqlType("smallint"), True), "NCHAR": (SqlType("nchar", 1), True), "XACT_STATE": (SqlType("smallint"), False), "LEN": (INT, True),
              "DATALENGTH": (INT, True), "OBJECT_ID": (INT, True), "COLUMNPROPERTY": (INT, True),
              "QUOTENAME": (SqlType("nvarchar", 258), True), "SCOPE_IDENTITY": (SqlType("numeric", precision=38,
                                                                                          scale=0), True),
              "NEWID": (SqlType("uniqueidentifier"), False), "GETDATE": (SqlType("datetime"), False),
              "SYSDATETIME": (SqlType("datetime2", scale=7), False),
              "SYSDATETIMEOFFSET": (SqlType("datetimeoffset", scale=7), False), "COUNT": (INT, False),
              "COUNT_BIG": (SqlType("bigint"), False), "@@TRANCOUNT": (INT, False), "@@ROWCOUNT": (INT, False),
              "@@SPID": (SqlType("smallint"), False), "@@IDENTITY": (SqlType("numeric", precision=38, scale=0), True)}


def infer(e, scope):
    """(SqlType, nullable) of an expression."""
    k = e[0]
    if k == "lit":
        return e[1], e[2] is None
    if k == "col":
        _, c = scope.column(e[1])
        return c.type, c.nullable
    if k == "var":
        if e[1].upper() in FUNC_TYPES:
            return FUNC_TYPES[e[1].upper()]
        if fold(e[1]) not in scope.variables:
            raise SqlError(137, 'Must declare the scalar variable "%s".' % e[1])
        return scope.variables[fold(e[1])][0], True
    if k == "cast":
        return e[2], infer(e[1], scope)[1]
    if k == "neg":
        return infer(e[1], scope)
    if k == "bin":
        if e[1] in ("+", "-", "*", "/", "%"):
            (ta, na), (tb, nb) = infer(e[2], scope), infer(e[3], scope)
            return arith_type(e[1], ta, tb), na or nb
        raise SqlError(4145, "An expression of non-boolean type specified in a context where a condition is "
                       "expected, near '%s'." % e[1])
    if k == "case":
        branches = [v for _, v in e[1]] + [e[2]]
        types = [infer(v, scope) for v in branches]
        typed = [t for v, (t, _) in zip(branches, types) if not (v[0] == "lit" and v[2] is None)] or [INT]
        t = typed[0]
        for x in typed[1:]:
            t = higher(t, x)
        return t, any(n for _, n in types)
    if k == "subq":
        cols, _ = run_select(e[1], scope.ctx, scope.variables)
        return cols[0].type, True
    if k == "func":
        name, args = e[1], e[2]
        if name in FUNC_TYPES:
            return FUNC_TYPES[name]
        if name in ("MIN", "MAX", "ISNULL", "UPPER", "LOWER", "LTRIM", "RTRIM", "TRIM"):
            t, n = infer(args[0], scope)
            if name == "ISNULL":
                n = infer(args[1], scope)[1]
            return t, True if name in ("MIN", "MAX") else n
        if name == "SUM":
            t, _ = infer(args[0], scope)
            if t.name in ("decimal", "numeric"):
                return SqlType("numeric", precision=38, scale=t.scale), True
            return (INT if t.name in ("tinyint", "smallint", "int") else t), True
        if name == "COALESCE":
            types = [infer(a, scope) for a in args]
            t = types[0][0]
            for x, _ in types[1:]:
                t = higher(t, x)
            return t, all(n for _, n in types)
        if name == "REPLACE":
            t, n = infer(args[0], scope)
            unicode = t.unicode or any(infer(a, scope)[0].unicode for a in args[1:])
            return SqlType("nvarchar" if unicode else "varchar", 4000 if unicode else 8000), n
        raise SqlError(195, "'%s' is not a recognized built-in function name." % name)
    raise SqlError(102, "Incorrect syntax near '%s'." % k)


def truth(e, scope, row):
    """True, False or None (unknown) of a condition."""
    k = e[0]
    if k == "bin" and e[1] in ("AND", "OR"):
        a = truth(e[2], scope, row)
        if e[1] == "AND":
            if a is False:
                return False
            b = truth(e[3], scope, row)
            return False if b is False else None if a is None or b is None else True
        if a is True:
            return True
        b = truth(e[3], scope, row)
        return True if b is True else None if a is None or b is None else False
    if k == "not":
        a = truth(e[1], scope, row)
        return None if a is None else not a
    if k == "isnull":
        v = value(e[1], scope, row)
        return (v is not None) if e[2] else (v is None)
    if k == "bin":
        c = compare(e[2], e[3], scope, row)
        if c is None:
            return None
        return {"=": c == 0, "<>": c != 0, "<": c < 0, ">": c > 0, "<=": c <= 0, ">=": c >= 0}[e[1]]
    if k == "in":
        found = None
        for item in e[2]:
            c = compare(e[1], item, scope, row)
            if c == 0:
                found = True
                break
            if c is None:
                found = None if found is None else found
        result = found if found else (None if found is None and any(
            compare(e[1], i, scope, row) is None for i in e[2]) else False)
        if e[3]:
            return None if result is None else not result
        return result
    raise SqlError(4145, "An expression of non-boolean type specified in a context where a condition is expected.")


def compare(a, b, scope, row):
    (ta, _), (tb, _) = infer(a, scope), infer(b, scope)
    va, vb = value(a, scope, row), value(b, scope, row)
    if va is None or vb is None:
        return None
    t = higher(ta, tb)
    if t.name in CHAR_TYPES:
        t = SqlType(t.name, -1)
    ka = sort_key(t, convert(ta, va, t))
    kb = sort_key(t, convert(tb, vb, t))
    return (ka > kb) - (ka < kb)


def value(e, scope, row):
    """The value of an expression, of the type `infer` gives it."""
    k = e[0]
    if k == "lit":
        return e[2]
    if k == "col":
        i, _ = scope.column(e[1])
        return row[i]
    if k == "var":
        name = e[1].upper()
        ctx = scope.ctx
        if name == "@@TRANCOUNT":
            return ctx.tx.count if ctx.tx else 0
        if name in ("@@IDENTITY",):
            return ctx.identity
        if name == "@@SPID":
            return 51
        if name == "@@ROWCOUNT":
            return scope.variables.get("@@rowcount", (INT, 0))[1]
        return scope.variables[fold(e[1])][1]
    if k == "cast":
        st, _ = infer(e[1], scope)
        return convert(st, value(e[1], scope, row), e[2], implicit=False, style=e[3])
    if k == "neg":
        v = value(e[1], scope, row)
        return None if v is None else -v
    if k == "bin":
        (ta, _), (tb, _) = infer(e[2], scope), infer(e[3], scope)
        t = arith_type(e[1], ta, tb)
        va, vb = value(e[2], scope, row), value(e[3], scope, row)
        if va is None or vb is None:
            return None
        if t.name in CHAR_TYPES:
            return convert(ta, va, SqlType(t.name, -1)) + convert(tb, vb, SqlType(t.name, -1))
        return arithmetic(e[1], number(ta, va, t), number(tb, vb, t), t)
    if k == "case":
        t, _ = infer(e, scope)
        for cond, v in e[1]:
            if truth(cond, scope, row):
                return convert(infer(v, scope)[0], value(v, scope, row), t)
        return convert(infer(e[2], scope)[0], value(e[2], scope, row), t)
    if k == "subq":
        _, rows = run_select(e[1], scope.ctx, scope.variables)
        return rows[0][0] if rows else None
    if k == "func":
        return function(e, scope, row)
    raise SqlError(102, "Incorrect syntax near '%s'." % k)


def number(src, v, t):
    """A value as the Python number arithmetic of result type t works on."""
    if t.name in ("float", "real"):
        return float(convert(src, v, SqlType("float")))
    if t.name in ("decimal", "numeric", "money", "smallmoney"):
        return Decimal(convert(src, v, SqlType("numeric", precision=38, scale=min(38, t.scale or 4)))
                       if src.name in CHAR_TYPES else v)
    return int(convert(src, v, SqlType("bigint")))


def arithmetic(op, x, y, t):
    if op in ("/", "%") and y == 0:
        raise SqlError(8134, "Divide by zero error encountered.")
    if op == "+":
        r = x + y
    elif op == "-":
        r = x - y
    elif op == "*":
        r = x * y
    elif isinstance(x, int):  # integer division truncates toward zero, the remainder takes the dividend's sign
        q = abs(x) // abs(y)
        r = (q if (x < 0) == (y < 0) else -q) if op == "/" else (abs(x) % abs(y)) * (-1 if x < 0 else 1)
    else:
        r = x / y if op == "/" else x % y
    if isinstance(r, int):
        return convert(SqlType("numeric", precision=38, scale=0), Decimal(r), t) if abs(r) >= 2 ** 63 else \
            convert(SqlType("bigint"), r, t)
    if isinstance(r, Decimal):
        return convert(SqlType("numeric", precision=38, scale=max(0, -r.as_tuple().exponent)), r, t)
    return convert(SqlType("float"), r, t)


def function(e, scope, row):
    name, args = e[1], e[2]
    ctx = scope.ctx
    vals = [value(a, scope, row) if a[0] != "star" else None for a in args]
    if name == "DB_NAME":
        return ctx.db().name
    if name == "DB_ID":
        names = sorted(DATABASES)
        return None if vals[0] is None or fold(vals[0]) not in DATABASES else names.index(fold(vals[0])) + 1
    if name == "NCHAR":
        return None if vals[0] is None else chr(vals[0]) if vals[0] < 0x110000 else None
    if name == "XACT_STATE":
        return 1 if ctx.tx else 0
    if name in ("ISNULL", "COALESCE"):
        t, _ = infer(e, scope)
        for a, v in zip(args, vals):
            if v is not None:
                return convert(infer(a, scope)[0], v, t)
        return None
    if name in ("UPPER", "LOWER", "LTRIM", "RTRIM", "TRIM"):
        v = vals[0]
        if v is None:
            return None
        return {"UPPER": str.upper, "LOWER": str.lower, "LTRIM": str.lstrip, "RTRIM": str.rstrip,
                "TRIM": str.strip}[name](v)
    if name == "LEN":
        return None if vals[0] is None else len(convert(infer(args[0], scope)[0], vals[0], NVARCHAR_MAX,
                                                        implicit=False).rstrip(" "))
    if name == "DATALENGTH":
        t = infer(args[0], scope)[0]
        if vals[0] is None:
            return None
        from sqltypes import raw_bytes
        return len(raw_bytes(t, vals[0]))
    if name == "REPLACE":
        if None in vals:
            return None
        texts = [convert(infer(a, scope)[0], v, NVARCHAR_MAX, implicit=False) for a, v in zip(args, vals)]
        return re.sub(re.escape(texts[1]), lambda _: texts[2], texts[0], flags=re.I)
    if name == "QUOTENAME":
        return None if vals[0] is None else "[" + vals[0].replace("]", "]]") + "]"
    if name == "OBJECT_ID":
        if vals[0] is None:
            return None
        try:
            parts = sp.Parser(vals[0]).multipart()
            db, schema, obj_name = ctx.resolve(parts)
        except SqlError:
            return None
        obj = ctx.get(db, schema, obj_name)
        return obj.object_id if obj else None
    if name == "COLUMNPROPERTY":
        obj = object_by_id(ctx, vals[0])
        if not isinstance(obj, Table) or vals[1] is None or (vals[2] or "").lower() != "columnid":
            return None
        i = obj.index(vals[1])
        return None if i is None else obj.columns[i].cid
    if name == "SCOPE_IDENTITY" or name == "@@IDENTITY":
        return None if ctx.identity is None else Decimal(ctx.identity)
    if name == "NEWID":
        import uuid
        return uuid.uuid4()
    if name in ("GETDATE", "SYSDATETIME", "SYSDATETIMEOFFSET"):
        now = datetime.now()
        return convert(NVARCHAR_MAX, now.isoformat(sep=" "), FUNC_TYPES[name][0], implicit=False)
    raise SqlError(195, "'%s' is not a recognized built-in function name." % name)


def object_by_id(ctx, oid):
    if oid is None:
        return None
    for _, obj in ctx.objects(ctx.db()).items():
        if obj.object_id == oid:
            return obj
    return None


def aggregate(e, scope, rows):
    """The value of a select item with aggregates over all `rows`."""
    if e[0] == "func" and e[1] in AGGREGATES:
        name, args = e[1], e[2]
        if args and args[0][0] == "star":
            return len(rows)
        vals = [value(args[0], scope, r) for r in rows]
        vals = [v for v in vals if v is not None]
        if name in ("COUNT", "COUNT_BIG"):
            return len(vals)
        if not vals:
            return None
        t = infer(args[0], scope)[0]
        if name == "SUM":
            return convert(t, sum(vals), infer(e, scope)[0]) if t.name not in CHAR_TYPES else None
        keyed = sorted(vals, key=lambda v: sort_key(t, v))
        return keyed[0] if name == "MIN" else keyed[-1]
    if e[0] == "lit":
        return e[2]
    if e[0] == "cast":
        inner = aggregate(e[1], scope, rows)
        return convert(infer(e[1], scope)[0], inner, e[2], implicit=False, style=e[3])
    return value(e, scope, rows[0] if rows else [None] * len(scope.columns))


# -- reading rows ------------------------------------------------------------------------

SYS_TABLES = {
    "key_constraints": [Col("name", SYSNAME, False), Col("object_id", INT, False),
                        Col("parent_object_id", INT, False), Col("type", SqlType("char", 2), True),
                        Col("unique_index_id", INT, True)],
    "default_constraints": [Col("name", SYSNAME, False), Col("object_id", INT, False),
                            Col("parent_object_id", INT, False), Col("parent_column_id", INT, False),
                            Col("definition", NVARCHAR_MAX, True)],
}


def key_name(table):
    return "PK__%s__%016X" % (table.name[:8], table.object_id * 2654435761 % 2 ** 64)


def default_name(table, column):
    return "DF__%s__%s__%08X" % (table.name[:9], column.name[:5], (table.object_id * 40503 + column.cid) % 2 ** 32)


def sys_rows(ctx, name):
    rows = []
    for _, obj in sorted(ctx.objects(ctx.db()).items()):
        if not isinstance(obj, Table):
            continue
        if name == "key_constraints" and obj.key:
            rows.append([obj.key[0], obj.object_id + 1, obj.object_id, "PK", 1])
        if name == "default_constraints":
            for c in obj.columns:
                if c.default:
                    rows.append([c.default_name, obj.object_id + 1000 + c.cid, obj.object_id, c.cid,
                                 default_definition(c.default[1])])
    return rows


def default_definition(text):
    """A default as sys.default_constraints writes it: ((0)), (N'x'), (getdate())."""
    t = text.strip()
    while t.startswith("(") and t.endswith(")") and balanced(t[1:-1]):
        t = t[1:-1].strip()
    if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", t):
        return "((%s))" % t
    m = re.fullmatch(r"(\w+)\(\)", t)
    if m:
        return "(%s())" % m.group(1).lower()
    return "(%s)" % t


def balanced(t):
    depth, quote = 0, False
    for ch in t:
        if ch == "'":
            quote = not quote
        elif not quote and ch == "(":
            depth += 1
        elif not quote and ch == ")":
            depth -= 1
            if depth < 0:
                return False
    return depth == 0


def source(ctx, parts, variables):
    """(columns, rows, table or None) a FROM clause names."""
    if len(parts) >= 2 and fold(parts[-2]) == "sys" and fold(parts[-1]) in SYS_TABLES:
        return SYS_TABLES[fold(parts[-1])], sys_rows(ctx, fold(parts[-1])), None
    db, obj = ctx.table(parts, ("TABLE", "VIEW"))
    if isinstance(obj, Module):
        select = view_select(obj)
        old = ctx.database
        ctx.database = db.name
        try:
            cols, rows = run_select(select, ctx, {})
        finally:
            ctx.database = old
        return cols, rows, None
    return obj.cols(), obj.rows, obj


def view_select(module):
    stmts = sp.parse_batch(module.body)
    if len(stmts) != 1 or not isinstance(stmts[0], sp.Select):
        raise SqlError(4413, "Could not use view or function '%s' because of binding errors." % module.name)
    return stmts[0]


def run_select(s, ctx, variables):
    """(columns, rows) of a SELECT."""
    if s.table is not None:
        cols, rows, _ = source(ctx, s.table, variables)
    else:
        cols, rows = [], [[]]
    scope = Scope(ctx, variables, cols)
    if s.where is not None:
        rows = [r for r in rows if truth(s.where, scope, r)]
    out_cols, makers = [], []
    for e, alias in s.items:
        if e[0] == "star":
            if s.table is None:
                raise SqlError(263, "Must specify table to select from.")
            for i, c in enumerate(cols):
                out_cols.append(Col(c.name, c.type, c.nullable, c.identity))
                makers.append(("col", i))
            continue
        t, nullable = infer(e, scope)
        name = alias if alias is not None else (e[1][-1] if e[0] == "col" else "")
        out_cols.append(Col(name, t, nullable, e[0] == "col" and scope.column(e[1])[1].identity))
        makers.append(("expr", e))
    grouped = any(m[0] == "expr" and is_aggregate(m[1]) for m in makers)
    if grouped:
        out = [[aggregate(m[1], scope, rows) if m[0] == "expr" else None for m in makers]]
        return out_cols, out
    ordered = [(r, [r[m[1]] if m[0] == "col" else value(m[1], scope, r) for m in makers]) for r in rows]
    if s.order:
        keys = []
        for e, desc in s.order:
            if e[0] == "lit" and isinstance(e[2], int) and not isinstance(e[2], bool):
                n = e[2]
                if not 1 <= n <= len(out_cols):
                    raise SqlError(108, "The ORDER BY position number %d is out of range of the number of items in "
                                   "the select list." % n)
                keys.append((lambda rr, o, n=n: o[n - 1], out_cols[n - 1].type, desc))
            elif e[0] == "subq" or (e[0] == "lit"):
                continue
            elif e[0] == "col" and len(e[1]) == 1 and any(fold(c.name) == fold(e[1][0]) for c in out_cols) and \
                    not any(fold(c.name) == fold(e[1][0]) for c in cols):
                n = [fold(c.name) for c in out_cols].index(fold(e[1][0]))
                keys.append((lambda rr, o, n=n: o[n], out_cols[n].type, desc))
            else:
                t, _ = infer(e, scope)
                keys.append((lambda rr, o, e=e: value(e, scope, rr), t, desc))
        for get, t, desc in reversed(keys):
            ordered.sort(key=lambda p: null_first(get(p[0], p[1]), t), reverse=desc)
    result = [o for _, o in ordered]
    if s.offset is not None:
        off = value(s.offset, scope, [])
        result = result[off:]
        if s.fetch is not None:
            result = result[:value(s.fetch, scope, [])]
    if s.top is not None:
        result = result[:int(value(s.top, scope, []))]
    return out_cols, result


def null_first(v, t):
    return (0, 0) if v is None else (1, sort_key(t, v))


# -- changing rows -----------------------------------------------------------------------

def row_key(table, row, positions):
    return tuple(sort_key(table.columns[i].type, row[i]) if row[i] is not None else None for i in positions)


def check_key(db, table):
    if not table.key:
        return
    positions = [table.index(c) for c in table.key[1]]
    seen = set()
    for row in table.rows:
        k = row_key(table, row, positions)
        if k in seen:
            shown = ", ".join("NULL" if row[i] is None else str(convert(table.columns[i].type, row[i], NVARCHAR_MAX,
                                                                          implicit=False)).rstrip() for i in positions)
            raise SqlError(2627, "Violation of PRIMARY KEY constraint '%s'. Cannot insert duplicate key in object "
                           "'%s.%s'. The duplicate key value is (%s)." % (table.key[0], table.schema, table.name,
                                                                          shown), 14, batch_abort=False)
        seen.add(k)


def assigned(table, db, i, t, v, verb):
    c = table.columns[i]
    if v is None:
        if not c.nullable:
            raise SqlError(515, "Cannot insert the value NULL into column '%s', table '%s'; column does not allow "
                           "nulls. %s fails." % (c.name, table.full_name(db.name), verb), batch_abort=False)
        return None
    return convert(t, v, c.type, column=(table.full_name(db.name), c.name))


def insert(ctx, s, variables, out):
    db, table = ctx.table(s.table)
    table = table.clone()
    scope = Scope(ctx, variables)
    if s.columns is None:
        targets = [i for i, c in enumerate(table.columns) if c.identity is None]
    else:
        targets = []
        for name in s.columns:
            i = table.index(name)
            if i is None:
                raise SqlError(207, "Invalid column name '%s'." % name)
            if table.columns[i].identity is not None:
                raise SqlError(544, "Cannot insert explicit value for identity column in table '%s' when "
                               "IDENTITY_INSERT is set to OFF." % table.name)
            targets.append(i)
    rows = [[]] if s.rows == "default" else s.rows
    for exprs in rows:
        if len(exprs) != len(targets):
            raise SqlError(110 if len(exprs) < len(targets) else 109,
                           "There are fewer columns in the INSERT statement than values specified in the VALUES "
                           "clause. The number of values in the VALUES clause must match the number of columns "
                           "specified in the INSERT statement.")
        new = [None] * len(table.columns)
        given = dict(zip(targets, exprs))
        for i, c in enumerate(table.columns):
            if i in given:
                e = given[i]
                t, _ = infer(e, scope)
                new[i] = assigned(table, db, i, t, value(e, scope, []), "INSERT")
            elif c.identity is not None:
                if table.next_identity is None:
                    table.next_identity = c.identity[0]
                new[i] = convert(INT if abs(table.next_identity) < 2 ** 31 else SqlType("bigint"),
                                 table.next_identity, c.type)
                ctx.identity = table.next_identity
                table.next_identity += c.identity[1]
            elif c.default is not None:
                t, _ = infer(c.default[0], scope)
                new[i] = assigned(table, db, i, t, value(c.default[0], scope, []), "INSERT")
            else:
                new[i] = assigned(table, db, i, INT, None, "INSERT")
        table.rows.append(new)
    check_key(db, table)
    ctx.put(db, table.schema, table.name, table)
    out.done(CMD_INSERT, len(rows))


def update(ctx, s, variables, out):
    db, table = ctx.table(s.table)
    table = table.clone()
    scope = Scope(ctx, variables, table.cols())
    sets = []
    for name, e in s.sets:
        i = table.index(name)
        if i is None:
            raise SqlError(207, "Invalid column name '%s'." % name)
        if table.columns[i].identity is not None:
            raise SqlError(8102, "Cannot update identity column '%s'." % table.columns[i].name)
        sets.append((i, e, infer(e, scope)[0]))
    n = 0
    for r, row in enumerate(table.rows):
        if s.where is not None and not truth(s.where, scope, row):
            continue
        new = list(row)
        for i, e, t in sets:
            new[i] = assigned(table, db, i, t, value(e, scope, row), "UPDATE")
        table.rows[r] = new
        n += 1
    check_key(db, table)
    ctx.put(db, table.schema, table.name, table)
    out.done(CMD_UPDATE, n)


def delete(ctx, s, variables, out):
    db, table = ctx.table(s.table)
    table = table.clone()
    scope = Scope(ctx, variables, table.cols())
    keep = [r for r in table.rows if s.where is not None and not truth(s.where, scope, r)]
    n = len(table.rows) - len(keep)
    table.rows = keep
    ctx.put(db, table.schema, table.name, table)
    out.done(CMD_DELETE, n)


# -- changing tables ------------------------------------------------------------------------

def new_column(table, d, scope):
    nullable = d.nullable if d.nullable is not None else not (d.primary_key or d.identity)
    if d.identity is not None and d.type.name not in INT_RANGE and d.type.name not in ("decimal", "numeric"):
        raise SqlError(2749, "Identity column '%s' must be of data type int, bigint, smallint, tinyint, or decimal "
                       "or numeric with a scale of 0, and constrained to be nonnullable." % d.name)
    cid = max([c.cid for c in table.columns], default=0) + 1
    col = Column(d.name, d.type, nullable, d.identity, d.default, None, cid)
    if d.default:
        infer(d.default[0], scope)
        col.default_name = default_name(table, col)
    return col


def set_key(table, name, columns):
    if table.key:
        raise SqlError(1779, "Table '%s' already has a primary key defined on it." % table.name)
    for c in columns:
        i = table.index(c)
        if i is None:
            raise SqlError(1911, "Column name '%s' does not exist in the target table or view." % c)
        if table.columns[i].nullable:
            raise SqlError(8111, "Cannot define PRIMARY KEY constraint on nullable column in table '%s'." % table.name)
    table.key = (name or key_name(table), [table.columns[table.index(c)].name for c in columns])


def create_table(ctx, s, variables, out):
    db, schema, name = ctx.resolve(s.table)
    if ctx.get(db, schema, name) is not None:
        raise SqlError(2714, "There is already an object named '%s' in the database." % name)
    if not s.columns:
        raise SqlError(102, "Incorrect syntax near ')'.")
    table = Table(schema, name, [])
    scope = Scope(ctx, variables)
    inline_keys = [d.name for d in s.columns if d.primary_key]
    for d in s.columns:
        if table.index(d.name) is not None:
            raise SqlError(2705, "Column names in each table must be unique. Column name '%s' in table '%s' is "
                           "specified more than once." % (d.name, name))
        table.columns.append(new_column(table, d, scope))
    if s.key or inline_keys:
        key_cols = s.key[1] if s.key else inline_keys
        for c in key_cols:
            i = table.index(c)
            if i is not None and s.key and next(d for d in s.columns if fold(d.name) == fold(table.columns[i].name)
                                                 ).nullable is None:
                table.columns[i] = table.columns[i].copy(nullable=False)
        set_key(table, s.key[0] if s.key else None, key_cols)
    ctx.put(db, schema, name, table)
    out.done(CMD_OTHER, 0)


def depends(table, i):
    """The constraint that depends on column i (its default or the key), or None."""
    c = table.columns[i]
    if c.default:
        return c.default_name
    if table.key and any(fold(k) == fold(c.name) for k in table.key[1]):
        return table.key[0]
    return None


def dependency_error(obj, column, verb):
    return SqlError(5074, "The object '%s' is dependent on column '%s'." % (obj, column)), SqlError(
        4922, "ALTER TABLE %s %s failed because one or more objects access this column." % (verb, column))


class Errors(Exception):
    """Several errors of one statement, reported in order."""

    def __init__(self, errors):
        super().__init__(errors[-1].message)
        self.errors = errors


def alter_table(ctx, s, variables, out):
    db, table = ctx.table(s.table)
    table = table.clone()
    scope = Scope(ctx, variables)
    a = s.action
    if a[0] == "add":
        for d in a[1]:
            if table.index(d.name) is not None:
                raise SqlError(2705, "Column names in each table must be unique. Column name '%s' in table '%s' is "
                               "specified more than once." % (d.name, table.name))
            col = new_column(table, d, scope)
            if not col.nullable and not col.default and not col.identity and table.rows:
                raise SqlError(4901, "ALTER TABLE only allows columns to be added that can contain nulls, or have a "
                               "DEFAULT definition specified, or the column being added is an identity or timestamp "
                               "column, or alternatively if none of the previous conditions are satisfied the table "
                               "must be empty to allow addition of this column. Column '%s' cannot be added to "
                               "non-empty table '%s' because it does not satisfy these conditions."
                               % (col.name, table.name))
            fill = None
            if col.default and not col.nullable:
                t, _ = infer(col.default[0], scope)
                fill = convert(t, value(col.default[0], scope, []), col.type)
            table.columns.append(col)
            rows = []
            for r in table.rows:
                v = fill
                if col.identity:
                    if table.next_identity is None:
                        table.next_identity = col.identity[0]
                    v = convert(SqlType("bigint"), table.next_identity, col.type)
                    table.next_identity += col.identity[1]
                rows.append(r + [v])
            table.rows = rows
            if d.primary_key:
                set_key(table, None, [col.name])
    elif a[0] == "add_key":
        set_key(table, a[1], a[2])
        check_key(db, table)
    elif a[0] == "add_default":
        i = table.index(a[3])
        if i is None:
            raise SqlError(1752, "Column '%s' in table '%s' is invalid for creating a default constraint."
                           % (a[3], table.name))
        if table.columns[i].default:
            raise SqlError(1781, "Column already has a DEFAULT bound to it.")
        infer(a[1], scope)
        c = table.columns[i].copy(default=(a[1], a[2]))
        c.default_name = default_name(table, c)
        table.columns[i] = c
    elif a[0] == "drop_columns":
        for name in a[1]:
            i = table.index(name)
            if i is None:
                if a[2]:
                    continue
                raise SqlError(4924, "ALTER TABLE DROP COLUMN failed because column '%s' does not exist in table "
                               "'%s'." % (name, table.name))
            dep = depends(table, i)
            if dep:
                raise Errors(list(dependency_error(dep, table.columns[i].name, "DROP COLUMN")))
            del table.columns[i]
            table.rows = [r[:i] + r[i + 1:] for r in table.rows]
    elif a[0] == "drop_constraint":
        name = a[1]
        if table.key and fold(table.key[0]) == fold(name):
            table.key = None
        else:
            for i, c in enumerate(table.columns):
                if c.default and fold(c.default_name) == fold(name):
                    table.columns[i] = c.copy(default=None, default_name=None)
                    break
            else:
                raise Errors([SqlError(3728, "'%s' is not a constraint." % name),
                              SqlError(3727, "Could not drop constraint. See previous errors.")])
    elif a[0] == "alter_column":
        _, name, typ, nullable = a
        i = table.index(name)
        if i is None:
            raise SqlError(4924, "ALTER TABLE ALTER COLUMN failed because column '%s' does not exist in table '%s'."
                           % (name, table.name))
        c = table.columns[i]
        dep = depends(table, i)
        if dep and (typ != c.type or (table.key and dep == table.key[0])):
            raise Errors(list(dependency_error(dep, c.name, "ALTER COLUMN")))
        new_nullable = True if nullable is None else nullable
        if c.identity is not None and new_nullable:
            new_nullable = False
        rows = []
        for r in table.rows:
            v = r[i]
            if v is None and not new_nullable:
                raise SqlError(515, "Cannot insert the value NULL into column '%s', table '%s'; column does not "
                               "allow nulls. UPDATE fails." % (c.name, table.full_name(db.name)))
            rows.append(r[:i] + [convert(c.type, v, typ, column=(table.full_name(db.name), c.name))] + r[i + 1:])
        table.rows = rows
        table.columns[i] = c.copy(type=typ, nullable=new_nullable)
    table.modified = datetime.now().replace(microsecond=0)
    ctx.put(db, table.schema, table.name, table)
    out.done(CMD_OTHER, 0)


def drop(ctx, s, out):
    kind = {"TABLE": "TABLE", "VIEW": "VIEW", "PROCEDURE": "PROCEDURE", "FUNCTION": "FUNCTION"}[s.kind]
    for parts in s.names:
        db, schema, name = ctx.resolve(parts)
        obj = ctx.get(db, schema, name)
        if obj is None or obj.kind != kind:
            if s.if_exists:
                continue
            raise SqlError(3701, "Cannot drop the %s '%s', because it does not exist or you do not have permission."
                           % (kind.lower(), ".".join(parts)))
        ctx.put(db, schema, name, None)
    out.done(CMD_OTHER, 0)


def sp_rename(ctx, args, out):
    if len(args) < 2 or None in args[:2]:
        raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (%s) is wrong."
                       % (args[2] if len(args) > 2 else "object"))
    objname, newname = args[0], args[1]
    objtype = (args[2] or "").upper() if len(args) > 2 else ""
    parts = sp.Parser(objname).multipart()
    if objtype == "COLUMN":
        if len(parts) < 2:
            raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) is "
                           "wrong.")
        db, schema, name = ctx.resolve(parts[:-1])
        table = ctx.get(db, schema, name)
        i = table.index(parts[-1]) if isinstance(table, Table) else None
        if i is None:
            raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) is "
                           "wrong.")
        j = table.index(newname)
        if j is not None and j != i:
            raise SqlError(15335, "Error: The new name '%s' is already in use as a COLUMN name and would cause a "
                           "duplicate that is not permitted." % newname)
        table = table.clone()
        old = table.columns[i].name
        table.columns[i] = table.columns[i].copy(name=newname)
        if table.key:
            table.key = (table.key[0], [newname if fold(k) == fold(old) else k for k in table.key[1]])
        ctx.put(db, table.schema, table.name, table)
    elif objtype in ("", "OBJECT"):
        db, schema, name = ctx.resolve(parts)
        obj = ctx.get(db, schema, name)
        if obj is None:
            raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (%s) is wrong."
                           % (objtype or "object"))
        if ctx.get(db, schema, newname) is not None and fold(newname) != fold(name):
            raise SqlError(15335, "Error: The new name '%s' is already in use as a object name and would cause a "
                           "duplicate that is not permitted." % newname)
        obj = obj.clone()
        ctx.put(db, schema, name, None)
        obj.name = newname
        ctx.put(db, schema, newname, obj)
    else:
        raise SqlError(15249, "Error: Explicit @objtype '%s' is unrecognized." % objtype)
    out.info(15477, "Caution: Changing any part of an object name could break scripts and stored procedures.")
    out.done(CMD_OTHER, 0)


def create_module(ctx, s, out):
    db, schema, name = ctx.resolve(s.name)
    existing = ctx.get(db, schema, name)
    kind = s.kind
    if existing is not None and not s.or_alter:
        raise SqlError(2714, "There is already an object named '%s' in the database." % name)
    if existing is not None and existing.kind != kind:
        raise SqlError(2010, "Cannot perform alter on '%s' because it is an incompatible object type." % name)
    module = Module(kind, schema, name, s.source)
    module.body = s.body
    if existing is not None:
        module.object_id, module.created = existing.object_id, existing.created
    if kind == "VIEW":
        old = ctx.database
        ctx.database = db.name
        try:
            run_select(view_select(module), ctx, {})
        finally:
            ctx.database = old
    ctx.put(db, schema, name, module)
    out.done(CMD_OTHER, 0)


# -- transactions ----------------------------------------------------------------------------

def transaction(ctx, s, out):
    verb = s.verb
    tx = ctx.tx
    if verb == "BEGIN":
        if tx:
            tx.count += 1
        else:
            ctx.tx = Transaction()
            ctx.tx.name = s.name
            out.transaction_changed(8, ctx.tx.descriptor)
    elif verb == "SAVE":
        if not tx:
            raise SqlError(628, "Cannot issue SAVE TRANSACTION when there is no active transaction.")
        tx.savepoints.append((fold(s.name or ""), dict(tx.overlay)))
    elif verb == "COMMIT":
        if not tx:
            raise SqlError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        tx.count -= 1
        if tx.count == 0:
            commit(ctx)
            out.transaction_changed(9, tx.descriptor)
    else:
        if not tx:
            raise SqlError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        if s.name:
            for j in range(len(tx.savepoints) - 1, -1, -1):
                if tx.savepoints[j][0] == fold(s.name):
                    tx.overlay = dict(tx.savepoints[j][1])
                    del tx.savepoints[j + 1:]
                    out.done(CMD_OTHER, 0)
                    return
            if tx.name and fold(s.name) == fold(tx.name):
                rollback(ctx)
                out.transaction_changed(10, tx.descriptor)
                out.done(CMD_OTHER, 0)
                return
            raise SqlError(6401, "Cannot roll back %s. No transaction or savepoint of that name was found." % s.name)
        rollback(ctx)
        out.transaction_changed(10, tx.descriptor)
    out.done(CMD_OTHER, 0)


def commit(ctx):
    tx, ctx.tx = ctx.tx, None
    for (dname, key), obj in tx.overlay.items():
        db = DATABASES.get(dname)
        if db is None:
            continue
        if obj is None:
            db.objects.pop(key, None)
        else:
            db.objects[key] = obj


def rollback(ctx):
    ctx.tx = None


# -- the statements of a batch -------------------------------------------------------------------

def run_statement(ctx, s, variables, out):
    """Runs one parsed statement under the lock (WAITFOR outside it)."""
    if isinstance(s, sp.Waitfor):
        h, m, sec = (int(x) for x in s.delay.split(":"))
        if not out.wait(h * 3600 + m * 60 + sec):
            return False
        out.done(CMD_OTHER, 0)
        return True
    with LOCK:
        return _run(ctx, s, variables, out)


def _run(ctx, s, variables, out):
    if isinstance(s, sp.Select):
        cols, rows = run_select(s, ctx, variables)
        out.result(cols, rows)
        out.done(CMD_SELECT, len(rows))
    elif isinstance(s, sp.Insert):
        insert(ctx, s, variables, out)
    elif isinstance(s, sp.Update):
        update(ctx, s, variables, out)
    elif isinstance(s, sp.Delete):
        delete(ctx, s, variables, out)
    elif isinstance(s, sp.Truncate):
        db, table = ctx.table(s.table)
        table = table.clone()
        table.rows = []
        table.next_identity = None
        ctx.put(db, table.schema, table.name, table)
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.CreateTable):
        create_table(ctx, s, variables, out)
    elif isinstance(s, sp.AlterTable):
        alter_table(ctx, s, variables, out)
    elif isinstance(s, sp.Drop):
        if s.kind == "DATABASE":
            for parts in s.names:
                name = parts[-1]
                if fold(name) not in DATABASES:
                    if s.if_exists:
                        continue
                    raise SqlError(3701, "Cannot drop the database '%s', because it does not exist or you do not "
                                   "have permission." % name)
                del DATABASES[fold(name)]
            out.done(CMD_OTHER, 0)
        else:
            drop(ctx, s, out)
    elif isinstance(s, sp.CreateDatabase):
        if fold(s.name) in DATABASES:
            raise SqlError(1801, "Database '%s' already exists. Choose a different database name." % s.name)
        add_database(s.name)
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.CreateModule):
        create_module(ctx, s, out)
    elif isinstance(s, sp.Transaction):
        transaction(ctx, s, out)
    elif isinstance(s, sp.SetOption):
        if s.option == "XACT_ABORT":
            ctx.xact_abort = s.value == "ON"
        elif s.option == "NOCOUNT":
            ctx.nocount = s.value == "ON"
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.SetVar):
        if fold(s.name) not in variables:
            raise SqlError(137, 'Must declare the scalar variable "%s".' % s.name)
        scope = Scope(ctx, variables)
        t = variables[fold(s.name)][0]
        variables[fold(s.name)] = (t, convert(infer(s.expr, scope)[0], value(s.expr, scope, []), t))
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.Declare):
        scope = Scope(ctx, variables)
        for name, t, e in s.variables:
            v = None
            if e is not None:
                v = convert(infer(e, scope)[0], value(e, scope, []), t)
            variables[fold(name)] = (t, v)
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.If):
        if truth(s.cond, Scope(ctx, variables), []):
            return _run(ctx, s.then, variables, out)
        if s.otherwise is not None:
            return _run(ctx, s.otherwise, variables, out)
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.Exec):
        scope = Scope(ctx, variables)
        args = [value(a, scope, []) for a in s.args]
        if s.proc is None:  # dynamic SQL: its own variables, its errors are the statement's
            text = convert(infer(s.args[0], scope)[0], args[0], NVARCHAR_MAX, implicit=False)
            inner = {}
            for stmt in sp.parse_batch(text or ""):
                if not _run(ctx, stmt, inner, out):
                    return False
        elif fold(s.proc[-1]) == "sp_rename":
            sp_rename(ctx, [None if a is None else str(a) for a in args], out)
        else:
            raise SqlError(2812, "Could not find stored procedure '%s'." % ".".join(s.proc))
    elif isinstance(s, sp.Use):
        old = ctx.db().name
        new = ctx.db(s.name).name
        ctx.database = new
        out.database_changed(new, old)
        out.info(5701, "Changed database context to '%s'." % new)
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.Print):
        scope = Scope(ctx, variables)
        v = value(s.expr, scope, [])
        out.info(0, "" if v is None else convert(infer(s.expr, scope)[0], v, NVARCHAR_MAX, implicit=False))
        out.done(CMD_OTHER, 0)
    else:
        raise SqlError(102, "Incorrect syntax near '%s'." % s.text[:20])
    return True


class Cancelled(Exception):
    """The client's attention arrived while a statement answered."""


def run_batch(ctx, text, out, variables=None):
    """Runs every statement of a batch. An error that aborts the batch ends
    it; with XACT_ABORT ON any error also rolls back the transaction.
    Answers False when the batch stopped early (an error or a cancel)."""
    variables = {} if variables is None else variables
    try:
        statements = sp.parse_batch(text)
    except SqlError as e:
        out.error(e)
        return False
    for s in statements:
        try:
            if not run_statement(ctx, s, variables, out):
                return False
        except Cancelled:
            return False
        except Exception as e:  # noqa: BLE001 - a fault of this server is answered, not a dropped connection
            if isinstance(e, Errors):
                errors = e.errors
            elif isinstance(e, SqlError):
                errors = [e]
            else:
                traceback.print_exc()
                errors = [SqlError(50000, "tds test server: internal error: %r" % e)]
            for err in errors:
                out.error(err)
            if ctx.xact_abort and ctx.tx:
                out.transaction_changed(10, ctx.tx.descriptor)
                rollback(ctx)
                return False
            if any(err.batch_abort for err in errors):
                return False
    return True


def end_session(ctx):
    """A closed session's transaction is rolled back."""
    with LOCK:
        rollback(ctx)


def value_of(t, v):
    """A fixture's Python value as a value of type t."""
    return from_python(t, v)
