"""The catalog reads of the SQL Server driver (src/db/sqlserver/catalog_sql.*),
answered from the tables the engine keeps.

Each read is known by its whole text (white space folded), with the names it
asks about taken out of its N'…' literals; `answer` gives its result sets,
or None for a text that is no catalog read. The columns carry the types and
nullability SQL Server's catalog views give them.
"""
import re

import queries
import sqlparse
from sqltypes import SqlError, SqlType, from_python
from store import Table, Module, SYSNAME, INT, NVARCHAR_MAX, default_definition
from tdswire import Col

BIT = SqlType("bit")

TABLE_LIST = ("SELECT TABLE_NAME as Name, TABLE_SCHEMA as [Schema], TABLE_TYPE as Type FROM "
              "INFORMATION_SCHEMA.TABLES ORDER BY TABLE_NAME")
ROUTINE_LIST = ("SELECT ROUTINE_NAME as Name, ROUTINE_TYPE as Type, DATA_TYPE as [Return Type], ROUTINE_SCHEMA as "
                "[Schema], CREATED as Created, LAST_ALTERED as Modified FROM INFORMATION_SCHEMA.ROUTINES ORDER BY "
                "ROUTINE_NAME")
OBJ_TABLES = ("SELECT TABLE_CATALOG as catalog, TABLE_SCHEMA as [schema], TABLE_NAME as name, CASE WHEN TABLE_TYPE = "
              "'BASE TABLE' THEN 'table' ELSE 'view' END as object_type, (SELECT TOP 1 CAST(value AS NVARCHAR(MAX)) "
              "FROM sys.extended_properties WHERE major_id = OBJECT_ID(QUOTENAME(TABLE_SCHEMA) + '.' + "
              "QUOTENAME(TABLE_NAME)) AND minor_id = 0 AND name = 'MS_Description') as description FROM "
              "INFORMATION_SCHEMA.TABLES")
OBJ_ROUTINES = ("SELECT ROUTINE_CATALOG as catalog, ROUTINE_SCHEMA as [schema], ROUTINE_NAME as name, "
                "LOWER(ROUTINE_TYPE) as object_type, (SELECT TOP 1 CAST(value AS NVARCHAR(MAX)) FROM "
                "sys.extended_properties WHERE major_id = OBJECT_ID(QUOTENAME(ROUTINE_SCHEMA) + '.' + "
                "QUOTENAME(ROUTINE_NAME)) AND minor_id = 0 AND name = 'MS_Description') as description FROM "
                "INFORMATION_SCHEMA.ROUTINES")
OBJ_COLUMNS = ("SELECT TABLE_SCHEMA as table_schema, TABLE_NAME as table_name, COLUMN_NAME as column_name, DATA_TYPE "
               "as data_type FROM INFORMATION_SCHEMA.COLUMNS ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION")
PK_QUERY = ("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE OBJECTPROPERTY(OBJECT_ID("
            "QUOTENAME(CONSTRAINT_SCHEMA) + '.' + QUOTENAME(CONSTRAINT_NAME)), 'IsPrimaryKey') = 1 AND TABLE_NAME = "
            "@p1 AND TABLE_SCHEMA = @p2")
COLUMN_NAMES_QUERY = ("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = @p1 AND TABLE_SCHEMA = "
                      "@p2 ORDER BY ORDINAL_POSITION")
DEF_COLUMNS = ("SELECT c.name AS column_name, t.name AS data_type, c.is_nullable, c.is_identity, CASE WHEN "
               "c.max_length = -1 THEN -1 WHEN t.name IN ('nvarchar','nchar') THEN c.max_length / 2 ELSE "
               "c.max_length END AS char_length, CAST(c.precision AS INT) AS precision, CAST(c.scale AS INT) AS "
               "scale, dc.definition AS default_value FROM sys.columns c JOIN sys.types t ON c.user_type_id = "
               "t.user_type_id LEFT JOIN sys.default_constraints dc ON c.default_object_id = dc.object_id WHERE "
               "c.object_id = OBJECT_ID(N'%s') ORDER BY c.column_id")
DEF_KEYS = ("SELECT c.name FROM sys.key_constraints k JOIN sys.index_columns ic ON k.parent_object_id = "
            "ic.object_id AND k.unique_index_id = ic.index_id JOIN sys.columns c ON ic.object_id = c.object_id AND "
            "ic.column_id = c.column_id WHERE k.type = 'PK' AND k.parent_object_id = OBJECT_ID(N'%s')")
MODULE_SOURCE = "SELECT OBJECT_DEFINITION(OBJECT_ID(N'%s')) as Definition"

LIT = r"((?:[^']|'')*)"
PARAMS = re.compile(r"DECLARE @p1 NVARCHAR\(4000\) = N'" + LIT + r"', @p2 NVARCHAR\(4000\) = N'" + LIT + r"'; (.*)",
                    re.S)


def key(sql):
    return " ".join(sql.split())


def _pattern(template):
    return re.compile(re.escape(template).replace(re.escape("%s"), LIT) + ";?")


DEF_COLUMNS_RE, DEF_KEYS_RE, MODULE_SOURCE_RE = _pattern(DEF_COLUMNS), _pattern(DEF_KEYS), _pattern(MODULE_SOURCE)
VARCHAR = SqlType("varchar", 10)


def _unquote(text):
    return text.replace("''", "'")


def _sorted_objects(ctx, kinds):
    db = ctx.db()
    objs = [o for _, o in ctx.objects(db).items() if o.kind in kinds]
    return db, sorted(objs, key=lambda o: (o.schema.casefold(), o.name.casefold()))


def view_columns(ctx, db, module):
    old = ctx.database
    ctx.database = db.name
    try:
        cols, _ = queries.run_select(queries.view_select(module), ctx, {})
    finally:
        ctx.database = old
    return cols


def _lookup(ctx, qualified):
    """The object an OBJECT_ID(N'…') argument names, or None."""
    try:
        return ctx.get(*ctx.resolve(sqlparse.Parser(qualified).multipart()))
    except SqlError:
        return None


def sizes(t):
    """(max_length, precision, scale) of a column type, as sys.columns has them."""
    n = t.name
    fixed = {"tinyint": (1, 3, 0), "smallint": (2, 5, 0), "int": (4, 10, 0), "bigint": (8, 19, 0), "bit": (1, 1, 0),
             "real": (4, 24, 0), "float": (8, 53, 0), "money": (8, 19, 4), "smallmoney": (4, 10, 4),
             "datetime": (8, 23, 3), "smalldatetime": (4, 16, 0), "date": (3, 10, 0), "uniqueidentifier": (16, 0, 0),
             "xml": (-1, 0, 0), "sql_variant": (8016, 0, 0)}
    if n in fixed:
        return fixed[n]
    if n in ("decimal", "numeric"):
        from sqltypes import decimal_size
        return decimal_size(t.precision), t.precision, t.scale
    if n in ("time", "datetime2", "datetimeoffset"):
        extra = t.scale + 1 if t.scale else 0
        length = {0: 3, 1: 3, 2: 3, 3: 4, 4: 4, 5: 5, 6: 5, 7: 5}[t.scale] + {"time": 0, "datetime2": 3,
                                                                             "datetimeoffset": 5}[n]
        return length, {"time": 8, "datetime2": 19, "datetimeoffset": 26}[n] + extra, t.scale
    if t.length == -1:
        return -1, 0, 0
    return t.length * (2 if n in ("nchar", "nvarchar") else 1), 0, 0


def answer(ctx, text):
    """The result sets of a catalog read: a list of (columns, rows), or None."""
    k = key(text).rstrip(";").strip()
    if k == TABLE_LIST:
        _, objs = _sorted_objects(ctx, ("TABLE", "VIEW"))
        objs.sort(key=lambda o: o.name.casefold())
        cols = [Col("Name", SYSNAME, False), Col("Schema", SYSNAME, True), Col("Type", VARCHAR, True)]
        return [(cols, [[o.name, o.schema, "BASE TABLE" if o.kind == "TABLE" else "VIEW"] for o in objs])]
    if k == ROUTINE_LIST:
        _, objs = _sorted_objects(ctx, ("PROCEDURE", "FUNCTION"))
        objs.sort(key=lambda o: o.name.casefold())
        dt = SqlType("datetime")
        cols = [Col("Name", SYSNAME, False), Col("Type", SqlType("nvarchar", 20), True),
                Col("Return Type", SYSNAME, True), Col("Schema", SYSNAME, True), Col("Created", dt, False),
                Col("Modified", dt, False)]
        rows = [[o.name, o.kind, None, o.schema, from_python(dt, o.created.isoformat(sep=" ")),
                 from_python(dt, o.modified.isoformat(sep=" "))] for o in objs]
        return [(cols, rows)]
    if k == OBJ_TABLES:
        db, objs = _sorted_objects(ctx, ("TABLE", "VIEW"))
        cols = [Col("catalog", SYSNAME, True), Col("schema", SYSNAME, True), Col("name", SYSNAME, False),
                Col("object_type", SqlType("varchar", 5), False), Col("description", NVARCHAR_MAX, True)]
        return [(cols, [[db.name, o.schema, o.name, "table" if o.kind == "TABLE" else "view", None] for o in objs])]
    if k == OBJ_ROUTINES:
        db, objs = _sorted_objects(ctx, ("PROCEDURE", "FUNCTION"))
        cols = [Col("catalog", SYSNAME, True), Col("schema", SYSNAME, True), Col("name", SYSNAME, False),
                Col("object_type", SqlType("nvarchar", 20), True), Col("description", NVARCHAR_MAX, True)]
        return [(cols, [[db.name, o.schema, o.name, o.kind.lower(), None] for o in objs])]
    if k == OBJ_COLUMNS:
        db, objs = _sorted_objects(ctx, ("TABLE", "VIEW"))
        cols = [Col("table_schema", SYSNAME, True), Col("table_name", SYSNAME, False),
                Col("column_name", SYSNAME, True), Col("data_type", SYSNAME, True)]
        rows = []
        for o in objs:
            for c in (o.columns if isinstance(o, Table) else view_columns(ctx, db, o)):
                rows.append([o.schema, o.name, c.name, c.type.name])
        return [(cols, rows)]
    m = PARAMS.fullmatch(k)
    if m:
        table, schema, query = _unquote(m.group(1)), _unquote(m.group(2)), m.group(3).rstrip(";").strip()
        if query not in (PK_QUERY, COLUMN_NAMES_QUERY):
            return None
        obj = ctx.get(ctx.db(), schema, table)
        names = []
        if isinstance(obj, Table):
            names = obj.key[1] if query == PK_QUERY and obj.key else [] if query == PK_QUERY else \
                [c.name for c in obj.columns]
        elif isinstance(obj, Module) and obj.kind == "VIEW" and query == COLUMN_NAMES_QUERY:
            names = [c.name for c in view_columns(ctx, ctx.db(), obj)]
        return [([Col("COLUMN_NAME", SYSNAME, True)], [[n] for n in names])]
    m = DEF_COLUMNS_RE.fullmatch(k)
    if m:
        obj = _lookup(ctx, _unquote(m.group(1)))
        cols = [Col("column_name", SYSNAME, True), Col("data_type", SYSNAME, False), Col("is_nullable", BIT, True),
                Col("is_identity", BIT, True), Col("char_length", INT, True), Col("precision", INT, True),
                Col("scale", INT, True), Col("default_value", NVARCHAR_MAX, True)]
        rows = []
        if isinstance(obj, Table):
            for c in sorted(obj.columns, key=lambda c: c.cid):
                length, precision, scale = sizes(c.type)
                if c.type.name in ("nchar", "nvarchar") and length != -1:
                    length //= 2
                rows.append([c.name, c.type.name, int(c.nullable), int(c.identity is not None), length, precision,
                             scale, default_definition(c.default[1]) if c.default else None])
        return [(cols, rows)]
    m = DEF_KEYS_RE.fullmatch(k)
    if m:
        obj = _lookup(ctx, _unquote(m.group(1)))
        names = obj.key[1] if isinstance(obj, Table) and obj.key else []
        return [([Col("name", SYSNAME, False)], [[n] for n in names])]
    m = MODULE_SOURCE_RE.fullmatch(k)
    if m:
        obj = _lookup(ctx, _unquote(m.group(1)))
        return [([Col("Definition", NVARCHAR_MAX, True)], [[obj.source if isinstance(obj, Module) else None]])]
    return None
