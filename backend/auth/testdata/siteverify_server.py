#!/usr/bin/env python3
"""A stand-in for the reCAPTCHA verification service, for the password login tests.

Listens on 127.0.0.1 on a free port, prints the port on a line of its own, and answers
POST /recaptcha/api/siteverify by the "response" field of the form it is sent:
  yes    200 {"success": true}
  no     200 {"success": false}
  none   200 {}
  e500   500 {"success": true}
  junk   200 with a body that is not JSON
A request that is not exactly such a form (other path or method, another "Content-Type", other
fields, fields out of ascending order, or a secret other than the first argument) gets 400.
POST /count answers with the number of verification requests seen so far.
It ends when its standard input closes, so it cannot outlive the test that started it.
"""
import http.server
import os
import sys
import threading
import urllib.parse

SECRET = sys.argv[1]
ANSWERS = {
    "yes": (200, b'{"success": true}'),
    "no": (200, b'{"success": false}'),
    "none": (200, b"{}"),
    "e500": (500, b'{"success": true}'),
    "junk": (200, b"<html>not json</html>"),
}
count = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("ascii")
        with lock:
            if self.path == "/count":
                return self.reply(200, str(count).encode())
            count += 1
        if (self.path != "/recaptcha/api/siteverify"
                or self.headers.get("Content-Type") != "application/x-www-form-urlencoded"):
            return self.reply(400, b"")
        try:
            form = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)
        except ValueError:
            return self.reply(400, b"")
        names = [name for name, _ in form]
        values = dict(form)
        if names != ["response", "secret"] or values["secret"] != SECRET:
            return self.reply(400, b"")
        self.reply(*ANSWERS.get(values["response"], (400, b"")))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
