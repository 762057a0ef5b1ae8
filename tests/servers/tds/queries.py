"""SELECT in the TDS test server: the rows a FROM clause names (a table, a
view, or the two sys views the driver's DDL scripts read), WHERE, the
select list with aggregates, ORDER BY (by expression, alias or position,
NULLs first), OFFSET/FETCH and TOP.
"""
import sqlparse as sp
import expressions as ex
from sqltypes import SqlError, SqlType, sort_key
from store import Table, Module, fold, INT, SYSNAME, NVARCHAR_MAX, default_definition
from tdswire import Col

SYS_TABLES = {
    "key_constraints": [Col("name", SYSNAME, False), Col("object_id", INT, False),
                        Col("parent_object_id", INT, False), Col("type", SqlType("char", 2), True),
                        Col("unique_index_id", INT, True)],
    "default_constraints": [Col("name", SYSNAME, False), Col("object_id", INT, False),
                            Col("parent_object_id", INT, False), Col("parent_column_id", INT, False),
                            Col("definition", NVARCHAR_MAX, True)],
}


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
    scope = ex.Scope(ctx, variables, cols)
    if s.where is not None:
        rows = [r for r in rows if ex.truth(s.where, scope, r)]
    out_cols, makers = [], []
    for e, alias in s.items:
        if e[0] == "star":
            if s.table is None:
                raise SqlError(263, "Must specify table to select from.")
            for i, c in enumerate(cols):
                out_cols.append(Col(c.name, c.type, c.nullable, c.identity))
                makers.append(("col", i))
            continue
        t, nullable = ex.infer(e, scope)
        name = alias if alias is not None else (e[1][-1] if e[0] == "col" else "")
        out_cols.append(Col(name, t, nullable, e[0] == "col" and scope.column(e[1])[1].identity))
        makers.append(("expr", e))
    grouped = any(m[0] == "expr" and ex.is_aggregate(m[1]) for m in makers)
    if grouped:
        out = [[ex.aggregate(m[1], scope, rows) if m[0] == "expr" else None for m in makers]]
        return out_cols, out
    ordered = [(r, [r[m[1]] if m[0] == "col" else ex.value(m[1], scope, r) for m in makers]) for r in rows]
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
                t, _ = ex.infer(e, scope)
                keys.append((lambda rr, o, e=e: ex.value(e, scope, rr), t, desc))
        for get, t, desc in reversed(keys):
            ordered.sort(key=lambda p: null_first(get(p[0], p[1]), t), reverse=desc)
    result = [o for _, o in ordered]
    if s.offset is not None:
        off = ex.value(s.offset, scope, [])
        result = result[off:]
        if s.fetch is not None:
            result = result[:ex.value(s.fetch, scope, [])]
    if s.top is not None:
        result = result[:int(ex.value(s.top, scope, []))]
    return out_cols, result


def null_first(v, t):
    return (0, 0) if v is None else (1, sort_key(t, v))


# -- changing rows -----------------------------------------------------------------------
