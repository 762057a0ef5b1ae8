#!/usr/bin/python3
"""A TDS 7.4 server for the SQL Server driver's tests.

No SQL Server can run on the test machines, so this server speaks enough of
the protocol for FreeTDS db-lib: PRELOGIN (no encryption offered), LOGIN7
with a password check, SQL batches, ENVCHANGE for USE and transactions,
ERROR/INFO tokens, DONE row counts, and attention answered with DONE_ATTN
while a WAITFOR DELAY runs or rows stream. Values go on the wire as SQL
Server puts each type (sqltypes.py).

Files by concern: tds_server.py (sockets, login, batches), tdswire.py
(packets and tokens), sqltypes.py (types, values, conversions, encodings),
sqlparse.py (the statement shapes), store.py (databases, tables, sessions
and their transactions), expressions.py, queries.py (SELECT), engine.py
(row changes, transactions and batches), ddl.py (table and module
definitions), catalog.py (the driver's catalog reads), script.py (the fixed
answers of the scripted database).

Databases: "tarnwick_test" answers from a fixed script (script.py), so tests
that run at the same time cannot disturb one another there; its statements
outside the script go to the engine. Every other database keeps tables:
CREATE DATABASE makes a fresh one. In any database:
  SELECT batch FROM tw_session_log   the batches this session received
  SELECT n FROM tw_running           the statements of this client process running now
  SELECT TOP (n) id, txt FROM tw_numbers ORDER BY id   n numbered rows
  SELECT TOP (n) * FROM tw_wide ORDER BY c1            n rows of ten columns

usage: tds_server.py PORT USER PASSWORD [READY_FILE]
"""
import os
import re
import select
import socket
import socketserver
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalog  # noqa: E402
import engine  # noqa: E402
import store  # noqa: E402
import script  # noqa: E402
import sqlparse  # noqa: E402
from sqltypes import SqlType, SqlError, from_python  # noqa: E402
from tdswire import (Writer, Col, colmetadata, row_encoder, done, error_token, info_token,  # noqa: E402
                     envchange_db, envchange_transaction, loginack, DONE_MORE, DONE_COUNT, DONE_ERROR, DONE_ATTN,
                     CMD_SELECT, CMD_INSERT, CMD_UPDATE, CMD_DELETE, CMD_OTHER)

USER, PASSWORD = sys.argv[2], sys.argv[3]
for _name in script.DATABASES:
    store.add_database(_name)
# Statements running now, by the client process that sent them (each test
# process asks only about its own).
RUNNING = {}
RUNNING_LOCK = threading.Lock()
COUNTED = (CMD_SELECT, CMD_INSERT, CMD_UPDATE, CMD_DELETE)


def normalize(sql):
    return " ".join(sql.split())


def read_packet(sock):
    head = b""
    while len(head) < 8:
        chunk = sock.recv(8 - len(head))
        if not chunk:
            return None, None, None
        head += chunk
    ptype, status, length = struct.unpack(">BBH", head[:4])
    body = b""
    while len(body) < length - 8:
        chunk = sock.recv(length - 8 - len(body))
        if not chunk:
            return None, None, None
        body += chunk
    return ptype, status, body


def read_message(sock):
    ptype, status, body = read_packet(sock)
    if ptype is None:
        return None, None
    data = body
    while not status & 0x01:
        _, status, body = read_packet(sock)
        if body is None:
            return None, None
        data += body
    return ptype, data


def prelogin_reply():
    opts = [(0x00, b"\x10\x00\x00\x00\x00\x00"), (0x01, b"\x02"), (0x02, b"\x00"), (0x03, b""), (0x04, b"\x00")]
    table_len = len(opts) * 5 + 1
    table, payload = b"", b""
    for token, data in opts:
        table += struct.pack(">BHH", token, table_len + len(payload), len(data))
        payload += data
    return table + b"\xff" + payload


def login_fields(data):
    def field(off):
        ib, cch = struct.unpack_from("<HH", data, off)
        return data[ib:ib + cch * 2]
    user = field(40).decode("utf-16-le")
    raw_pw = field(44)
    pw = bytes((((b ^ 0xA5) << 4) & 0xF0) | (((b ^ 0xA5) >> 4) & 0x0F) for b in raw_pw).decode("utf-16-le")
    database = field(68).decode("utf-16-le")
    return user, pw, database


def script_columns(cols):
    """Cols of a script's (name, type text) pairs; a type without a length
    is the widest of its kind."""
    out = []
    for name, text in cols:
        if "(" not in text and text in ("varchar", "varbinary", "char", "binary"):
            text += "(8000)"
        elif "(" not in text and text in ("nvarchar", "nchar"):
            text += "(4000)"
        out.append(Col(name, sqlparse.Parser(text).type_name(30), True))
    return out


class WireOutput(store.Output):
    """Turns what statements answer into tokens. Each DONE is held until the
    next token, so that the last of a batch goes without DONE_MORE."""

    def __init__(self, session, w):
        self.session, self.w = session, w
        self.pending = None  # (status, cmd, count) of the DONE not yet written
        self.wrote = False

    def _flush_done(self, more=True):
        if self.pending:
            status, cmd, count = self.pending
            self.w.add(done(status | (DONE_MORE if more else 0), count, cmd))
            self.pending = None
            self.wrote = True

    def result(self, cols, rows, encoded=False):
        """COLMETADATA and the rows (their tokens already when `encoded`)."""
        self._flush_done()
        w = self.w
        w.add(colmetadata(cols))
        write = (lambda r: r) if encoded else row_encoder(cols)
        for r in rows:
            w.add(write(r))
            if w.pending() > 65536:
                w.flush()
                if self.session.poll_attention(0):  # cancelled while rows stream
                    raise engine.Cancelled()

    def done(self, cmd, count):
        self._flush_done()
        counted = cmd in COUNTED and not (self.session.ctx.nocount and cmd != CMD_SELECT)
        self.pending = (DONE_COUNT if counted else 0, cmd, count if counted else 0)

    def error(self, err):
        self._flush_done()
        self.w.add(error_token(err.number, 1, err.severity, err.message))
        self.pending = (DONE_ERROR, CMD_OTHER, 0)

    def info(self, number, text):
        self._flush_done()
        self.w.add(info_token(number, 1, 0 if number == 5701 else 10, text))

    def database_changed(self, new, old):
        self._flush_done()
        self.w.add(envchange_db(new, old))

    def transaction_changed(self, kind, descriptor):
        self._flush_done()
        self.w.add(envchange_transaction(kind, descriptor))

    def wait(self, seconds):
        s = self.session
        s.mark_running(1)
        try:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if s.poll_attention(min(0.05, max(0, end - time.monotonic()))):
                    return False
        finally:
            s.mark_running(-1)
        return True

    def items(self, items):
        """Answers a script's list of items; False once the batch must stop."""
        for item in items:
            kind = item[0]
            if kind == "rs":
                cols = script_columns(item[1])
                rows = [[from_python(c.type, v) for c, v in zip(cols, r)] for r in item[2]]
                self.result(cols, rows)
                self.done(CMD_SELECT, len(rows))
            elif kind == "count":
                self.done(CMD_UPDATE, item[1])
            elif kind == "info":
                self.info(item[1], item[2])
                self.done(CMD_OTHER, 0)
            elif kind == "error":
                self.error(SqlError(item[1], item[2]))
                return False
            elif kind == "stop":  # stays "running" until attention
                self.wait(10 ** 9)
                return False
        return True

    def finish(self, attention):
        self._flush_done(more=attention)
        if attention:
            self.w.add(done(DONE_ATTN, 0))
        elif not self.wrote:
            self.w.add(done(0, 0))


class Session:
    def __init__(self, sock):
        self.sock = sock
        self.ctx = store.Context(script.DEFAULT_DATABASE)
        self.attention = False
        self.client_pid = 0
        self.log = []  # every batch this session received, for the tests to read back

    def mark_running(self, delta):
        with RUNNING_LOCK:
            RUNNING[self.client_pid] = RUNNING.get(self.client_pid, 0) + delta

    def poll_attention(self, timeout):
        """True once an attention packet arrived (waits at most `timeout`)."""
        if self.attention:
            return True
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if ready:
            ptype, _ = read_message(self.sock)
            if ptype == 0x06 or ptype is None:
                self.attention = True
        return self.attention

    def run_batch(self, text):
        w = Writer(self.sock)
        out = WireOutput(self, w)
        self.attention = False
        if normalize(text) == "SELECT batch FROM tw_session_log":
            out.result([Col("batch", SqlType("nvarchar", -1))], [[b] for b in self.log])
            out.done(CMD_SELECT, len(self.log))
            out.finish(False)
            w.flush(final=True)
            return
        self.log.append(text)
        pieces = script.split_batch(text) if self.scripted() else [text]
        while pieces:
            scripted = self.scripted()
            piece = pieces.pop(0) if scripted else ";".join(pieces)
            if not scripted:
                pieces = []
            try:
                if not self.run_piece(piece, out, scripted):
                    break
            except engine.Cancelled:
                break
        out.finish(self.attention)
        w.flush(final=True)

    def scripted(self):
        return self.ctx.database.casefold() == script.DEFAULT_DATABASE

    def run_piece(self, text, out, scripted):
        """Runs one statement of the scripted database, or a whole batch of
        another; False once the batch must stop."""
        key = normalize(text).rstrip(";")
        if key == "SELECT n FROM tw_running":
            with RUNNING_LOCK:
                n = RUNNING.get(self.client_pid, 0)
            out.result([Col("n", SqlType("int"), False)], [[n]])
            out.done(CMD_SELECT, 1)
            return True
        m = re.fullmatch(r"SELECT TOP \((\d+)\) id, txt FROM tw_numbers ORDER BY id", key)
        if m:
            return self.generated(out, NUMBER_COLUMNS, number_rows(int(m.group(1))))
        m = re.fullmatch(r"SELECT TOP \((\d+)\) \* FROM tw_wide ORDER BY c1", key)
        if m:
            return self.generated(out, script.WIDE, script.wide_tokens(int(m.group(1))), encoded=True)
        if scripted:
            answer = script.lookup(key, self.ctx.database)
            if answer is not None:
                return out.items(answer)
        with store.LOCK:
            try:
                sets = catalog.answer(self.ctx, text)
            except SqlError as e:
                out.error(e)
                return False
            if sets is not None:
                for cols, rows in sets:
                    out.result(cols, rows)
                    out.done(CMD_SELECT, len(rows))
                return True
        return engine.run_batch(self.ctx, text, out)

    def generated(self, out, cols, rows, encoded=False):
        """Streams generated rows (engine.Cancelled when cancelled)."""
        counted = Counted(rows)
        out.result(cols, counted, encoded)
        out.done(CMD_SELECT, counted.n)
        return True


NUMBER_COLUMNS = [Col("id", SqlType("int"), False), Col("txt", SqlType("nvarchar", 50), False)]


class Counted:
    """Rows of a generator, counted as they are taken."""

    def __init__(self, rows):
        self.rows, self.n = rows, 0

    def __iter__(self):
        for r in self.rows:
            self.n += 1
            yield r


def number_rows(n):
    return ([i, "row number %d" % i] for i in range(1, n + 1))


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        session = Session(sock)
        try:
            self.serve(sock, session)
        finally:
            engine.end_session(session.ctx)

    def serve(self, sock, session):
        ptype, data = read_message(sock)
        if ptype != 0x12:
            return
        w = Writer(sock)
        w.add(prelogin_reply())
        w.flush(final=True)
        ptype, data = read_message(sock)
        if ptype != 0x10:  # a client that insists on TLS stops here
            return
        user, pw, database = login_fields(data)
        session.client_pid = struct.unpack_from("<I", data, 16)[0]
        w = Writer(sock)
        if user != USER or pw != PASSWORD:
            w.add(error_token(18456, 1, 14, "Login failed for user '%s'." % user))
            w.add(done(DONE_ERROR, 0))
            w.flush(final=True)
            return
        if database and database.casefold() not in store.DATABASES:
            w.add(error_token(4060, 1, 11, 'Cannot open database "%s" requested by the login. The login failed.'
                              % database))
            w.add(done(DONE_ERROR, 0))
            w.flush(final=True)
            return
        if database:
            session.ctx.database = store.DATABASES[database.casefold()].name
        w.add(envchange_db(session.ctx.database, "master"))
        w.add(loginack())
        w.add(done(0, 0))
        w.flush(final=True)
        while True:
            ptype, data = read_message(sock)
            if ptype is None:
                return
            if ptype == 0x01:
                hdr_len = struct.unpack_from("<I", data, 0)[0]
                session.run_batch(data[hdr_len:].decode("utf-16-le", "surrogatepass"))
            elif ptype == 0x06:  # attention with nothing running
                w = Writer(sock)
                w.add(done(DONE_ATTN, 0))
                w.flush(final=True)
            else:
                w = Writer(sock)
                w.add(error_token(50001, 1, 16, "tds test server: unsupported request type %d" % ptype))
                w.add(done(DONE_ERROR, 0))
                w.flush(final=True)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    # The fast writer of tw_wide must write what the general one does.
    encode = row_encoder(script.WIDE)
    if list(script.wide_tokens(50)) != [encode(r) for r in script.wide_rows(50)]:
        sys.exit("tds_server: tw_wide's fast row writer differs from the general one")
    port = int(sys.argv[1])
    server = Server(("127.0.0.1", port), Handler)
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
