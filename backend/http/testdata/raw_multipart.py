#!/usr/bin/python3
"""Independent reader of a multipart/byteranges reply for the raw download tests.

usage: raw_multipart.py CONTENT_TYPE BODY_PATH

Parses the body with Python's email package and prints one line per part:
"<Content-Range> <Content-Type> <hex of the part's bytes>". Exits non-zero when the reply is not
a well-formed multipart/byteranges message.
"""
import email.parser
import email.policy
import sys


def main():
    content_type, path = sys.argv[1], sys.argv[2]
    body = open(path, "rb").read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("ascii") + b"\r\n\r\n" + body)
    if message.get_content_type() != "multipart/byteranges" or not message.is_multipart():
        raise ValueError("not multipart/byteranges: " + message.get_content_type())
    if message.defects:
        raise ValueError("defects: %r" % message.defects)
    for part in message.iter_parts():
        if part.defects:
            raise ValueError("part defects: %r" % part.defects)
        payload = part.get_payload(decode=True)
        print(part["Content-Range"], part.get_content_type(), payload.hex())


if __name__ == "__main__":
    main()
