"""A parser of the T-SQL statement shapes the tests and the driver send: not
a SQL engine's grammar, only what tds_server.py answers.

`parse_batch(text)` gives the statements of a batch (separated by ";" or
by nothing, as T-SQL allows). Expressions are tuples:
  ("lit", SqlType, value)          ("col", [name parts])       ("var", "@name")
  ("func", "NAME", [args])         ("cast", expr, SqlType, style)
  ("neg", e)  ("not", e)  ("bin", op, a, b)  ("isnull", e, negated)
  ("in", e, [items], negated)      ("case", [(cond, value)], else)   ("subq", Select)
A statement is one of the small classes below. A shape the parser does not
know raises SqlError 102 ("Incorrect syntax near …"), as SQL Server would.
"""
import re
from decimal import Decimal

from sqltypes import SqlError, SqlType, declared

_TOKEN = re.compile(r"""
    (?P<ws>\s+|--[^\n]*|/\*.*?\*/)
  | (?P<str>[Nn]?'(?:[^']|'')*')
  | (?P<bin>0[xX][0-9a-fA-F]*)
  | (?P<num>(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)
  | (?P<br>\[(?:[^\]]|\]\])*\])
  | (?P<dq>"(?:[^"]|"")*")
  | (?P<var>@@?[\w#$@]+)
  | (?P<id>[^\W\d][\w#$@]*|\#[\w#$@]+)
  | (?P<op><=|>=|<>|!=|!<|!>|[-+*/%=<>(),.;~&|^])
""", re.S | re.X)

# Words that never continue an expression: a statement ends before them.
RESERVED = {"SELECT", "FROM", "WHERE", "ORDER", "GROUP", "HAVING", "INSERT", "UPDATE", "DELETE", "VALUES", "SET",
            "INTO", "CREATE", "ALTER", "DROP", "BEGIN", "COMMIT", "ROLLBACK", "SAVE", "IF", "ELSE", "EXEC",
            "EXECUTE", "DECLARE", "USE", "PRINT", "WAITFOR", "TRUNCATE", "AS", "ASC", "DESC", "OFFSET", "FETCH",
            "ON", "AND", "OR", "NOT", "IS", "NULL", "IN", "BY", "TOP", "THEN", "WHEN", "END", "CASE", "UNION",
            "WITH", "LIKE", "BETWEEN", "COLLATE", "DEFAULT", "PRIMARY", "CONSTRAINT", "IDENTITY", "ADD", "COLUMN",
            "TRANSACTION", "TRAN", "RETURN", "GO", "ROWS", "ONLY", "NEXT", "FOR"}


class Tok:
    __slots__ = ("kind", "text", "value", "start", "end")

    def __init__(self, kind, text, value, start, end):
        self.kind, self.text, self.value, self.start, self.end = kind, text, value, start, end

    def word(self):
        """The upper-cased keyword, or None for anything but a bare word."""
        return self.text.upper() if self.kind == "id" else None


def tokens(text):
    out, pos = [], 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise SqlError(102, "Incorrect syntax near '%s'." % text[pos:pos + 10])
        kind = m.lastgroup
        s = m.group()
        if kind == "ws":
            pos = m.end()
            continue
        if kind == "str":
            value = s[s.index("'") + 1:-1].replace("''", "'")
        elif kind == "br":
            kind, value = "qid", s[1:-1].replace("]]", "]")
        elif kind == "dq":
            kind, value = "qid", s[1:-1].replace('""', '"')
        elif kind == "bin":
            if len(s) % 2:
                s = "0x0" + s[2:]
            value = bytes.fromhex(s[2:])
        else:
            value = s
        out.append(Tok(kind, s, value, m.start(), m.end()))
        pos = m.end()
    out.append(Tok("eof", "", None, len(text), len(text)))
    return out


# -- statements ---------------------------------------------------------------

class Stmt:
    text = ""  # the statement's own text

    def __repr__(self):
        return "%s(%s)" % (type(self).__name__, ", ".join("%s=%r" % kv for kv in vars(self).items()))


class Select(Stmt):
    def __init__(self):
        self.top = None
        self.items = []  # (expr or ("star",), alias)
        self.table = None  # [parts]
        self.where = None
        self.order = []  # (expr, descending)
        self.offset = None
        self.fetch = None


class Insert(Stmt):
    def __init__(self, table, columns, rows):
        self.table, self.columns, self.rows = table, columns, rows


class Update(Stmt):
    def __init__(self, table, sets, where):
        self.table, self.sets, self.where = table, sets, where


class Delete(Stmt):
    def __init__(self, table, where):
        self.table, self.where = table, where


class Truncate(Stmt):
    def __init__(self, table):
        self.table = table


class ColumnDef:
    def __init__(self, name, type_):
        self.name, self.type = name, type_
        self.nullable = None  # None: not written
        self.identity = None  # (seed, increment)
        self.default = None  # (expr, text)
        self.default_name = None  # the CONSTRAINT name written before DEFAULT
        self.primary_key = False


class CreateTable(Stmt):
    def __init__(self, table, columns, key):
        self.table, self.columns, self.key = table, columns, key  # key: (name or None, [columns])


class CreateDatabase(Stmt):
    def __init__(self, name):
        self.name = name


class Drop(Stmt):
    def __init__(self, kind, names, if_exists):
        self.kind, self.names, self.if_exists = kind, names, if_exists


class AlterTable(Stmt):
    """`action` is ("add", [ColumnDef]), ("add_key", name, [columns]),
    ("add_default", expr, text, column, name or None), ("drop_columns", [names], if_exists),
    ("drop_constraint", name) or ("alter_column", name, SqlType, nullable)."""

    def __init__(self, table, action):
        self.table, self.action = table, action


class CreateModule(Stmt):
    def __init__(self, kind, name, or_alter):
        self.kind, self.name, self.or_alter = kind, name, or_alter


class Exec(Stmt):
    def __init__(self, proc, args):
        self.proc, self.args = proc, args  # args: [expr]; proc None: EXEC(expr) of args[0]


class Transaction(Stmt):
    def __init__(self, verb, name):
        self.verb, self.name = verb, name  # BEGIN, COMMIT, ROLLBACK, SAVE


class SetOption(Stmt):
    def __init__(self, option, value):
        self.option, self.value = option, value


class SetVar(Stmt):
    def __init__(self, name, expr):
        self.name, self.expr = name, expr


class If(Stmt):
    def __init__(self, cond, then, otherwise):
        self.cond, self.then, self.otherwise = cond, then, otherwise


class Declare(Stmt):
    def __init__(self, variables):
        self.variables = variables  # (name, SqlType, expr or None)


class Use(Stmt):
    def __init__(self, name):
        self.name = name


class Waitfor(Stmt):
    def __init__(self, delay):
        self.delay = delay


class Print(Stmt):
    def __init__(self, expr):
        self.expr = expr


# -- the parser ------------------------------------------------------------------

class Parser:
    def __init__(self, text):
        self.text = text
        self.toks = tokens(text)
        self.i = 0

    # token helpers
    def peek(self, k=0):
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    def next(self):
        t = self.toks[self.i]
        self.i = min(self.i + 1, len(self.toks) - 1)
        return t

    def fail(self, tok=None):
        tok = tok or self.peek()
        near = tok.text if tok.kind != "eof" else self.toks[self.i - 1].text if self.i else ""
        raise SqlError(102, "Incorrect syntax near '%s'." % near)

    def at(self, *words):
        return self.peek().word() in words

    def at_op(self, op):
        t = self.peek()
        return t.kind == "op" and t.text == op

    def accept(self, *words):
        if self.at(*words):
            return self.next().word()
        return None

    def accept_op(self, op):
        if self.at_op(op):
            self.next()
            return True
        return False

    def expect(self, *words):
        w = self.accept(*words)
        if w is None:
            self.fail()
        return w

    def expect_op(self, op):
        if not self.accept_op(op):
            self.fail()

    def name(self):
        t = self.next()
        if t.kind == "qid" or (t.kind == "id" and t.word() not in RESERVED):
            return t.value
        self.fail(t)

    def multipart(self):
        """A name of up to four dot-separated parts ("db..t" leaves one empty)."""
        parts = [self.name()]
        while self.at_op("."):
            self.next()
            if self.at_op("."):
                parts.append("")
                continue
            parts.append(self.name())
        return parts

    def number(self):
        neg = self.accept_op("-")
        t = self.next()
        if t.kind != "num":
            self.fail(t)
        return -int(t.text) if neg else int(t.text)

    # batches
    def batch(self):
        out = []
        while True:
            while self.accept_op(";"):
                pass
            if self.peek().kind == "eof":
                return out
            start = self.peek().start
            stmt = self.statement()
            stmt.text = self.text[start:self.toks[self.i - 1].end if self.i else start]
            out.append(stmt)

    def statement(self):
        w = self.peek().word()
        if w == "SELECT":
            return self.select()
        if w == "INSERT":
            return self.insert()
        if w == "UPDATE":
            return self.update()
        if w == "DELETE":
            return self.delete()
        if w == "TRUNCATE":
            self.next()
            self.expect("TABLE")
            return Truncate(self.multipart())
        if w == "CREATE":
            return self.create()
        if w == "DROP":
            return self.drop()
        if w == "ALTER":
            return self.alter()
        if w in ("EXEC", "EXECUTE"):
            return self.exec_()
        if w in ("BEGIN", "COMMIT", "ROLLBACK", "SAVE"):
            return self.transaction()
        if w == "SET":
            return self.set_()
        if w == "IF":
            self.next()
            cond = self.expr()
            then = self.statement()
            otherwise = None
            if self.accept_op(";") and not self.at("ELSE"):
                self.i -= 1
            if self.accept("ELSE"):
                otherwise = self.statement()
            return If(cond, then, otherwise)
        if w == "DECLARE":
            self.next()
            variables = []
            while True:
                t = self.next()
                if t.kind != "var":
                    self.fail(t)
                self.accept("AS")
                typ = self.type_name(1)
                value = self.expr() if self.accept_op("=") else None
                variables.append((t.value, typ, value))
                if not self.accept_op(","):
                    return Declare(variables)
        if w == "USE":
            self.next()
            return Use(self.name())
        if w == "WAITFOR":
            self.next()
            self.expect("DELAY")
            t = self.next()
            if t.kind != "str":
                self.fail(t)
            return Waitfor(t.value)
        if w == "PRINT":
            self.next()
            return Print(self.expr())
        self.fail()

    def select(self):
        self.expect("SELECT")
        s = Select()
        if self.accept("TOP"):
            if self.accept_op("("):
                s.top = self.expr()
                self.expect_op(")")
            else:
                s.top = self.primary()
        while True:
            if self.accept_op("*"):
                s.items.append((("star",), None))
            else:
                e = self.expr()
                alias = None
                if self.accept("AS"):
                    alias = self.alias()
                elif self.peek().kind in ("qid", "str") or (self.peek().kind == "id" and
                                                            self.peek().word() not in RESERVED):
                    alias = self.alias()
                s.items.append((e, alias))
            if not self.accept_op(","):
                break
        if self.accept("FROM"):
            s.table = self.multipart()
            if self.accept("AS") or (self.peek().kind == "id" and self.peek().word() not in RESERVED):
                self.name()
        if self.accept("WHERE"):
            s.where = self.expr()
        if self.accept("ORDER"):
            self.expect("BY")
            while True:
                e = self.expr()
                desc = self.accept("ASC", "DESC") == "DESC"
                s.order.append((e, desc))
                if not self.accept_op(","):
                    break
            if self.accept("OFFSET"):
                s.offset = self.expr()
                self.expect("ROWS", "ROW")
                if self.accept("FETCH"):
                    self.expect("NEXT", "FIRST")
                    s.fetch = self.expr()
                    self.expect("ROWS", "ROW")
                    self.expect("ONLY")
        return s

    def alias(self):
        t = self.next()
        if t.kind in ("qid", "str", "id"):
            return t.value
        self.fail(t)

    def insert(self):
        self.expect("INSERT")
        self.accept("INTO")
        table = self.multipart()
        columns = None
        if self.accept_op("("):
            columns = [self.name()]
            while self.accept_op(","):
                columns.append(self.name())
            self.expect_op(")")
        if self.accept("DEFAULT"):
            self.expect("VALUES")
            return Insert(table, columns, "default")
        self.expect("VALUES")
        rows = []
        while True:
            self.expect_op("(")
            r = [self.expr()]
            while self.accept_op(","):
                r.append(self.expr())
            self.expect_op(")")
            rows.append(r)
            if not self.accept_op(","):
                return Insert(table, columns, rows)

    def update(self):
        self.expect("UPDATE")
        table = self.multipart()
        self.expect("SET")
        sets = []
        while True:
            col = self.multipart()[-1]
            self.expect_op("=")
            sets.append((col, self.expr()))
            if not self.accept_op(","):
                break
        where = self.expr() if self.accept("WHERE") else None
        return Update(table, sets, where)

    def delete(self):
        self.expect("DELETE")
        self.accept("FROM")
        table = self.multipart()
        where = self.expr() if self.accept("WHERE") else None
        return Delete(table, where)

    def type_name(self, default_length):
        t = self.next()
        if t.kind not in ("id", "qid"):
            self.fail(t)
        name = t.value
        if name.lower() == "double" and self.at("PRECISION"):
            self.next()
        if name.lower() in ("national",):
            name = "n" + self.name()
        args = []
        if self.accept_op("("):
            while True:
                a = self.next()
                if a.kind == "num" or a.word() == "MAX":
                    args.append(a.value)
                else:
                    self.fail(a)
                if not self.accept_op(","):
                    break
            self.expect_op(")")
        return declared(name, args, default_length)

    def column_def(self):
        c = ColumnDef(self.name(), self.type_name(1))
        while True:
            if self.accept("NOT"):
                self.expect("NULL")
                c.nullable = False
            elif self.accept("NULL"):
                c.nullable = True
            elif self.accept("IDENTITY"):
                c.identity = (1, 1)
                if self.accept_op("("):
                    seed = self.number()
                    self.expect_op(",")
                    c.identity = (seed, self.number())
                    self.expect_op(")")
            elif self.accept("CONSTRAINT"):
                c.default_name = self.name()
            elif self.accept("DEFAULT"):
                start = self.peek().start
                e = self.expr()
                c.default = (e, self.text[start:self.toks[self.i - 1].end])
            elif self.accept("PRIMARY"):
                self.expect("KEY")
                self.accept("CLUSTERED", "NONCLUSTERED")
                c.primary_key = True
            elif self.accept("COLLATE"):
                self.name()
            else:
                return c

    def key_constraint(self):
        """PRIMARY KEY [CLUSTERED] (columns), after an optional CONSTRAINT name."""
        name = self.name() if self.accept("CONSTRAINT") else None
        self.expect("PRIMARY")
        self.expect("KEY")
        self.accept("CLUSTERED", "NONCLUSTERED")
        self.expect_op("(")
        cols = []
        while True:
            cols.append(self.name())
            self.accept("ASC", "DESC")
            if not self.accept_op(","):
                break
        self.expect_op(")")
        return name, cols

    def create(self):
        start = self.peek().start
        self.expect("CREATE")
        or_alter = False
        if self.accept("OR"):
            self.expect("ALTER")
            or_alter = True
        what = self.expect("TABLE", "DATABASE", "VIEW", "PROCEDURE", "PROC", "FUNCTION", "TRIGGER")
        if what == "DATABASE":
            return CreateDatabase(self.name())
        if what == "TABLE":
            table = self.multipart()
            self.expect_op("(")
            columns, key = [], None
            while True:
                if self.at("CONSTRAINT", "PRIMARY"):
                    key = self.key_constraint()
                else:
                    columns.append(self.column_def())
                if not self.accept_op(","):
                    break
            self.expect_op(")")
            return CreateTable(table, columns, key)
        # A module is the whole batch, comments before it included, as SQL
        # Server keeps its text; so it must come first.
        kind = {"PROC": "PROCEDURE"}.get(what, what)
        if any(t.kind != "op" or t.text != ";" for t in self.toks if t.end <= start):
            raise SqlError(111, "'CREATE %s' must be the first statement in a query batch." % kind)
        name = self.multipart()
        m = CreateModule(kind, name, or_alter)
        m.source, m.body = self.text, None
        if kind == "VIEW":
            self.expect("AS")
            m.body = self.text[self.toks[self.i - 1].end:]
        self.i = len(self.toks) - 1
        return m

    def drop(self):
        self.expect("DROP")
        kind = self.expect("TABLE", "VIEW", "PROCEDURE", "PROC", "FUNCTION", "DATABASE")
        if_exists = False
        if self.accept("IF"):
            self.expect("EXISTS")
            if_exists = True
        names = [self.multipart()]
        while self.accept_op(","):
            names.append(self.multipart())
        return Drop({"PROC": "PROCEDURE"}.get(kind, kind), names, if_exists)

    def alter(self):
        self.expect("ALTER")
        self.expect("TABLE")
        table = self.multipart()
        if self.accept("ADD"):
            default_name = None
            if self.at("CONSTRAINT", "PRIMARY"):
                if self.at("CONSTRAINT") and self.peek(2).word() == "DEFAULT":
                    self.next()
                    default_name = self.name()
                else:
                    name, cols = self.key_constraint()
                    return AlterTable(table, ("add_key", name, cols))
            if self.accept("DEFAULT"):
                start = self.peek().start
                e = self.expr()
                text = self.text[start:self.toks[self.i - 1].end]
                self.expect("FOR")
                return AlterTable(table, ("add_default", e, text, self.name(), default_name))
            cols = [self.column_def()]
            while self.accept_op(","):
                cols.append(self.column_def())
            return AlterTable(table, ("add", cols))
        if self.accept("DROP"):
            if self.accept("CONSTRAINT"):
                return AlterTable(table, ("drop_constraint", self.name()))
            self.expect("COLUMN")
            if_exists = False
            if self.accept("IF"):
                self.expect("EXISTS")
                if_exists = True
            names = [self.name()]
            while self.accept_op(","):
                names.append(self.name())
            return AlterTable(table, ("drop_columns", names, if_exists))
        self.expect("ALTER")
        self.expect("COLUMN")
        name = self.name()
        typ = self.type_name(1)
        nullable = None
        if self.accept("NOT"):
            self.expect("NULL")
            nullable = False
        elif self.accept("NULL"):
            nullable = True
        return AlterTable(table, ("alter_column", name, typ, nullable))

    def exec_(self):
        self.next()
        if self.accept_op("("):
            e = self.expr()
            self.expect_op(")")
            return Exec(None, [e])
        proc = self.multipart()
        args = []
        if self.peek().kind not in ("eof",) and not self.at_op(";") and self.peek().word() not in RESERVED:
            while True:
                args.append(self.expr())
                if not self.accept_op(","):
                    break
        return Exec(proc, args)

    def transaction(self):
        verb = self.next().word()
        word = self.accept("TRANSACTION", "TRAN", "WORK")
        if verb == "BEGIN" and not word:
            self.fail()
        name = None
        t = self.peek()
        if word and (t.kind == "qid" or (t.kind == "id" and t.word() not in RESERVED)):
            name = self.next().value
        return Transaction(verb, name)

    def set_(self):
        self.next()
        t = self.next()
        if t.kind == "var":
            self.expect_op("=")
            return SetVar(t.value, self.expr())
        value = self.next()
        return SetOption(t.text.upper(), value.text.upper())

    # expressions, loosest first
    def expr(self):
        e = self.conj()
        while self.accept("OR"):
            e = ("bin", "OR", e, self.conj())
        return e

    def conj(self):
        e = self.negation()
        while self.accept("AND"):
            e = ("bin", "AND", e, self.negation())
        return e

    def negation(self):
        if self.accept("NOT"):
            return ("not", self.negation())
        return self.comparison()

    def comparison(self):
        e = self.additive()
        t = self.peek()
        if t.kind == "op" and t.text in ("=", "<>", "!=", "<", ">", "<=", ">="):
            self.next()
            op = "<>" if t.text == "!=" else t.text
            return ("bin", op, e, self.additive())
        if self.accept("IS"):
            negated = bool(self.accept("NOT"))
            self.expect("NULL")
            return ("isnull", e, negated)
        negated = False
        if self.at("NOT") and self.peek(1).word() == "IN":
            self.next()
            negated = True
        if self.accept("IN"):
            self.expect_op("(")
            items = [self.expr()]
            while self.accept_op(","):
                items.append(self.expr())
            self.expect_op(")")
            return ("in", e, items, negated)
        return e

    def additive(self):
        e = self.term()
        while self.peek().kind == "op" and self.peek().text in ("+", "-"):
            op = self.next().text
            e = ("bin", op, e, self.term())
        return e

    def term(self):
        e = self.unary()
        while self.peek().kind == "op" and self.peek().text in ("*", "/", "%"):
            op = self.next().text
            e = ("bin", op, e, self.unary())
        return e

    def unary(self):
        if self.accept_op("-"):
            e = self.unary()
            if e[0] == "lit" and e[2] is not None and not isinstance(e[2], (str, bytes)):
                return ("lit", e[1], -e[2]) if e[1].name != "int" or -e[2] >= -2 ** 31 else e
            return ("neg", e)
        if self.accept_op("+"):
            return self.unary()
        return self.primary()

    def primary(self):
        t = self.peek()
        if t.kind == "num":
            self.next()
            return number_literal(t.text)
        if t.kind == "str":
            self.next()
            unicode = t.text[0] in "Nn"
            size = max(1, len(t.value.encode("utf-16-le", "surrogatepass")) // 2 if unicode else len(t.value))
            return ("lit", SqlType("nvarchar" if unicode else "varchar", min(size, 4000 if unicode else 8000)
                                   if size <= (4000 if unicode else 8000) else -1), t.value)
        if t.kind == "bin":
            self.next()
            return ("lit", SqlType("varbinary", max(1, len(t.value)) if len(t.value) <= 8000 else -1), t.value)
        if t.kind == "var":
            self.next()
            return ("var", t.value)
        if t.kind == "op" and t.text == "(":
            self.next()
            if self.at("SELECT"):
                s = self.select()
                self.expect_op(")")
                return ("subq", s)
            e = self.expr()
            self.expect_op(")")
            return e
        w = t.word()
        if w == "NULL":
            self.next()
            return ("lit", SqlType("int"), None)
        if w == "CASE":
            self.next()
            whens = []
            while self.accept("WHEN"):
                cond = self.expr()
                self.expect("THEN")
                whens.append((cond, self.expr()))
            otherwise = self.expr() if self.accept("ELSE") else ("lit", SqlType("int"), None)
            self.expect("END")
            return ("case", whens, otherwise)
        if w in ("CAST", "TRY_CAST") and self.peek(1).text == "(":
            self.next()
            self.next()
            e = self.expr()
            self.expect("AS")
            typ = self.type_name(30)
            self.expect_op(")")
            return ("cast", e, typ, 0)
        if w in ("CONVERT", "TRY_CONVERT") and self.peek(1).text == "(":
            self.next()
            self.next()
            typ = self.type_name(30)
            self.expect_op(",")
            e = self.expr()
            style = self.number() if self.accept_op(",") else 0
            self.expect_op(")")
            return ("cast", e, typ, style)
        if t.kind in ("id", "qid") and (t.kind == "qid" or w not in RESERVED):
            parts = self.multipart()
            if self.at_op("(") and len(parts) <= 2:
                self.next()
                args = []
                if self.accept_op("*"):
                    args.append(("star",))
                elif not self.at_op(")"):
                    args.append(self.expr())
                    while self.accept_op(","):
                        args.append(self.expr())
                self.expect_op(")")
                return ("func", parts[-1].upper(), args)
            return ("col", parts)
        self.fail(t)


def number_literal(text):
    """A number as SQL Server types it: int when it fits, else numeric(p,0);
    with a point numeric(p,s); with an exponent float."""
    if "e" in text.lower():
        return ("lit", SqlType("float"), float(text))
    if "." in text:
        whole, frac = text.split(".")
        whole = whole.lstrip("0")
        p = max(len(whole) + len(frac), len(frac), 1)
        if p > 38:
            return ("lit", SqlType("float"), float(text))
        return ("lit", SqlType("numeric", precision=p, scale=len(frac)), Decimal(text))
    n = int(text)
    if n <= 2 ** 31 - 1:
        return ("lit", SqlType("int"), n)
    digits = len(str(n))
    if digits > 38:
        return ("lit", SqlType("float"), float(n))
    return ("lit", SqlType("numeric", precision=digits, scale=0), Decimal(n))


def parse_batch(text):
    return Parser(text).batch()
