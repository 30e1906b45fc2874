"""The game's names endpoint for the settings sync: POST a JSON list of ids,
get [{"id": ..., "name": ..., "category": "character"}, ...] back.

Route keys: "names" (an object id -> name; ids not in it are named
"Pilot <id>"), "unnamed" (ids left out of the answer), "odd" (true: the answer
also holds elements with a string id and elements without a name)."""

import json

from loopback import handler


@handler("character_names")
def character_names(ex, route):
    try:
        ids = json.loads(ex.body.decode("utf-8"))
    except ValueError:
        ex.send_json(400, {"error": "not a list of ids"})
        return
    names = route.get("names", {})
    unnamed = set(route.get("unnamed", []))
    answer = [{"id": i, "name": names.get(str(i), "Pilot %d" % i), "category": "character"}
              for i in ids if i not in unnamed]
    if route.get("odd"):
        answer += [{"id": str(i), "name": "String id %d" % i} for i in ids]
        answer += [{"id": i, "category": "character"} for i in ids]
        answer += [{"id": i, "name": None} for i in ids]
    ex.send_json(200, answer)
