"""The game's public web API answered from the star-map fixture, with faults switched
on by a command. Routes (in this order):

    {"path": "/_fault", "handler": "game_api_fault"}
    {"path": "/", "prefix": true, "handler": "game_api",
     "universe": "<folder of systems.json and wormholes.json>", "limit": 1901}

Answers: GET /universe/systems/ gives the ids (known space, then wormholes; only the
first "limit" when given); POST /universe/names/ with a JSON array of ids gives
[{"id", "name", "category"}] (a key the client must ignore); POST /route/<o>/<d> gives
{"route": [...]} by breadth-first search over the gates, 404 without a gate route
(Pochven, wormholes).

POST /_fault {"path": "/route/", "fault": ..., "count": n} makes the next n requests
(every one without "count") whose path starts with "path" fail; {} clears every fault:
  slow (with "seconds"), oversized (a JSON body past 4 MiB), malformed (not JSON),
  shape (JSON of another shape), status (with "status"; 204 has no body), redirect (302
  to the same path), cut (a TCP reset), bad_route (a route of the origin alone).
"""

import json
import os

from loopback import handler


def _universe(server, folder):
    with server.lock:
        cache = server.data.setdefault("game_api_universe", {})
        if folder not in cache:
            with open(os.path.join(folder, "systems.json"), encoding="utf-8") as f:
                known = json.load(f)
            with open(os.path.join(folder, "wormholes.json"), encoding="utf-8") as f:
                wormholes = json.load(f)
            systems = known + wormholes
            cache[folder] = {
                "ids": [s["id"] for s in systems],
                "names": {s["id"]: s["name"] for s in systems},
                "gates": {s["id"]: s.get("neighbours", []) for s in systems},
            }
        return cache[folder]


def _route(gates, origin, destination):
    if origin not in gates or destination not in gates:
        return None
    parent = {origin: origin}
    frontier = [origin]
    while frontier and destination not in parent:
        following = []
        for system in frontier:
            for neighbour in gates[system]:
                if neighbour not in parent:
                    parent[neighbour] = system
                    following.append(neighbour)
        frontier = following
    if destination not in parent:
        return None
    path = [destination]
    while path[-1] != origin:
        path.append(parent[path[-1]])
    return path[::-1]


def _take_fault(server, path):
    with server.lock:
        faults = server.data.setdefault("game_api_faults", [])
        for fault in faults:
            if path.startswith(fault.get("path", "/")):
                if "count" in fault:
                    fault["count"] -= 1
                    if fault["count"] <= 0:
                        faults.remove(fault)
                return fault
    return None


@handler("game_api_fault")
def game_api_fault(ex, route):
    command = ex.json() if ex.body else {}
    with ex.server.lock:
        faults = ex.server.data.setdefault("game_api_faults", [])
        if command:
            faults.append(command)
        else:
            faults.clear()
    ex.send(200, "ok")


def _answer_fault(ex, fault, origin):
    kind = fault["fault"]
    if kind == "slow":
        ex.sleep(float(fault.get("seconds", 10)))
        return False  # then the ordinary answer
    if kind == "oversized":
        item = b"30000142,"
        ex.send(200, b"[" + item * (4 * 1024 * 1024 // len(item) + 1) + b"1]", content_type="application/json")
    elif kind == "malformed":
        ex.send(200, "not json at all {", content_type="application/json")
    elif kind == "shape":
        ex.send_json(200, {"unexpected": [1, 2, 3]})
    elif kind == "status":
        status = int(fault.get("status", 503))
        ex.send(status, "" if status == 204 else "fault", content_type=None if status == 204 else "text/plain")
    elif kind == "redirect":
        ex.send(302, "", [("Location", ex.path)])
    elif kind == "cut":
        ex.reset()
    elif kind == "bad_route":
        ex.send_json(200, {"route": [origin]})
    return True


@handler("game_api")
def game_api(ex, route):
    universe = _universe(ex.server, route["universe"])
    parts = ex.path.strip("/").split("/")
    origin = int(parts[1]) if len(parts) == 3 and parts[0] == "route" and parts[1].isdigit() else 0
    fault = _take_fault(ex.server, ex.path)
    if fault is not None and _answer_fault(ex, fault, origin):
        return
    if ex.method == "GET" and ex.path == "/universe/systems/":
        ids = universe["ids"]
        if route.get("limit") is not None:
            ids = ids[:int(route["limit"])]
        ex.send_json(200, ids)
    elif ex.method == "POST" and ex.path == "/universe/names/":
        names = universe["names"]
        ex.send_json(200, [{"id": i, "name": names[i], "category": "solar_system"} for i in ex.json() if i in names])
    elif ex.method == "POST" and len(parts) == 3 and parts[0] == "route" and parts[1].isdigit() and parts[2].isdigit():
        path = _route(universe["gates"], int(parts[1]), int(parts[2]))
        if path is None:
            ex.send_json(404, {"error": "No route found"})
        else:
            ex.send_json(200, {"route": path})
    else:
        ex.send_json(404, {"error": "Not found"})
