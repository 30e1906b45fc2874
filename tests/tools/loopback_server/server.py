#!/usr/bin/env python3
"""Loopback HTTP(S) server for tests: answers from a route table or a folder,
with faults on demand, and a log of every request it saw.

Listens on 127.0.0.1 (or ::1 with --host ::1) at a free port and prints
"port <n>" as its first line of output. TLS unless --plain, with the
certificates of pki.py made in --pki (created when missing). Every request is
appended to --log as one JSON line (method, target, path, query, headers, body
as text or body_base64, and the number of the connection it came on)
before it is answered. Stops after --lifetime seconds,
or when its standard input reaches its end with --stdin-lifeline.

Route table (--routes file.json): {"routes": [route, ...]}; a route has
"path" (matched exactly, or as a prefix with "prefix": true), optionally
"method", and "handler" (default "body") with that handler's own keys; see
handlers/builtin.py. Unmatched requests are served from --root when given,
else answered 404. Add answers with a module in handlers/ or --handlers FILE.
"""

import argparse
import base64
import importlib.util
import json
import os
import socket
import ssl
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

import loopback  # noqa: E402
import pki  # noqa: E402

MAX_HEAD = 65536
MAX_BODY = 64 * 1024 * 1024


class BadRequest(Exception):
    pass


class Reader:
    """Buffered reads of request heads and bodies from one connection."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def _fill(self):
        data = self.conn.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def line(self, limit=MAX_HEAD):
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > limit:
                raise BadRequest("line too long")
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def exact(self, size):
        while len(self.buffer) < size:
            self._fill()
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data


def read_head(reader):
    """(method, target, version, headers), or None at a clean end."""
    try:
        line = reader.line()
    except EOFError:
        return None
    while line == b"":  # tolerated between requests
        line = reader.line()
    parts = line.decode("latin-1").split(" ")
    if len(parts) != 3:
        raise BadRequest("bad request line")
    method, target, version = parts
    headers, total = [], 0
    while True:
        line = reader.line()
        if line == b"":
            break
        total += len(line)
        if total > MAX_HEAD or b":" not in line:
            raise BadRequest("bad header")
        name, value = line.decode("latin-1").split(":", 1)
        headers.append((name, value.strip(" \t")))
    return method, target, version, headers


def read_body(reader, headers):
    lower = {k.lower(): v for k, v in headers}
    body = b""
    if "chunked" in lower.get("transfer-encoding", "").lower():
        while True:
            size = int(reader.line().split(b";")[0], 16)
            if size == 0:
                while reader.line() != b"":
                    pass
                break
            if len(body) + size > MAX_BODY:
                raise BadRequest("body too large")
            body += reader.exact(size)
            reader.line()
    elif "content-length" in lower:
        size = int(lower["content-length"])
        if size > MAX_BODY:
            raise BadRequest("body too large")
        body = reader.exact(size)
    return body


class Server:
    def __init__(self, args):
        self.args = args
        routes = []
        if args.routes:
            with open(args.routes) as f:
                routes = json.load(f).get("routes", [])
        self.state = loopback.ServerState(args.root, routes)
        self.log_lock = threading.Lock()
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.tls = None
        if not args.plain:
            pki.make_pki(args.pki)
            self.tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self.tls.load_cert_chain(os.path.join(args.pki, args.cert + ".pem"),
                                     os.path.join(args.pki, args.cert + ".key"))

    def record(self, method, target, version, headers, body, ex, connection):
        if not self.log:
            return
        entry = {"method": method, "target": target, "path": ex.path, "query": ex.raw_query,
                 "version": version, "headers": [[k, v] for k, v in headers],
                 "connection": connection}
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_base64"] = base64.b64encode(body).decode()
        with self.log_lock:
            self.log.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log.flush()

    def route_for(self, method, path):
        for route in self.state.routes:
            if "method" in route and route["method"] != method:
                continue
            if route.get("prefix") and path.startswith(route["path"]):
                return route
            if path == route.get("path"):
                return route
        return None

    def serve_connection(self, raw, number):
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = raw
        try:
            if self.tls:
                try:
                    conn = self.tls.wrap_socket(raw, server_side=True)
                except (ssl.SSLError, OSError):
                    return  # the client refused us, as it should in those tests
            reader = Reader(conn)
            while True:
                try:
                    head = read_head(reader)
                    if head is None:
                        return
                    method, target, version, headers = head
                    route = self.route_for(method, loopback.Exchange.path_of(target))
                    # "before_body": answered without reading the body, then closed.
                    early = route is not None and route.get("before_body")
                    body = b"" if early else read_body(reader, headers)
                except BadRequest as e:
                    conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: %d\r\n"
                                 b"Connection: close\r\n\r\n%s" % (len(str(e)), str(e).encode()))
                    return
                ex = loopback.Exchange(conn, method, target, version, headers, body, self.state)
                if early:
                    ex.close()
                self.record(method, target, version, headers, body, ex, number)
                if route is None and self.state.root:
                    route = {"handler": "files", "path": "/"}
                if route is None:
                    ex.send(404, "no route for " + ex.path)
                else:
                    name = route.get("handler", "body")
                    function = loopback.HANDLERS.get(name)
                    if function is None:
                        ex.close()
                        ex.send(500, "no answer handler named " + name)
                    else:
                        function(ex, route)
                if not ex.keep_alive or (ex.header("connection", "").lower() == "close"):
                    return
        except (OSError, EOFError, ssl.SSLError):
            return
        except Exception:
            traceback.print_exc(file=sys.stderr)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def run(self):
        family = socket.AF_INET6 if ":" in self.args.host else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        listener.bind((self.args.host, 0))
        listener.listen(128)
        print("port %d" % listener.getsockname()[1], flush=True)
        number = 0
        while True:
            raw, _ = listener.accept()
            number += 1
            threading.Thread(target=self.serve_connection, args=(raw, number), daemon=True).start()


def load_handlers(extra):
    folder = os.path.join(HERE, "handlers")
    paths = [os.path.join(folder, n) for n in sorted(os.listdir(folder))
             if n.endswith(".py") and not n.startswith("_")]
    for path in paths + list(extra):
        name = "handlers_" + os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)


def stop_after(seconds):
    time.sleep(seconds)
    os._exit(0)


def stop_at_end_of_input():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--plain", action="store_true", help="plain HTTP, no TLS")
    parser.add_argument("--pki", help="folder of the test certificates (made when missing)")
    parser.add_argument("--cert", default="server", choices=["server", "expired", "other"],
                        help="the certificate to present")
    parser.add_argument("--routes", help="JSON route table")
    parser.add_argument("--root", help="folder served for requests no route matches")
    parser.add_argument("--handlers", action="append", default=[], help="extra handler module")
    parser.add_argument("--log", help="file that receives one JSON line per request")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--stdin-lifeline", action="store_true",
                        help="stop when standard input ends")
    args = parser.parse_args()
    if not args.plain and not args.pki:
        parser.error("--pki is needed unless --plain")
    load_handlers(args.handlers)
    server = Server(args)
    threading.Thread(target=stop_after, args=(args.lifetime,), daemon=True).start()
    if args.stdin_lifeline:
        threading.Thread(target=stop_at_end_of_input, daemon=True).start()
    server.run()


if __name__ == "__main__":
    main()
