"""What answer handlers see of the loopback test server.

A handler is a function taking (exchange, route) and answering through the
exchange; it is registered under a name with @handler("name") and chosen by the
"handler" key of a route in the route table. Every module in handlers/ is
imported at start, and so is each module named with --handlers, so a new kind of
answer is one small module:

    from loopback import handler

    @handler("hello")
    def hello(ex, route):
        ex.send(200, "hello " + ex.query.get("name", "world"))

The route {"path": "/hello", "handler": "hello"} then answers GET /hello?name=x.
"""

import json
import socket
import struct
import threading
import time
import urllib.parse

HANDLERS = {}


def handler(name):
    """Registers the decorated function as the answer handler called `name`."""

    def register(function):
        if name in HANDLERS and HANDLERS[name] is not function:
            raise ValueError("answer handler %r is defined twice" % name)
        HANDLERS[name] = function
        return function

    return register


class Exchange:
    """One request and the means to answer it.

    Read: method, target (as sent), path, query (first value of each name),
    query_list (all pairs), headers (list of (name, value) in order), body
    (bytes), server (shared state: root folder, a lock and a dict for handlers).
    Answer: send()/send_json() for ordinary answers, or write raw bytes with
    write() for answers that break the protocol on purpose.
    """

    def __init__(self, connection, method, target, version, headers, body, server):
        self.connection = connection
        self.method = method
        self.target = target
        self.version = version
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.raw_query = parts.query
        self.query_list = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        self.query = {}
        for name, value in self.query_list:
            self.query.setdefault(name, value)
        self.headers = headers
        self.body = body
        self.server = server
        self.keep_alive = True

    @staticmethod
    def path_of(target):
        return urllib.parse.urlsplit(target).path

    def header(self, name, default=None):
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return default

    def json(self):
        return json.loads(self.body)

    # Writing -----------------------------------------------------------------
    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.connection.sendall(data)

    def send_head(self, status, headers=(), reason=None):
        """Writes the status line and headers (a list of pairs or a dict)."""
        if isinstance(headers, dict):
            headers = list(headers.items())
        reason = reason if reason is not None else REASONS.get(status, "Status")
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        lines += ["%s: %s" % (k, v) for k, v in headers]
        if not self.keep_alive and not any(k.lower() == "connection" for k, _ in headers):
            lines.append("Connection: close")
        self.write("\r\n".join(lines) + "\r\n\r\n")

    def send(self, status, body=b"", headers=(), content_type="text/plain; charset=utf-8"):
        """A whole answer with a Content-Length that matches the body."""
        if isinstance(body, str):
            body = body.encode()
        if isinstance(headers, dict):
            headers = list(headers.items())
        names = {k.lower() for k, _ in headers}
        extra = []
        if content_type and "content-type" not in names:
            extra.append(("Content-Type", content_type))
        if "content-length" not in names:
            extra.append(("Content-Length", str(len(body))))
        self.send_head(status, list(headers) + extra)
        if self.method != "HEAD":
            self.write(body)

    def send_json(self, status, value, headers=()):
        self.send(status, json.dumps(value, separators=(",", ":")), headers, "application/json")

    def send_chunk(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.write(b"%x\r\n%s\r\n" % (len(data), data))

    def end_chunks(self):
        self.write(b"0\r\n\r\n")

    def close(self):
        """Ends the connection after this answer."""
        self.keep_alive = False

    def reset(self):
        """Drops the connection with a TCP reset, no answer."""
        self.keep_alive = False
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass

    def sleep(self, seconds):
        time.sleep(seconds)

    def hold(self):
        """Keeps the connection open and silent until the client leaves or the
        server's lifetime ends."""
        self.keep_alive = False
        self.connection.settimeout(None)
        while True:
            try:
                if self.connection.recv(4096) == b"":  # anything sent is dropped
                    return
            except OSError:
                return


class ServerState:
    def __init__(self, root, routes):
        self.root = root
        self.routes = routes
        self.lock = threading.Lock()
        self.data = {}  # free for handlers, under lock


PATTERN_BLOCK = bytes(((i * 31 + 7) & 0xFF) for i in range(256)) * 256  # 64 KiB


def pattern_bytes(size):
    """Deterministic body bytes: byte i is (i * 31 + 7) & 0xff."""
    whole, rest = divmod(size, len(PATTERN_BLOCK))
    return PATTERN_BLOCK * whole + PATTERN_BLOCK[:rest]


def pattern_pieces(size):
    """The same bytes as pattern_bytes(size), in pieces of at most 64 KiB."""
    while size > 0:
        piece = PATTERN_BLOCK[:min(size, len(PATTERN_BLOCK))]
        size -= len(piece)
        yield piece


REASONS = {
    200: "OK", 201: "Created", 204: "No Content", 206: "Partial Content",
    301: "Moved Permanently", 302: "Found", 303: "See Other", 304: "Not Modified",
    307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
    405: "Method Not Allowed", 413: "Payload Too Large", 429: "Too Many Requests",
    500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable",
}
