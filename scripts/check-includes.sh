#!/usr/bin/env bash
# Checks that every include between the program's folders points down:
#   app -> tool folders -> toolbox -> kit -> tools, gamesettings, updates -> platform -> core
# A tool folder under src/ui includes no other tool folder. Exits 1 and names each
# include that points up or sideways.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${1:-src}" <<'PY'
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
TOOLS = {"intel", "multibox", "local_warning", "translation", "settings_sync", "updates"}
BASE = {"core": 0, "platform": 1, "tools": 2, "gamesettings": 2, "updates": 2}
UI = {"kit": 3, "toolbox": 4, "app": 6}


def place(path):
    """(level, group) of a path relative to src, or None when it is not one of ours."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) == 1:
        return (7, "main")  # main.cpp and the other entry files at the top
    if parts[0] in BASE:
        return (BASE[parts[0]], parts[0])
    if parts[0] == "ui" and len(parts) > 2:
        if parts[1] in UI:
            return (UI[parts[1]], parts[1])
        if parts[1] in TOOLS:
            return (5, "ui/" + parts[1])
    if parts[0] == "ui":
        return (-1, "ui")  # a file at the top of src/ui: not allowed
    return None


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
faults = []
for file in sorted(root.rglob("*")):
    if file.suffix not in (".h", ".cpp", ".in"):
        continue
    rel = file.relative_to(root).as_posix()
    own = place(rel)
    if own is None:
        continue
    if own[0] == -1:
        faults.append(f"{rel}: source file at the top of src/ui")
        continue
    for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
        match = include.match(line)
        if not match:
            continue
        target = place(match.group(1))
        if target is None or target[1] == own[1]:
            continue
        if target[0] > own[0] or (target[0] == own[0] == 5) or target[0] == -1:
            faults.append(f"{rel}:{number}: {own[1]} must not include {match.group(1)}")

for fault in faults:
    print(fault)
if faults:
    print(f"check-includes: {len(faults)} include(s) point up or across")
    sys.exit(1)
print("check-includes: every include points down")
PY
