#!/usr/bin/env python3
"""Writes hostile bundle zips into a folder, one file per case (<case>.zip).

Each breaks one archive rule of the updater's unpacking. Sizes and names that zipfile
will not write are patched into the bytes afterwards, in the local header and in the
central directory alike, so the archive stays self-consistent.
"""
import io
import warnings
import stat
import struct
import sys
import zipfile
from pathlib import Path

ROOT = "Tavrik-Tools"


def info(name, mode=None, system=3, attr=None):
    zi = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    zi.create_system = system
    zi.compress_type = zipfile.ZIP_DEFLATED
    if attr is not None:
        zi.external_attr = attr
    elif mode is not None:
        zi.external_attr = mode << 16
    else:
        zi.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10 if name.endswith("/") else (stat.S_IFREG | 0o644) << 16
    return zi


def build(entries):
    """entries: list of (ZipInfo, bytes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for zi, data in entries:
            zf.writestr(zi, data)
    return bytearray(out.getvalue())


def central_entries(data):
    """Yields (central offset, local offset, name bytes) of each central directory entry."""
    eocd = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
    pos = offset
    for _ in range(count):
        assert data[pos:pos + 4] == b"PK\x01\x02"
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        name = bytes(data[pos + 46:pos + 46 + name_len])
        yield pos, local, name
        pos += 46 + name_len + extra_len + comment_len


def patch_size(data, name, size):
    """Declares `size` as the uncompressed size of entry `name`."""
    for central, local, entry in central_entries(data):
        if entry == name.encode():
            struct.pack_into("<I", data, central + 24, size)
            struct.pack_into("<I", data, local + 22, size)
            return data
    raise KeyError(name)


def file(name, data=b"x", **kw):
    return (info(name, **kw), data)


def folder(name, **kw):
    return (info(name, **kw), b"")


def cases():
    ok = [folder(ROOT + "/"), file(ROOT + "/bundle.json", b"{}")]
    yield "parent_dir", build(ok + [file(ROOT + "/../escape")])
    yield "absolute", build(ok + [file("/" + ROOT + "/abs")])
    yield "backslash", build(ok + [file(ROOT + "\\win")])
    yield "drive", build(ok + [file("C:" + ROOT + "/drive")])
    yield "reserved", build(ok + [file(ROOT + "/con.txt")])
    yield "symlink", build(ok + [file(ROOT + "/link", b"/etc/passwd", mode=stat.S_IFLNK | 0o777)])
    yield "device", build(ok + [file(ROOT + "/dev", b"", mode=stat.S_IFCHR | 0o600)])
    yield "fifo", build(ok + [file(ROOT + "/fifo", b"", mode=stat.S_IFIFO | 0o600)])
    yield "unix_folder_without_slash", build(ok + [file(ROOT + "/dir", b"", mode=stat.S_IFDIR | 0o755)])
    yield "dos_folder_without_slash", build(ok + [file(ROOT + "/dir", b"", system=0, attr=0x10)])
    yield "duplicate_file", build(ok + [file(ROOT + "/a"), file(ROOT + "/a")])
    yield "file_and_folder", build(ok + [file(ROOT + "/a"), folder(ROOT + "/a/")])
    yield "wrong_root", build(ok + [file("Other/x")])
    # The folder entry declares 2 GiB - 1 (nothing is written for it); the file's one byte
    # reaches 2 GiB exactly, which passes; in the next case one byte more does not.
    yield "declared_2gib", patch_size(build([folder(ROOT + "/"), file(ROOT + "/one")]), ROOT + "/", 2**31 - 1)
    yield "declared_2gib_plus_1", patch_size(build([folder(ROOT + "/"), file(ROOT + "/one")]), ROOT + "/", 2**31)
    # Data longer or shorter than declared.
    yield "data_longer", patch_size(build(ok + [file(ROOT + "/long", b"y" * 100)]), ROOT + "/long", 10)
    yield "data_shorter", patch_size(build(ok + [file(ROOT + "/short", b"y" * 100)]), ROOT + "/short", 101)
    # Declares one byte but inflates to 64 MiB: only two bytes may ever be read.
    yield "bomb", patch_size(build(ok + [file(ROOT + "/bomb", bytes(64 << 20))]), ROOT + "/bomb", 1)
    many = [folder(ROOT + "/")] + [file(f"{ROOT}/f{i}", b"") for i in range(19999)]
    yield "entries_20000", build(many)
    yield "entries_20001", build(many + [file(ROOT + "/last", b"")])


def main():
    warnings.simplefilter("ignore")
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    only = set(sys.argv[2:])
    for name, data in cases():
        if only and name not in only:
            continue
        (out / f"{name}.zip").write_bytes(bytes(data))


if __name__ == "__main__":
    main()
