"""The table of statements tds_server.py answers, and their result sets.

Keys are statements with white space runs folded to one blank. A value is
a list of items: rs(columns, rows), count(n), info(number, text),
error(number, text), or STOP (the statement runs until it is cancelled).
Columns are (name, type text) and may hold NULL; a row's values are Python
values read as their column's type (texts as an INSERT would read them).
"""
import re
import struct
from datetime import date
from decimal import Decimal

import catalog
from sqltypes import SqlType
from tdswire import Col

DATABASES = {"master", "tarnwick_test", "other_db", "we]ird"}
DEFAULT_DATABASE = "tarnwick_test"


def rs(cols, rows):
    return ("rs", cols, rows)


def count(n):
    return ("count", n)


def info(number, text):
    return ("info", number, text)


def error(number, text):
    return ("error", number, text)


STOP = ("stop",)


def key(sql):
    return " ".join(sql.split())


TYPE_COLUMNS = [
    ("c_tinyint", "tinyint"), ("c_smallint", "smallint"), ("c_int", "int"), ("c_bigint", "bigint"),
    ("c_bit", "bit"), ("c_real", "real"), ("c_float", "float"), ("c_money", "money"),
    ("c_smallmoney", "smallmoney"), ("c_decimal", "decimal(10,2)"), ("c_numeric", "numeric(12,4)"),
    ("c_guid", "uniqueidentifier"), ("c_binary", "binary(3)"), ("c_varbinary", "varbinary"),
    ("c_char", "char(4)"), ("c_varchar", "varchar"), ("c_nchar", "nchar(3)"), ("c_nvarchar", "nvarchar"),
    ("c_nvarchar_max", "nvarchar(max)"), ("c_date", "date"), ("c_time", "time(7)"),
    ("c_datetime", "datetime"), ("c_smalldatetime", "smalldatetime"), ("c_datetime2", "datetime2(7)"),
    ("c_datetime2_3", "datetime2(3)"), ("c_dto", "datetimeoffset(7)"), ("c_xml", "xml"),
]
TYPE_ROW = [
    200, -12345, -2147483648, 9007199254740993, True, 1.5, 2.25, "12.34", "-5.5", "12345678.90", "-3.1416",
    "6F9619FF-8B86-D011-B42D-00C04FC964FF", b"\x00\xab\xff", b"\x01\x02", "ab", "caf\u00e9", "x\u00e9y",
    "\u65e5\u672c\u8a9e \u2603", "long " * 3, "2024-01-15", "10:30:00.1234567", "2024-01-15 10:30:00.123",
    "2024-01-15 10:30:00", "2024-01-15 10:30:00.1234567", "2024-01-15 10:30:00.500",
    "2024-01-15 10:30:00.1234567 +01:30", "<a b=\"1\">x</a>",
]

WIDE = [Col("c1", SqlType("int"), False), Col("c2", SqlType("bigint")), Col("c3", SqlType("nvarchar", 100)),
        Col("c4", SqlType("float")), Col("c5", SqlType("bit")), Col("c6", SqlType("decimal", precision=12, scale=2)),
        Col("c7", SqlType("datetime2", scale=3)), Col("c8", SqlType("nvarchar", 100)), Col("c9", SqlType("int")),
        Col("c10", SqlType("varchar", 100))]


_DAY0 = date(1, 1, 1)


def wide_tokens(n):
    """The ROW/NBCROW tokens of tw_wide's first n rows, as row_encoder(WIDE)
    would write them from wide_rows (checked by a test), but fast enough
    to stream a million rows."""
    pack, q8, q4 = struct.pack, struct.Struct("<q").pack, struct.Struct("<i").pack
    for i in range(1, n + 1):
        c3 = ("name %d" % i).encode("utf-16-le")
        c8 = ("note number %d" % i).encode("utf-16-le")
        c10 = ("ascii %d" % i).encode("ascii")
        m = i % 60
        units = ((10 * 60 + m) * 60 + m) * 1000 + i % 1000  # milliseconds: datetime2(3)
        days = (date(2024, 1, i % 28 + 1) - _DAY0).days
        cents = i * 100 + i % 100
        head = pack("<iB8sH", i, 8, q8(i * 1000003), len(c3))
        middle = pack("<Bd BB B B8s B4s3s H", 8, i / 7.0, 1, 1 - i % 2, 9, 1, cents.to_bytes(8, "little"), 7,
                      units.to_bytes(4, "little"), days.to_bytes(3, "little"), len(c8))
        if i % 10:
            yield b"\xd1" + head + c3 + middle + c8 + b"\x04" + q4(i % 97) + pack("<H", len(c10)) + c10
        else:
            yield b"\xd2\x00\x01" + head + c3 + middle + c8 + pack("<H", len(c10)) + c10


def wide_rows(n):
    """The rows of tw_wide, in the values its column types hold."""
    for i in range(1, n + 1):
        units = ((10 * 60 + i % 60) * 60 + i % 60) * 10 ** 7 + (i % 1000) * 10 ** 4
        yield [i, i * 1000003, "name %d" % i, i / 7.0, 1 - i % 2, Decimal("%d.%02d" % (i, i % 100)),
               (date(2024, 1, i % 28 + 1), units), "note number %d" % i, None if i % 10 == 0 else i % 97,
               "ascii %d" % i]


def declare_params(p1, p2):
    return "DECLARE @p1 NVARCHAR(4000) = N'%s', @p2 NVARCHAR(4000) = N'%s'; " % (
        p1.replace("'", "''"), p2.replace("'", "''"))


PK_QUERY, COLUMN_NAMES_QUERY = catalog.PK_QUERY, catalog.COLUMN_NAMES_QUERY
DEF_COLUMNS, DEF_KEYS = catalog.DEF_COLUMNS, catalog.DEF_KEYS

DEF_COLS = [("column_name", "nvarchar"), ("data_type", "nvarchar"), ("is_nullable", "bit"), ("is_identity", "bit"),
            ("char_length", "int"), ("precision", "int"), ("scale", "int"), ("default_value", "nvarchar(max)")]

ITEMS_DEF = [
    ["id", "int", False, True, 4, 10, 0, None],
    ["name", "nvarchar", True, False, 50, 0, 0, "(N'x')"],
    ["body", "varchar", True, False, -1, 0, 0, None],
    ["price", "decimal", False, False, 9, 10, 2, "((0))"],
    ["whole", "numeric", True, False, 9, 10, 0, None],
    ["code", "char", False, False, 10, 0, 0, None],
    ["at", "datetime2", True, False, 8, 27, 7, None],
    ["flag", "bit", True, False, 1, 1, 0, None],
]

TABLE_LIST, ROUTINE_LIST = catalog.TABLE_LIST, catalog.ROUTINE_LIST
OBJ_TABLES, OBJ_ROUTINES, OBJ_COLUMNS = catalog.OBJ_TABLES, catalog.OBJ_ROUTINES, catalog.OBJ_COLUMNS
TXT = "nvarchar"

SCRIPT = {
    "SELECT * FROM tw_types": [rs(TYPE_COLUMNS, [TYPE_ROW, [None] * len(TYPE_COLUMNS)])],
    "SELECT * FROM items": [rs([("id", "int"), ("name", TXT)], [[1, "one"], [2, "two"]])],
    "SELECT * FROM [sales].[items]": [rs([("id", "int")], [[7]])],
    "SELECT * FROM missing_table": [error(208, "Invalid object name 'missing_table'.")],
    "SELECT * FROM empty_items": [rs([("id", "int"), ("name", TXT)], [])],
    "PRINT N'hello'": [info(0, "hello")],
    "UPDATE items SET name = N'z'": [count(2)],
    "DELETE FROM items WHERE id > 0": [count(3)],
    "UPDATE empty_items SET name = N'z'": [count(0)],
    "SELECT id FROM items WHERE id = 1 AND fails_later = 1": [rs([("id", "int")], [[1]]),
                                                              error(8134, "Divide by zero error encountered.")],
    "SELECT tw_slow_rows": [rs([("v", "int")], [[1], [2]]), STOP],
    declare_params("items", "dbo") + PK_QUERY: [rs([("COLUMN_NAME", TXT)], [["id"]])],
    declare_params("items", "sales") + PK_QUERY: [rs([("COLUMN_NAME", TXT)], [["id"], ["region"]])],
    declare_params("empty_items", "dbo") + PK_QUERY: [rs([("COLUMN_NAME", TXT)], [["id"]])],
    declare_params("empty_items", "dbo") + COLUMN_NAMES_QUERY: [rs([("COLUMN_NAME", TXT)], [["id"], ["name"]])],
    TABLE_LIST: [rs([("Name", TXT), ("Schema", TXT), ("Type", "varchar")],
                    [["items", "dbo", "BASE TABLE"], ["v_items", "dbo", "VIEW"]])],
    ROUTINE_LIST: [rs([("Name", TXT), ("Type", TXT), ("Return Type", TXT), ("Schema", TXT), ("Created", "datetime"),
                       ("Modified", "datetime")],
                      [["p_items", "PROCEDURE", None, "dbo", "2024-01-15 10:30:00", "2024-01-16 11:00:00"]])],
    OBJ_TABLES: [rs([("catalog", TXT), ("schema", TXT), ("name", TXT), ("object_type", "varchar"),
                     ("description", "nvarchar(max)")],
                    [["tarnwick_test", "dbo", "items", "table", "The items"],
                     ["tarnwick_test", "dbo", "v_items", "view", ""],
                     ["tarnwick_test", "sales", "items", "table", None],
                     ["tarnwick_test", "dbo", "no_columns", "table", None]])],
    OBJ_ROUTINES: [rs([("catalog", TXT), ("schema", TXT), ("name", TXT), ("object_type", TXT),
                       ("description", "nvarchar(max)")],
                      [["tarnwick_test", "dbo", "p_items", "procedure", None],
                       ["tarnwick_test", "dbo", "f_total", "function", "Sum"]])],
    OBJ_COLUMNS: [rs([("table_schema", TXT), ("table_name", TXT), ("column_name", TXT), ("data_type", TXT)],
                     [["dbo", "items", "id", "int"], ["dbo", "items", "name", "nvarchar"],
                      ["dbo", "orphan", "x", "int"], ["dbo", "v_items", "id", "int"],
                      ["sales", "items", "id", "int"]])],
    DEF_COLUMNS % "[dbo].[items]": [rs(DEF_COLS, ITEMS_DEF)],
    DEF_KEYS % "[dbo].[items]": [rs([("name", TXT)], [["id"], ["code"]])],
    DEF_COLUMNS % "[dbo].[it''s]]]": [rs(DEF_COLS, [["a", "int", True, False, 4, 10, 0, None]])],
    DEF_KEYS % "[dbo].[it''s]]]": [rs([("name", TXT)], [])],
    "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[p_items]')) as Definition":
        [rs([("Definition", "nvarchar(max)")], [["CREATE PROCEDURE p_items AS\nSELECT * FROM items\n"]])],
    "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[nope]')) as Definition": [rs([("Definition", "nvarchar(max)")],
                                                                             [[None]])],
    "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[sales].[v.x]]]')) as Definition":
        [rs([("Definition", "nvarchar(max)")], [["CREATE VIEW [sales].[v.x]]] AS SELECT 1 AS one"]])],
}

# Statements that change the schema or run a transaction are accepted
# without effect; one that names tw_fail fails.
ACCEPTED = re.compile(r"(CREATE TABLE|ALTER TABLE|EXEC sp_rename|DECLARE @pk_|DECLARE @df|CREATE OR ALTER|"
                      r"BEGIN TRANSACTION|COMMIT TRANSACTION|ROLLBACK TRANSACTION|SET XACT_ABORT ON|"
                      r"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION|IF @@TRANCOUNT > 0 COMMIT TRANSACTION|IF XACT_STATE\(\)|SAVE TRANSACTION|INSERT INTO|UPDATE \[)", re.I)


def lookup(k, database):
    if k in SCRIPT:
        return SCRIPT[k]
    if ACCEPTED.match(k):
        if "tw_fail" in k:
            return [error(50002, "tds test server: scripted failure")]
        if "tw_two_rows" in k:
            return [count(2)]
        if k.upper().startswith(("INSERT", "UPDATE")):
            return [count(1)]
        return [count(0)]
    return None


def split_batch(text):
    """The statements of a batch: the whole text when it is one scripted
    statement, else the pieces between semicolons outside quotes."""
    if key(text) in SCRIPT:
        return [text]
    out, cur, quote = [], "", None
    for ch in text:
        if quote:
            cur += ch
            if ch == quote:
                quote = None
            continue
        if ch in "'[":
            quote = "'" if ch == "'" else "]"
            cur += ch
        elif ch == ";":
            if cur.strip():
                out.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur)
    # DECLARE … ; <query> belongs together.
    merged = []
    for s in out:
        if merged and key(merged[-1]).startswith("DECLARE @p1"):
            merged[-1] = merged[-1] + ";" + s
        else:
            merged.append(s)
    return merged
