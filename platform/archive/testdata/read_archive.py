#!/usr/bin/python3
"""Independent reader for the archive tests: lists an archive with Python's own modules.

usage: read_archive.py FORMAT PATH   (FORMAT: zip tar tar.gz tar.bz2 tar.xz tar.lz4 tar.sz, or
       zipnames: only the member names, for archives too large to read member by member here)

Prints one line per member: hex(name) type size sha256 mode mtime [zip method], then lines
starting with "#" for format facts (Snappy chunk counts). Exits non-zero on any fault.
"""
import hashlib
import io
import subprocess
import sys
import tarfile
import time
import zipfile
import zlib

import crc32c
import snappy


def read_snappy_framing(data):
    """A minimal reader of the Snappy framing format over the block decompressor."""
    pos, out, seen_id = 0, bytearray(), False
    counts = {0x00: 0, 0x01: 0}
    while pos < len(data):
        if pos + 4 > len(data):
            raise ValueError("truncated chunk header")
        kind = data[pos]
        length = int.from_bytes(data[pos + 1:pos + 4], "little")
        body = data[pos + 4:pos + 4 + length]
        if len(body) != length:
            raise ValueError("truncated chunk")
        pos += 4 + length
        if kind == 0xFF:
            if body != b"sNaPpY":
                raise ValueError("bad stream identifier")
            seen_id = True
            continue
        if not seen_id:
            raise ValueError("data before the stream identifier")
        if kind in (0x00, 0x01):
            if length < 4:
                raise ValueError("chunk without checksum")
            want = int.from_bytes(body[:4], "little")
            chunk = snappy.uncompress(body[4:]) if kind == 0x00 else body[4:]
            if len(chunk) > 65536:
                raise ValueError("chunk holds more than 65536 bytes")
            crc = crc32c.crc32c(chunk)
            masked = (((crc >> 15) | (crc << 17)) + 0xA282EAD8) & 0xFFFFFFFF
            if masked != want:
                raise ValueError("checksum mismatch")
            out += chunk
            counts[kind] += 1
        elif 0x02 <= kind <= 0x7F:
            raise ValueError("reserved unskippable chunk %#x" % kind)
        # 0x80..0xFE: skippable
    if not seen_id:
        raise ValueError("no stream identifier")
    return bytes(out), counts


def line(name, kind, content, size, mode, mtime, extra=""):
    digest = hashlib.sha256(content).hexdigest() if content is not None else "-"
    print(name.hex(), kind, size, digest, "%o" % mode, int(mtime), extra)


def list_zip(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            raise ValueError("bad member " + bad)
        for info in z.infolist():
            raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
            mtime = time.mktime(info.date_time + (0, 0, -1))
            mode = (info.external_attr >> 16) & 0o7777
            if info.is_dir():
                line(raw.rstrip(b"/"), "d", None, 0, mode, mtime, "m%d" % info.compress_type)
            else:
                line(raw, "f", z.read(info), info.file_size, mode, mtime,
                     "m%d" % info.compress_type)


def list_tar(fileobj=None, path=None, mode="r:"):
    with tarfile.open(name=path, fileobj=fileobj, mode=mode, encoding="utf-8",
                      errors="surrogateescape") as t:
        for m in t:
            raw = m.name.encode("utf-8", "surrogateescape")
            if m.isdir():
                line(raw, "d", None, 0, m.mode, m.mtime)
            elif m.isfile():
                line(raw, "f", t.extractfile(m).read(), m.size, m.mode, m.mtime)
            else:
                raise ValueError("unexpected member type")


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    if fmt == "zip":
        list_zip(path)
    elif fmt == "zipnames":
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                print(info.filename.encode("cp437").hex())
    elif fmt == "tar":
        list_tar(path=path)
    elif fmt == "tar.gz":
        raw = open(path, "rb").read()
        d = zlib.decompressobj(31)
        d.decompress(raw)
        if not d.eof or d.unused_data:
            raise ValueError("not exactly one gzip member")
        list_tar(path=path, mode="r:gz")
    elif fmt == "tar.bz2":
        list_tar(path=path, mode="r:bz2")
    elif fmt == "tar.xz":
        list_tar(path=path, mode="r:xz")
    elif fmt == "tar.lz4":
        plain = subprocess.run(["lz4", "-dc", path], check=True, capture_output=True).stdout
        list_tar(fileobj=io.BytesIO(plain))
    elif fmt == "tar.sz":
        plain, counts = read_snappy_framing(open(path, "rb").read())
        print("#chunks compressed=%d uncompressed=%d" % (counts[0], counts[1]))
        list_tar(fileobj=io.BytesIO(plain))
    else:
        raise ValueError("unknown format " + fmt)


if __name__ == "__main__":
    main()
