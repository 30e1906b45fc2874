"""Answers every test can use: fixed bodies, files, and the faults of a bad server."""

import base64
import os

from loopback import handler, pattern_bytes, pattern_pieces


def _headers(route):
    headers = route.get("headers", [])
    return list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]


def _route_body(ex, route):
    """The body a route names: "body" (text), "body_base64", "body_file" (below
    the server's root) or "size" (that many pattern bytes)."""
    if "body_base64" in route:
        return base64.b64decode(route["body_base64"])
    if "body_file" in route:
        with open(os.path.join(ex.server.root or ".", route["body_file"]), "rb") as f:
            return f.read()
    if "size" in route:
        return None  # streamed
    body = route.get("body", "")
    return body.encode() if isinstance(body, str) else bytes(body)


@handler("body")
def body_answer(ex, route):
    """An answer with every fault of a body on the way:
    status, headers; delay (seconds before anything is sent: slow start);
    content_length (the declared length, true or not); no_length (no length,
    the body ends at close); chunked (piece size: chunked coding); piece and
    interval (the body in pieces with a pause between: a slow server);
    stall_after (bytes of body sent, then silence; 0 is right after the head);
    close (the connection ends after the answer)."""
    if route.get("delay"):
        ex.sleep(float(route["delay"]))
    status = int(route.get("status", 200))
    body = _route_body(ex, route)
    size = len(body) if body is not None else int(route["size"])
    headers = _headers(route)
    names = {k.lower() for k, _ in headers}
    if route.get("close"):
        ex.close()
    if "content-type" not in names:
        headers.append(("Content-Type", route.get("content_type", "application/octet-stream")))
    chunked = route.get("chunked")
    if chunked:
        headers.append(("Transfer-Encoding", "chunked"))
    elif route.get("no_length"):
        ex.close()
    elif "content-length" not in names:
        headers.append(("Content-Length", str(route.get("content_length", size))))
    if "content_length" in route and route["content_length"] > size:
        ex.close()  # the promised rest never comes
    ex.send_head(status, headers)
    if ex.method == "HEAD":
        return

    stall_after = route.get("stall_after")
    interval = float(route.get("interval", 0))
    piece = int(route.get("piece", chunked or 65536))
    sent = 0

    def pieces():
        if body is not None:
            for i in range(0, len(body), piece):
                yield body[i:i + piece]
        else:
            for block in pattern_pieces(size):
                for i in range(0, len(block), piece):
                    yield block[i:i + piece]

    for data in pieces():
        if stall_after is not None and sent + len(data) > stall_after:
            data = data[:stall_after - sent]
            if data:
                ex.send_chunk(data) if chunked else ex.write(data)
            ex.hold()
            return
        ex.send_chunk(data) if chunked else ex.write(data)
        sent += len(data)
        if interval:
            ex.sleep(interval)
    if stall_after is not None:
        ex.hold()
        return
    if chunked:
        ex.end_chunks()


@handler("endless")
def endless(ex, route):
    """A body that never ends (chunked unless "no_length"), in pieces of
    "piece" bytes with "interval" seconds between them."""
    piece = pattern_bytes(int(route.get("piece", 16384)))
    interval = float(route.get("interval", 0))
    chunked = not route.get("no_length")
    headers = _headers(route) + [("Content-Type", "application/octet-stream")]
    headers.append(("Transfer-Encoding", "chunked") if chunked else ("Connection", "close"))
    ex.close()
    ex.send_head(int(route.get("status", 200)), headers)
    try:
        while True:
            ex.send_chunk(piece) if chunked else ex.write(piece)
            if interval:
                ex.sleep(interval)
    except OSError:
        return


@handler("redirect")
def redirect(ex, route):
    """A redirect to "location" with "status" (302)."""
    ex.send(int(route.get("status", 302)), "", _headers(route) + [("Location", route["location"])])


@handler("redirect_chain")
def redirect_chain(ex, route):
    """For a prefix route: <prefix><n> redirects to <prefix><n-1> (relative
    Location), and <prefix>0 answers "arrived"."""
    n = int(ex.path[len(route["path"]):] or 0)
    if n <= 0:
        ex.send(200, "arrived")
    else:
        ex.send(int(route.get("status", 302)), "", [("Location", "%s%d" % (route["path"], n - 1))])


@handler("raw")
def raw(ex, route):
    """Writes "raw" (text) or "raw_base64" as it is, then closes."""
    data = base64.b64decode(route["raw_base64"]) if "raw_base64" in route else route["raw"].encode()
    ex.close()
    ex.write(data)


@handler("reset")
def reset(ex, route):
    """Drops the connection with a TCP reset, without an answer."""
    ex.reset()


@handler("hang")
def hang(ex, route):
    """Never answers; the connection stays open until the client leaves."""
    ex.hold()


@handler("echo")
def echo(ex, route):
    """Answers with the request as JSON: method, target, path, query, headers, body."""
    ex.send_json(int(route.get("status", 200)), {
        "method": ex.method, "target": ex.target, "path": ex.path, "query": ex.raw_query,
        "headers": [[k, v] for k, v in ex.headers],
        "body": ex.body.decode("utf-8", "replace"),
    })


@handler("files")
def files(ex, route):
    """Serves the file below "folder" (default: the server's root) named by the
    path after the route's prefix; 404 when missing or outside the folder."""
    folder = os.path.realpath(os.path.join(ex.server.root or ".", route.get("folder", ".")))
    name = ex.path[len(route.get("path", "/")):] if route.get("prefix") else ex.path.lstrip("/")
    target = os.path.realpath(os.path.join(folder, name))
    if not target.startswith(folder + os.sep) or not os.path.isfile(target):
        ex.send(404, "not found")
        return
    size = os.path.getsize(target)
    ex.send_head(200, [("Content-Type", "application/octet-stream"), ("Content-Length", str(size))])
    if ex.method == "HEAD":
        return
    with open(target, "rb") as f:
        while True:
            data = f.read(65536)
            if not data:
                break
            ex.write(data)
