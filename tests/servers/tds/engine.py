"""The statements of the TDS test server (sqlparse.py gives their shapes):
SELECT, the row changes, transactions, and the batches they come in. The
tables live in store.py, expressions in expressions.py, definitions in
ddl.py. A WAITFOR runs outside the lock that serialises statements.
"""
import traceback

import ddl
import sqlparse as sp
from expressions import Scope, infer, value, truth
from queries import run_select
from sqltypes import SqlError, SqlType, convert
from store import LOCK, DATABASES, INT, NVARCHAR_MAX, Transaction, add_database, check_key, fold
from tdswire import CMD_SELECT, CMD_INSERT, CMD_UPDATE, CMD_DELETE, CMD_OTHER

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
    if s.rows == "default":  # every column takes its default
        targets, rows = [], [[]]
    else:
        rows = s.rows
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
        ddl.create_table(ctx, s, variables, out)
    elif isinstance(s, sp.AlterTable):
        ddl.alter_table(ctx, s, variables, out)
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
            ddl.drop(ctx, s, out)
    elif isinstance(s, sp.CreateDatabase):
        if fold(s.name) in DATABASES:
            raise SqlError(1801, "Database '%s' already exists. Choose a different database name." % s.name)
        add_database(s.name)
        out.done(CMD_OTHER, 0)
    elif isinstance(s, sp.CreateModule):
        ddl.create_module(ctx, s, out)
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
            ddl.sp_rename(ctx, [None if a is None else str(a) for a in args], out)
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
            if isinstance(e, ddl.Errors):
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
