#!/usr/bin/env python3
"""Makes the release bundle of the program: a folder Tavrik-Tools holding the program file and
its bundle.json, and the zip the update server offers for it.

    scripts/make-bundle.py [--binary build/src/tavrik] [--out dist] [--version V] [--entry NAME]

The version defaults to the one the program is built with (src/core/version.h). The zip is
dist/Tavrik-Tools-<version>-x86_64-unknown-linux-gnu.zip with the single root folder
"Tavrik-Tools" and the files' Unix modes. Signing the update manifest is done elsewhere, with
the release key.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import stat
import sys
import zipfile
from pathlib import Path

ROOT = "Tavrik-Tools"
TARGET = "x86_64-unknown-linux-gnu"
ENTRIES = ("Tavrik-Tools", "Vessik百宝箱")
REPO = Path(__file__).resolve().parent.parent


def program_version():
    text = (REPO / "src" / "core" / "version.h").read_text(encoding="utf-8")
    return re.search(r'kProgramVersion = "([^"]+)"', text).group(1)


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            sha.update(block)
    return sha.hexdigest()


def write_manifest(folder, version, entry):
    files = []
    for path in sorted(p for p in folder.rglob("*") if p.is_file() and not p.is_symlink()):
        relative = path.relative_to(folder).as_posix()
        if relative == "bundle.json":
            continue
        files.append({"path": relative, "sha256": digest(path), "size": path.stat().st_size})
    manifest = {"schema": 1, "version": version, "target": TARGET, "entry": entry, "files": files}
    (folder / "bundle.json").write_text(json.dumps(manifest, ensure_ascii=False, separators=(",", ":")),
                                        encoding="utf-8")


def write_zip(folder, zip_path):
    def info(name, path):
        zi = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        zi.create_system = 3
        mode = path.lstat().st_mode
        zi.external_attr = (mode & 0xFFFF) << 16 | (0x10 if stat.S_ISDIR(mode) else 0)
        zi.compress_type = zipfile.ZIP_DEFLATED
        return zi

    with zipfile.ZipFile(zip_path, "w") as zf:
        zf.writestr(info(ROOT + "/", folder), b"")
        for path in sorted(folder.rglob("*")):
            name = ROOT + "/" + path.relative_to(folder).as_posix()
            if path.is_dir():
                zf.writestr(info(name + "/", path), b"")
            else:
                zf.writestr(info(name, path), path.read_bytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(REPO / "build" / "src" / "tavrik"))
    parser.add_argument("--out", default=str(REPO / "dist"))
    parser.add_argument("--version", default=program_version())
    parser.add_argument("--entry", default=ENTRIES[0], choices=ENTRIES)
    args = parser.parse_args()

    out = Path(args.out)
    folder = out / ROOT
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copyfile(args.binary, folder / args.entry)
    os.chmod(folder / args.entry, 0o755)
    write_manifest(folder, args.version, args.entry)
    zip_path = out / f"Tavrik-Tools-{args.version}-{TARGET}.zip"
    write_zip(folder, zip_path)
    print(zip_path)


if __name__ == "__main__":
    sys.exit(main())
