#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 standing in for Ollama and the cloud
language-model services in the tests.

It prints "PORT <n>" once it listens, then serves until its standard input
closes. Control requests (under /__stub/) load the answers to give and read
back every other request it received:

  POST /__stub/script    a JSON list of answers, appended to the queue
  GET  /__stub/requests  the requests received so far (method, path, query,
                         headers as [name, value] pairs in order, body)

Each other request takes the next answer of the queue: {"status", "body",
"headers", "mode", "chunks", "delay_ms"}. mode "normal" sends the body at
once, "slow" sends it in `chunks` chunks `delay_ms` apart, "stall" sends the
head and the first half of the body and then nothing more, "silent" sends
nothing at all. Stalled answers are released when the server stops.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

lock = threading.Lock()
queue = []
received = []
stopping = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body, headers=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def control(self, path, body):
        if path == "/__stub/script" and self.command == "POST":
            with lock:
                queue.extend(json.loads(body))
            return self.reply(200, "{}")
        if path == "/__stub/requests":
            with lock:
                return self.reply(200, json.dumps(received))
        return self.reply(404, "unknown control path")

    def serve(self):
        body = self.read_body()
        parts = urlsplit(self.path)
        if parts.path.startswith("/__stub/"):
            return self.control(parts.path, body)
        with lock:
            received.append({
                "method": self.command,
                "path": parts.path,
                "query": parts.query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
            answer = queue.pop(0) if queue else {"status": 500, "body": "no scripted answer"}
        mode = answer.get("mode", "normal")
        data = answer.get("body", "")
        data = data.encode("utf-8") if isinstance(data, str) else json.dumps(data).encode("utf-8")
        if mode == "silent":
            stopping.wait(60)
            self.close_connection = True
            return
        if mode == "normal":
            return self.reply(answer.get("status", 200), data, answer.get("headers"))
        self.send_response(answer.get("status", 200))
        for name, value in (answer.get("headers") or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        if mode == "stall":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            stopping.wait(60)
            self.close_connection = True
            return
        chunks = max(1, int(answer.get("chunks", 4)))
        step = max(1, -(-len(data) // chunks))
        for i in range(0, len(data), step):
            self.wfile.write(data[i:i + step])
            self.wfile.flush()
            stopping.wait(answer.get("delay_ms", 100) / 1000.0)

    do_GET = serve
    do_POST = serve


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    stopping.set()
    server.shutdown()


if __name__ == "__main__":
    main()
