"""What the end-to-end tests share: Server, one `quenlow serve` process on a temporary root and
database, and SharedServer, a test case whose tests share one such server.

Each test file is run as `FILE.py PATH/TO/quenlow`; its main block sets QUENLOW from that.
"""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

QUENLOW = None
ADMIN_PASSWORD = "correct horse battery"
# The events that run hooks; each has a before_ and an after_ list of commands.
HOOK_EVENTS = ("upload", "save", "delete", "rename", "copy")


class Server:
    """One `quenlow serve` process on the given root and database."""

    def __init__(self, tmp, *extra, trusted=True):
        self.tmp = tmp
        self.err = open(os.path.join(tmp, "server.log"), "ab+")
        start = self.err.tell()
        # The tests speak for many clients through X-Forwarded-For, as a local proxy would.
        proxies = ["--trusted-proxies", "127.0.0.1"] if trusted else []
        self.proc = subprocess.Popen(
            [QUENLOW, "serve", "--port", "0", "--root", os.path.join(tmp, "root"),
             "--database", os.path.join(tmp, "q.db"), "--indexing-interval", "0", *proxies,
             *extra],
            stderr=self.err, stdout=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            self.err.seek(start)
            text = self.err.read().decode()
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", text)
            if m:
                self.port = int(m.group(1))
                self.log = text
                break
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("server did not start:\n" + text)
            time.sleep(0.05)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=20)
        finally:
            self.err.close()

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.read(), resp
        finally:
            conn.close()

    def login(self, user, password, address="198.51.100.1"):
        status, body, _ = self.request(
            "POST", "/api/login", json.dumps({"username": user, "password": password}),
            {"X-Forwarded-For": address})
        return status, body.decode()

    def add_user(self, admin_token, name, scope, perm):
        """Creates NAME (password NAME-pass) through the users API; asserts the 201."""
        body = {"what": "user", "which": [], "data": {
            "username": name, "password": name + "-pass", "scope": scope, "locale": "en",
            "perm": perm}}
        status, reply, _ = self.request("POST", "/api/users", json.dumps(body),
                                        {"X-Auth": admin_token})
        assert status == 201, (status, reply)

    def curl(self, *args):
        out = subprocess.run(["curl", "-sS", *args], capture_output=True, check=True)
        return out.stdout

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def raw_exchange(self, data):
        """Sends bytes as they are and returns what came back before the server closed or
        a second of silence."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            out = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    out += chunk
            except socket.timeout:
                pass
            return out


class SharedServer(unittest.TestCase):
    """One server for all the tests of a class, on a fresh temporary folder TMP that holds the
    served tree ROOT and the database. The server runs with ADMIN_PASSWORD, no indexing timer
    and SERVE_FLAGS; TOKEN is the administrator's session. make_tree fills ROOT before the
    first start."""

    SERVE_FLAGS = ()

    @classmethod
    def setUpClass(cls):
        cls.tmpdir = tempfile.TemporaryDirectory()
        cls.tmp = cls.tmpdir.name
        cls.root = os.path.join(cls.tmp, "root")
        os.makedirs(cls.root)
        cls.make_tree()
        cls.start()

    @classmethod
    def tearDownClass(cls):
        if cls.server.proc.poll() is None:
            cls.server.stop()
        cls.tmpdir.cleanup()

    @classmethod
    def make_tree(cls):
        """Fills ROOT before the server first starts; nothing here."""

    @classmethod
    def start(cls, *extra):
        cls.server = Server(cls.tmp, "--admin-password", ADMIN_PASSWORD, *cls.SERVE_FLAGS, *extra)
        status, cls.token = cls.server.login("admin", ADMIN_PASSWORD)
        assert status == 200, (status, cls.token)

    @classmethod
    def restart(cls, *extra):
        cls.server.stop()
        cls.start(*extra)

    @classmethod
    def on_disk(cls, rel):
        """The path under ROOT of a tree path."""
        return os.path.join(cls.root, rel.lstrip("/"))

    @classmethod
    def read(cls, rel):
        with open(cls.on_disk(rel), "rb") as f:
            return f.read()

    @classmethod
    def write(cls, rel, data):
        """Writes the file at the tree path rel, making the folders it needs."""
        path = cls.on_disk(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    @classmethod
    def make_user(cls, name, scope, perm):
        """Creates NAME (password NAME-pass) and returns a session token of his."""
        cls.server.add_user(cls.token, name, scope, perm)
        status, token = cls.server.login(name, name + "-pass")
        assert status == 200, (status, token)
        return token

    @classmethod
    def get_settings(cls):
        status, body, _ = cls.server.request("GET", "/api/settings",
                                             headers={"X-Auth": cls.token})
        assert status == 200, (status, body)
        return json.loads(body)

    @classmethod
    def put_settings(cls, settings):
        status, body, _ = cls.server.request("PUT", "/api/settings", json.dumps(settings),
                                             {"X-Auth": cls.token})
        assert status == 200, (status, body)

    @classmethod
    def set_settings(cls, commands=None, rules=None):
        """Given COMMANDS ({"before_upload": [...], ...}), every event's hooks become its (none
        for an event it does not name); given RULES, the rules become them."""
        settings = cls.get_settings()
        if commands is not None:
            for event in HOOK_EVENTS:
                for when in ("before", "after"):
                    key = "%s_%s" % (when, event)
                    settings["commands"][key] = commands.get(key, [])
        if rules is not None:
            settings["rules"] = rules
        cls.put_settings(settings)
