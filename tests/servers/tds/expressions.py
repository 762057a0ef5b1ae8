"""Expressions of the statements the TDS test server runs: their types
(`infer`), their values (`value`), conditions (`truth`, three-valued as in
SQL), the built-in functions the driver and the tests use, and aggregates.
Expressions are the tuples sqlparse.py builds.
"""
import re
import uuid
from datetime import datetime
from decimal import Decimal

import sqlparse as sp
import queries
from sqltypes import SqlError, SqlType, convert, sort_key, higher, raw_bytes, CHAR_TYPES
from store import DATABASES, Table, fold, INT, SYSNAME, NVARCHAR_MAX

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


SMALLINT = SqlType("smallint")
EXACT = SqlType("numeric", precision=38, scale=0)
# The type of each built-in function without an argument type of its own,
# and whether it may answer NULL.
FUNC_TYPES = {
    "DB_NAME": (SYSNAME, True), "DB_ID": (SMALLINT, True), "NCHAR": (SqlType("nchar", 1), True),
    "XACT_STATE": (SMALLINT, False), "LEN": (INT, True), "DATALENGTH": (INT, True), "OBJECT_ID": (INT, True),
    "COLUMNPROPERTY": (INT, True), "QUOTENAME": (SqlType("nvarchar", 258), True), "SCOPE_IDENTITY": (EXACT, True),
    "NEWID": (SqlType("uniqueidentifier"), False), "GETDATE": (SqlType("datetime"), False),
    "SYSDATETIME": (SqlType("datetime2", scale=7), False),
    "SYSDATETIMEOFFSET": (SqlType("datetimeoffset", scale=7), False), "COUNT": (INT, False),
    "COUNT_BIG": (SqlType("bigint"), False), "@@TRANCOUNT": (INT, False), "@@ROWCOUNT": (INT, False),
    "@@SPID": (SMALLINT, False), "@@IDENTITY": (EXACT, True),
}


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
        cols, _ = queries.run_select(e[1], scope.ctx, scope.variables)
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
        results = [compare(e[1], item, scope, row) for item in e[2]]
        found = True if 0 in results else None if None in results else False
        return (None if found is None else not found) if e[3] else found
    raise SqlError(4145, "An expression of non-boolean type specified in a context where a condition is expected.")


def compare(a, b, scope, row):
    (ta, _), (tb, _) = infer(a, scope), infer(b, scope)
    va, vb = value(a, scope, row), value(b, scope, row)
    if va is None or vb is None:
        return None
    t = higher(ta, tb)
    if t.name in CHAR_TYPES:
        t = SqlType(t.name, -1)
    if t.name in ("decimal", "numeric") and ta.name in ("decimal", "numeric") and tb.name in ("decimal", "numeric"):
        # At the larger scale, as SQL Server compares them: 1.23 = 1.234 is
        # false, not the literal rounded to the column's scale.
        s = max(ta.scale, tb.scale)
        t = SqlType("numeric", precision=min(max(ta.precision - ta.scale, tb.precision - tb.scale) + s, 38), scale=s)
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
        _, rows = queries.run_select(e[1], scope.ctx, scope.variables)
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
