"""Table and module definitions of the TDS test server: CREATE, ALTER and
DROP TABLE, sp_rename, and views, procedures and functions. A change SQL
Server refuses (a dropped column a constraint depends on, a NOT NULL column
added to rows without a default, a key on a nullable column) is refused with
SQL Server's error.
"""
from datetime import datetime

import queries
import sqlparse as sp
from expressions import Scope, infer, value
from sqltypes import SqlError, SqlType, convert, INT_RANGE
from store import Column, Table, Module, fold, key_name, default_name, check_key
from tdswire import CMD_OTHER

def new_column(table, d, scope):
    nullable = d.nullable if d.nullable is not None else not (d.primary_key or d.identity)
    if d.identity is not None and d.type.name not in INT_RANGE and d.type.name not in ("decimal", "numeric"):
        raise SqlError(2749, "Identity column '%s' must be of data type int, bigint, smallint, tinyint, or decimal "
                       "or numeric with a scale of 0, and constrained to be nonnullable." % d.name)
    cid = max([c.cid for c in table.columns], default=0) + 1
    col = Column(d.name, d.type, nullable, d.identity, d.default, None, cid)
    if d.default:
        infer(d.default[0], scope)
        col.default_name = d.default_name or default_name(table, col)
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
        c.default_name = a[4] or default_name(table, c)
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
            queries.run_select(queries.view_select(module), ctx, {})
        finally:
            ctx.database = old
    ctx.put(db, schema, name, module)
    out.done(CMD_OTHER, 0)


# -- transactions ----------------------------------------------------------------------------
