#!/usr/bin/env python3
"""A small HTTP server for the client tests.

Listens on 127.0.0.1 on a free port, prints the port on a line of its own, and serves POSTs:
  /echo        200, a JSON description of the request (method, target, headers, body and the
               form as Python's own parser reads it)
  /status/N    status N with the body "status body"
  /size/N      200 with a body of N bytes
  /redirect    302 to /echo
  /hang        never answers
It ends when its standard input closes, so it cannot outlive the test that started it.
"""
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if status == 302:
            self.send_header("Location", "/echo")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path = urllib.parse.urlsplit(self.path).path
        parts = path.split("/")
        if path == "/echo":
            text = body.decode("ascii")
            form = urllib.parse.parse_qsl(text, keep_blank_values=True,
                                          strict_parsing=True) if text else []
            description = {
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": text,
                "form": form,
            }
            self.reply(200, json.dumps(description).encode(), "application/json")
        elif len(parts) == 3 and parts[1] == "status":
            self.reply(int(parts[2]), b"status body")
        elif len(parts) == 3 and parts[1] == "size":
            self.reply(200, b"x" * int(parts[2]))
        elif path == "/redirect":
            self.reply(302, b"")
        elif path == "/hang":
            time.sleep(3600)
        else:
            self.reply(404, b"not found")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up early (the body-bound and time-out tests) is expected.
        pass


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


main()
