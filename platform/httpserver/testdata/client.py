#!/usr/bin/env python3
"""Sends requests over one keep-alive connection with http.client and prints what came back.

Usage: client.py PORT 'JSON list of requests'
Each request: {"method", "path", "headers": {..}, "size": N, "chunk": M}. A body of N bytes
(a fixed pseudo-random sequence) is sent with a Content-Length, or chunked in pieces of M bytes
when "chunk" is given. The output is one JSON list with, per request: "status", "headers"
(a list of [name, value]), "body" (text, when short), "length", "crc" (zlib CRC-32 of the body
received), "sent_crc" (of the body sent) and "local_port" (of the connection used).
"""
import http.client
import json
import random
import sys
import zlib


def body_bytes(size):
    rng = random.Random(size)
    return rng.randbytes(size)


def pieces(data, chunk):
    for i in range(0, len(data), chunk):
        yield data[i:i + chunk]


def main():
    port = int(sys.argv[1])
    requests = json.loads(sys.argv[2])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    out = []
    for r in requests:
        data = body_bytes(r.get("size", 0)) if "size" in r else None
        headers = dict(r.get("headers", {}))
        if data is not None and "chunk" in r:
            conn.request(r["method"], r["path"], body=pieces(data, r["chunk"]), headers=headers,
                         encode_chunked=True)
        else:
            conn.request(r["method"], r["path"], body=data, headers=headers)
        local_port = conn.sock.getsockname()[1]
        resp = conn.getresponse()
        got = resp.read()
        out.append({
            "status": resp.status,
            "headers": [[k, v] for k, v in resp.getheaders()],
            "body": got.decode("latin-1") if len(got) <= 4096 else "",
            "length": len(got),
            "crc": zlib.crc32(got),
            "sent_crc": zlib.crc32(data) if data is not None else 0,
            "local_port": local_port,
        })
    conn.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
