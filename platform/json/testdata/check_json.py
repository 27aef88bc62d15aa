"""Reads the encoder's output with Python's own JSON reader.

Each input line is "<JSON text>\t<Python expression over v>"; the line passes when the text is
exactly one valid JSON value and the expression, with v bound to the decoded value, is true.
Prints one line per failure; exits 1 when any line fails.
"""
import base64
import datetime
import json
import sys

failed = 0
with open(sys.argv[1], encoding="utf-8") as f:
    for number, line in enumerate(f, 1):
        text, expr = line.rstrip("\n").split("\t", 1)
        try:
            v = json.loads(text)
            ok = eval(expr, {"base64": base64, "datetime": datetime, "v": v})
        except Exception as e:  # report and go on with the next line
            ok = False
            expr += f" ({e!r})"
        if not ok:
            failed += 1
            print(f"line {number}: {text} does not satisfy {expr}")
sys.exit(1 if failed else 0)
