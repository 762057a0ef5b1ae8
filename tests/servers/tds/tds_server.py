#!/usr/bin/python3
"""A TDS 7.4 server for the SQL Server driver's tests.

No SQL Server can run on the test machines, so this server speaks enough of
the protocol for FreeTDS db-lib: PRELOGIN (no encryption offered), LOGIN7
with a password check, SQL batches answered from a table of expected
statements (script.py), ENVCHANGE for USE, ERROR/INFO tokens, DONE row
counts, and attention answered with DONE_ATTN while a WAITFOR DELAY runs.

It keeps no tables: every answer comes from the script or from one of the
generated statements below (literal SELECTs, numbered rows, the running
WAITFOR count). "SELECT batch FROM tw_session_log" answers the batches the
session received so far, so a test can check what a driver sent.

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
import script  # noqa: E402
from tdswire import (Writer, colmetadata, row, done, error_token, info_token,  # noqa: E402
                     envchange_db, loginack, DONE_MORE, DONE_COUNT, DONE_ERROR, DONE_ATTN)

USER, PASSWORD = sys.argv[2], sys.argv[3]
DATABASES = script.DATABASES
# Statements running now, by the client process that sent them (each test
# process asks only about its own).
RUNNING = {}
RUNNING_LOCK = threading.Lock()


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


class Session:
    def __init__(self, sock):
        self.sock = sock
        self.database = script.DEFAULT_DATABASE
        self.attention = False
        self.client_pid = 0
        self.log = []  # every batch this session received, for the tests to read back

    def mark_running(self, delta):
        with RUNNING_LOCK:
            RUNNING[self.client_pid] = RUNNING.get(self.client_pid, 0) + delta

    # -- attention -----------------------------------------------------------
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

    # -- statements ----------------------------------------------------------
    def run_batch(self, text):
        w = Writer(self.sock)
        self.attention = False
        if normalize(text) == "SELECT batch FROM tw_session_log":
            self.answer(w, [script.rs([("batch", "nvarchar(max)")], [[b] for b in self.log])], 0)
            w.flush(final=True)
            return
        self.log.append(text)
        statements = script.split_batch(text)
        for i, stmt in enumerate(statements):
            more = DONE_MORE if i + 1 < len(statements) else 0
            if not self.run_statement(w, stmt, more):
                break
        if self.attention:
            w.add(done(DONE_ATTN, 0))
        w.flush(final=True)

    def run_statement(self, w, stmt, more):
        key = normalize(stmt)
        m = re.fullmatch(r"USE \[((?:[^\]]|\]\])*)\];?", key, re.I)
        if m:
            name = m.group(1).replace("]]", "]")
            if name not in DATABASES:
                w.add(error_token(911, 1, 16, "Database '%s' does not exist. Make sure that the name is entered "
                                  "correctly." % name))
                w.add(done(DONE_ERROR | more, 0))
                return False
            w.add(envchange_db(name, self.database))
            self.database = name
            w.add(info_token(5701, 2, 0, "Changed database context to '%s'." % name))
            w.add(done(more, 0))
            return True
        m = re.fullmatch(r"WAITFOR DELAY '(\d\d):(\d\d):(\d\d)';?", key, re.I)
        if m:
            seconds = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))
            self.mark_running(1)
            try:
                end = time.monotonic() + seconds
                while time.monotonic() < end:
                    if self.poll_attention(min(0.05, max(0, end - time.monotonic()))):
                        return False
            finally:
                self.mark_running(-1)
            w.add(done(more, 0))
            return True
        if key == "SELECT n FROM tw_running":
            with RUNNING_LOCK:
                n = RUNNING.get(self.client_pid, 0)
            return self.answer(w, [script.rs([("n", "int")], [[n]])], more)
        if key == "SELECT DB_NAME() AS db":
            return self.answer(w, [script.rs([("db", "nvarchar")], [[self.database]])], more)
        m = re.fullmatch(r"SELECT TOP \((\d+)\) id, txt FROM tw_numbers ORDER BY id", key)
        if m:
            return self.numbered(w, int(m.group(1)), more)
        m = re.fullmatch(r"SELECT TOP \((\d+)\) \* FROM tw_wide ORDER BY c1", key)
        if m:
            return self.wide(w, int(m.group(1)), more)
        answer = script.lookup(key, self.database)
        if answer is None:
            literal = script.literal_select(key)
            if literal is not None:
                answer = [literal]
        if answer is None:
            w.add(error_token(50000, 1, 16, "tds test server: no scripted answer for: " + key))
            w.add(done(DONE_ERROR | more, 0))
            return False
        return self.answer(w, answer, more)

    def answer(self, w, items, more):
        for j, item in enumerate(items):
            last = j + 1 == len(items)
            flag = more if last else DONE_MORE
            kind = item[0]
            if kind == "rs":
                _, cols, rows = item
                w.add(colmetadata(cols))
                for r in rows:
                    w.add(row(cols, r))
                    if w.pending() > 65536:
                        w.flush()
                        if self.poll_attention(0):  # cancelled while rows stream
                            return False
                w.add(done(DONE_COUNT | flag, len(rows)))
            elif kind == "count":
                w.add(done(DONE_COUNT | flag, item[1]))
            elif kind == "info":
                w.add(info_token(item[1], 1, 0, item[2]))
                if last:
                    w.add(done(flag, 0))
            elif kind == "error":
                w.add(error_token(item[1], 1, 16, item[2]))
                w.add(done(DONE_ERROR | flag, 0))
                return False
            elif kind == "stop":  # stays "running" until attention
                self.mark_running(1)
                try:
                    while not self.poll_attention(0.05):
                        pass
                finally:
                    self.mark_running(-1)
                return False
        return True

    def numbered(self, w, n, more):
        cols = [("id", "int"), ("txt", "nvarchar")]
        w.add(colmetadata(cols))
        for i in range(1, n + 1):
            w.add(row(cols, [i, "row number %d" % i]))
            if w.pending() > 65536:
                w.flush()
                if self.poll_attention(0):
                    return False
        w.add(done(DONE_COUNT | more, n))
        return True

    def wide(self, w, n, more):
        cols = script.WIDE_COLUMNS
        w.add(colmetadata(cols))
        for i in range(1, n + 1):
            w.add(row(cols, script.wide_row(i)))
            if w.pending() > 65536:
                w.flush()
                if self.poll_attention(0):
                    return False
        w.add(done(DONE_COUNT | more, n))
        return True


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        session = Session(sock)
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
        if database and database not in DATABASES:
            w.add(error_token(4060, 1, 11, 'Cannot open database "%s" requested by the login. The login failed.'
                              % database))
            w.add(done(DONE_ERROR, 0))
            w.flush(final=True)
            return
        if database:
            session.database = database
        w.add(envchange_db(session.database, "master"))
        w.add(loginack())
        w.add(done(0, 0))
        w.flush(final=True)
        while True:
            ptype, data = read_message(sock)
            if ptype is None:
                return
            if ptype == 0x01:
                hdr_len = struct.unpack_from("<I", data, 0)[0]
                session.run_batch(data[hdr_len:].decode("utf-16-le"))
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
    port = int(sys.argv[1])
    server = Server(("127.0.0.1", port), Handler)
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
