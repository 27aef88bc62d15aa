#!/usr/bin/python3
"""End-to-end checks of `quenlow serve` over real sockets.

Starts the program on a free loopback port with a temporary root and database and talks to it
with curl and http.client. Usage: e2e_test.py PATH/TO/quenlow
"""
import hashlib
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

import crc32c
import snappy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_server  # noqa: E402
from e2e_server import ADMIN_PASSWORD, Server  # noqa: E402


def unsnappy_frames(blob):
    """Reads the Snappy framing format: chunks of a type byte and a 24-bit length; compressed
    and uncompressed data chunks carry the masked CRC-32C of their uncompressed bytes."""
    out, pos = b"", 0
    assert blob[:10] == b"\xff\x06\x00\x00sNaPpY", blob[:10]
    while pos < len(blob):
        kind, length = blob[pos], int.from_bytes(blob[pos + 1:pos + 4], "little")
        body = blob[pos + 4:pos + 4 + length]
        pos += 4 + length
        if kind in (0x00, 0x01):
            data = snappy.uncompress(body[4:]) if kind == 0x00 else body[4:]
            crc = crc32c.crc32c(data)
            masked = (((crc >> 15) | (crc << 17)) + 0xA282EAD8) & 0xFFFFFFFF
            assert masked == int.from_bytes(body[:4], "little"), "bad chunk checksum"
            out += data
        elif kind < 0x80:
            raise AssertionError("unknown unskippable chunk %d" % kind)
    return out


def status_of(reply):
    m = re.match(rb"HTTP/1\.1 (\d{3})", reply)
    return int(m.group(1)) if m else None


class EndToEnd(e2e_server.SharedServer):
    SERVE_FLAGS = ("--enable-exec",)

    @classmethod
    def make_tree(cls):
        cls.write("a.txt", b"hello world\n")
        cls.write("docs/report.md", b"# report\n")
        cls.write("docs/sub/data.bin", bytes(range(256)) * 64)
        with open(os.path.join(cls.tmp, "secret.txt"), "w") as f:
            f.write("outside the root\n")

    def auth(self, extra=None):
        h = {"X-Auth": self.token}
        h.update(extra or {})
        return h

    def get_json(self, path):
        status, body, resp = self.server.request("GET", path, headers=self.auth())
        self.assertEqual(status, 200, body)
        self.assertEqual(resp.getheader("Content-Type"), "application/json; charset=utf-8")
        return json.loads(body)

    def test_01_health_and_unknown_routes(self):
        self.assertEqual(self.server.request("GET", "/health")[:2], (200, b"ok"))
        self.assertEqual(self.server.request("GET", "/api/nothing/here")[0], 404)
        # Paths the API does not own answer the browser application.
        status, body, resp = self.server.request("GET", "/nothing/here")
        self.assertEqual(status, 200)
        self.assertEqual(resp.getheader("Content-Type"), "text/html; charset=utf-8")
        self.assertIn(b'<script id="app-config" type="application/json">', body)
        status, body, resp = self.server.request("DELETE", "/api/settings")
        self.assertEqual(status, 405)
        self.assertEqual(resp.getheader("Allow"), "GET, HEAD, PUT")
        self.assertEqual(self.server.request("GET", "/api/signup")[0], 405)
        # The first start printed no drawn password, since one was given.
        self.assertNotIn("shown only this once", self.server.log)

    def test_02_login_and_renew(self):
        self.assertEqual(self.server.login("admin", "wrong")[0], 403)
        self.assertEqual(self.server.login("nobody", "x")[0], 403)
        status, _, _ = self.server.request("POST", "/api/login", "{not json",
                                           {"X-Forwarded-For": "198.51.100.2"})
        self.assertEqual(status, 403)
        # curl, the other client, logs in too.
        token = self.server.curl("-X", "POST", "-d",
                                 json.dumps({"username": "admin", "password": ADMIN_PASSWORD}),
                                 self.server.url("/api/login")).decode()
        self.assertEqual(token.count("."), 2)
        status, body, _ = self.server.request("POST", "/api/renew", headers=self.auth())
        self.assertEqual(status, 200)
        self.assertEqual(body.count(b"."), 2)
        self.assertEqual(self.server.request("POST", "/api/renew")[0], 401)
        self.assertEqual(self.server.request("GET", "/api/resources/")[0], 401)

    def test_03_login_rate_limit(self):
        addr = "203.0.113.77"
        for _ in range(5):
            self.assertEqual(self.server.login("admin", "guess", addr)[0], 403)
        self.assertEqual(self.server.login("admin", ADMIN_PASSWORD, addr)[0], 429)
        # Another address is not held back.
        self.assertEqual(self.server.login("admin", ADMIN_PASSWORD, "203.0.113.78")[0], 200)

    def test_04_listing_and_checksum(self):
        listing = self.get_json("/api/resources/")
        names = sorted(i["name"] for i in listing["items"])
        self.assertEqual(names, ["a.txt", "docs"])
        info = self.get_json("/api/resources/a.txt?checksum=sha256")
        self.assertEqual(info["checksums"]["sha256"],
                         hashlib.sha256(b"hello world\n").hexdigest())
        self.assertEqual(self.server.request("GET", "/api/resources/missing",
                                             headers=self.auth())[0], 404)
        usage = self.get_json("/api/usage/")
        self.assertGreater(usage["total"], 0)

    def test_05_put_with_hooks_after_settings_change(self):
        marker = os.path.join(self.tmp, "hook-ran")
        settings = self.get_json("/api/settings")
        settings["commands"]["after_save"] = ["touch " + marker]
        status, body, _ = self.server.request("PUT", "/api/settings", json.dumps(settings),
                                              self.auth())
        self.assertEqual(status, 200, body)
        # The very next request runs with the changed settings.
        status, body, resp = self.server.request("PUT", "/api/resources/a.txt", b"new content\n",
                                                 self.auth())
        self.assertEqual(status, 200, body)
        self.assertTrue(resp.getheader("ETag"))
        with open(os.path.join(self.tmp, "root", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new content\n")
        self.assertTrue(os.path.exists(marker))

    def test_06_raw_download_with_ranges(self):
        data = bytes(range(256)) * 64
        got = self.server.curl("-H", "X-Auth: " + self.token, "-r", "10-19",
                               self.server.url("/api/raw/docs/sub/data.bin"))
        self.assertEqual(got, data[10:20])
        status, body, resp = self.server.request("GET", "/api/raw/docs/sub/data.bin",
                                                 headers=self.auth({"Range": "bytes=-5"}))
        self.assertEqual(status, 206)
        self.assertEqual(body, data[-5:])
        self.assertEqual(resp.getheader("Content-Range"), "bytes %d-%d/%d" %
                         (len(data) - 5, len(data) - 1, len(data)))

    def test_07_archives(self):
        # Members are named relative to the directory archived.
        want = {"report.md": b"# report\n", "sub/data.bin": bytes(range(256)) * 64}

        def untar(blob, mode):
            with tarfile.open(fileobj=io.BytesIO(blob), mode=mode) as t:
                return {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}

        def unlz4(blob):
            return subprocess.run(["lz4", "-dc"], input=blob, capture_output=True,
                                  check=True).stdout

        readers = {
            "zip": lambda b: {n: zipfile.ZipFile(io.BytesIO(b)).read(n)
                              for n in zipfile.ZipFile(io.BytesIO(b)).namelist()
                              if not n.endswith("/")},
            "tar": lambda b: untar(b, "r:"),
            "targz": lambda b: untar(b, "r:gz"),
            "tarbz2": lambda b: untar(b, "r:bz2"),
            "tarxz": lambda b: untar(b, "r:xz"),
            "tarlz4": lambda b: untar(unlz4(b), "r:"),
            "tarsz": lambda b: untar(unsnappy_frames(b), "r:"),
        }
        for algo, read in readers.items():
            with self.subTest(algo=algo):
                status, body, _ = self.server.request("GET", "/api/raw/?files=docs&algo=" + algo,
                                                      headers=self.auth())
                self.assertEqual(status, 200)
                got = {k.lstrip("./"): v for k, v in read(body).items()}
                self.assertEqual(got, want)

    def test_08_share_with_password(self):
        status, body, _ = self.server.request(
            "POST", "/api/share/docs", json.dumps({"password": "s3cret", "expires": "",
                                                   "unit": ""}), self.auth())
        self.assertEqual(status, 200, body)
        link = json.loads(body)
        h, token = link["hash"], link["token"]
        self.assertEqual(self.server.request("GET", "/api/public/share/" + h)[0], 401)
        self.assertEqual(self.server.request("GET", "/api/public/share/" + h, headers={
            "X-SHARE-PASSWORD": "wrong"})[0], 401)
        status, body, _ = self.server.request("GET", "/api/public/share/" + h, headers={
            "X-SHARE-PASSWORD": "s3cret"})
        self.assertEqual(status, 200, body)
        self.assertIn("report.md", [i["name"] for i in json.loads(body)["items"]])
        got = self.server.curl(self.server.url("/api/public/dl/%s/report.md?token=%s" %
                                               (h, token)))
        self.assertEqual(got, b"# report\n")
        shares = self.get_json("/api/shares")
        self.assertIn(h, [s["hash"] for s in shares])
        self.assertEqual(self.server.request("GET", "/api/public/share/nosuchhash")[0], 404)
        EndToEnd.share_hash = h
        # Guessing the password: five failures, then 429 before any check, the right password
        # included; the token needs no guessing.
        for _ in range(4):
            self.assertEqual(self.server.request("GET", "/api/public/share/" + h, headers={
                "X-SHARE-PASSWORD": "guess"})[0], 401)
        status, _, resp = self.server.request("GET", "/api/public/share/" + h, headers={
            "X-SHARE-PASSWORD": "s3cret"})
        self.assertEqual(status, 429)
        self.assertGreater(int(resp.getheader("Retry-After")), 0)
        self.assertEqual(self.server.request(
            "GET", "/api/public/share/%s?token=%s" % (h, token))[0], 200)

    def test_09_search_after_indexing(self):
        deadline = time.time() + 10
        while True:
            status, body, _ = self.server.request("GET", "/api/search/?query=report",
                                                  headers=self.auth())
            self.assertEqual(status, 200)
            results = json.loads(body)
            if results or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertIn("docs/report.md", [r["path"].lstrip("/") for r in results])

    def search_paths(self, query):
        status, body, _ = self.server.request("GET", "/api/search/?query=" + query,
                                              headers=self.auth())
        self.assertEqual(status, 200)
        return [r["path"].lstrip("/") for r in json.loads(body)]

    def wait_for(self, check, seconds=5):
        deadline = time.time() + seconds
        while not check() and time.time() < deadline:
            time.sleep(0.05)
        return check()

    def test_09b_files_copied_in_from_outside_are_followed(self):
        # Written by this process, not through the server: only the watcher can tell it.
        folder = os.path.join(self.tmp, "root", "dropped")
        os.makedirs(os.path.join(folder, "deep"))
        with open(os.path.join(folder, "deep", "arrived-late.txt"), "w") as f:
            f.write("x\n")
        self.assertTrue(self.wait_for(
            lambda: "dropped/deep/arrived-late.txt" in self.search_paths("arrived-late")))
        listing = self.get_json("/api/resources/dropped/deep")
        self.assertEqual([i["name"] for i in listing["items"]], ["arrived-late.txt"])
        shutil.rmtree(folder)
        self.assertTrue(self.wait_for(lambda: not self.search_paths("arrived-late")))
        self.assertEqual(self.server.request("GET", "/api/resources/dropped/deep",
                                             headers=self.auth())[0], 404)

    def test_10_users(self):
        body = {"what": "user", "which": [], "data": {
            "username": "bob", "password": "bobpass", "scope": "", "locale": "en",
            "perm": {"download": True}}}
        status, reply, resp = self.server.request("POST", "/api/users", json.dumps(body),
                                                  self.auth())
        self.assertEqual(status, 201, reply)
        uid = int(resp.getheader("Location").rsplit("/", 1)[1])
        user = self.get_json("/api/users/%d" % uid)
        self.assertEqual(user["username"], "bob")
        user["locale"] = "fr"
        status, reply, _ = self.server.request(
            "PUT", "/api/users/%d" % uid,
            json.dumps({"what": "user", "which": ["locale"], "data": user}), self.auth())
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.get_json("/api/users/%d" % uid)["locale"], "fr")
        self.assertIn("bob", [u["username"] for u in self.get_json("/api/users")])
        status, bob = self.server.login("bob", "bobpass")
        self.assertEqual(status, 200)
        # Bob is no administrator.
        self.assertEqual(self.server.request("GET", "/api/users", headers={"X-Auth": bob})[0],
                         403)
        EndToEnd.bob_id = uid

    def test_11_malformed_requests(self):
        cases = [
            ("bad method", b"BREW /api/resources/ HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("garbage line", b"\x00\x01\x02 nonsense\r\n\r\n"),
            ("bad escape", b"GET /api/raw/%zz HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("huge header", b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100000 +
             b"\r\n\r\n"),
            ("truncated body", b"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
             b"X-Forwarded-For: 198.51.100.50\r\n\r\n{\"user"),
            ("bad content length", b"PUT /api/resources/a.txt HTTP/1.1\r\nHost: x\r\n"
             b"Content-Length: -4\r\n\r\n"),
        ]
        for name, data in cases:
            with self.subTest(name=name):
                status = status_of(self.server.raw_exchange(data))
                self.assertTrue(status is None or 400 <= status < 500, (name, status))
        # A protocol we do not speak has a status of its own.
        self.assertEqual(status_of(self.server.raw_exchange(
            b"GET /health HTTP/9.9\r\nHost: x\r\n\r\n")), 505)
        auth = self.auth()
        secret = b"outside the root"
        for path in ["/api/raw/../secret.txt", "/api/raw/%2e%2e/secret.txt",
                     "/api/raw/..%2fsecret.txt", "/api/resources/%2e%2e/%2e%2e/secret.txt",
                     "/api/raw/?files=..%2Fsecret.txt&algo=tar",
                     "/api/raw/docs?files=../../secret.txt&algo=zip",
                     "/api/public/dl/%s/..%%2f..%%2fsecret.txt" % getattr(self, "share_hash",
                                                                         "x")]:
            with self.subTest(path=path):
                status, body, _ = self.server.request("GET", path, headers=auth)
                self.assertNotIn(secret, body)
                # A traversal lands inside the root (and finds nothing there), or is refused.
                self.assertTrue(status in (200, 400, 401, 403, 404, 500), status)
                if status == 200 and "algo" not in path:
                    self.fail("served %s" % path)
        for method, path, body in [("POST", "/api/share/docs", "{bad"),
                                   ("PUT", "/api/settings", "[1,2"),
                                   ("POST", "/api/users", "\"text\""),
                                   ("PUT", "/api/users/1", "{}"),
                                   ("GET", "/api/users/notanumber", None),
                                   ("GET", "/api/raw/?algo=rar", None),
                                   ("GET", "/api/resources/a.txt?checksum=crc", None)]:
            with self.subTest(method=method, path=path):
                status, _, _ = self.server.request(method, path, body, auth)
                self.assertTrue(400 <= status < 600 and status != 200, status)
        # Still serving, and the data is intact.
        self.assertEqual(self.server.request("GET", "/health")[:2], (200, b"ok"))
        self.assertEqual(self.get_json("/api/users/1")["username"], "admin")

    def test_12_restart_keeps_everything(self):
        self.assertEqual(self.server.stop(), 0)
        EndToEnd.server = Server(self.tmp, "--signup")
        self.assertNotIn("shown only this once", self.server.log)
        status, token = self.server.login("admin", ADMIN_PASSWORD)
        self.assertEqual(status, 200)
        EndToEnd.token = token
        self.assertEqual(self.get_json("/api/users/%d" % self.bob_id)["locale"], "fr")
        self.assertIn(self.share_hash, [s["hash"] for s in self.get_json("/api/shares")])
        self.assertIn("after_save", self.get_json("/api/settings")["commands"])
        # The signing key survived too: the earlier token of the first process still works.
        status, _, _ = self.server.request("POST", "/api/renew", headers={"X-Auth": token})
        self.assertEqual(status, 200)

    def test_13_signup(self):
        status, body, _ = self.server.request(
            "POST", "/api/signup", json.dumps({"username": "carol", "password": "carolpw"}))
        self.assertEqual(status, 200, body)
        self.assertEqual(self.server.request(
            "POST", "/api/signup", json.dumps({"username": "carol", "password": "x"}))[0], 409)
        self.assertEqual(self.server.request(
            "POST", "/api/signup", json.dumps({"username": "", "password": "x"}))[0], 400)
        # The share visitors' account is nobody's, and nobody moves into carol's home.
        self.assertEqual(self.server.request(
            "POST", "/api/signup", json.dumps({"username": "publicUser", "password": "x"}))[0], 400)
        for name in ("car..ol", " carol", "carol..", "..carol"):
            self.assertEqual(self.server.request(
                "POST", "/api/signup", json.dumps({"username": name, "password": "x"}))[0], 409)
        self.assertEqual(self.server.login("car..ol", "x")[0], 403)
        status, carol = self.server.login("carol", "carolpw")
        self.assertEqual(status, 200)
        self.assertTrue(os.path.isdir(os.path.join(self.tmp, "root", "users", "carol")))
        # Her tree is her home directory, not the whole root.
        status, body, _ = self.server.request("GET", "/api/resources/",
                                              headers={"X-Auth": carol})
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["items"], [])

    def test_14_log_lines_escape_control_characters(self):
        status, _, _ = self.server.request("GET", "/api/resources/x%0aFAKE%20LINE%0d%1b%5b2J",
                                           headers=self.auth())
        self.assertEqual(status, 404)
        with open(os.path.join(self.tmp, "server.log"), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertFalse([l for l in lines if l.startswith(b"FAKE")], lines[-5:])
        self.assertFalse([l for l in lines if b"\r" in l or b"\x1b" in l], lines[-5:])
        self.assertTrue([l for l in lines if b"/x\\nFAKE LINE\\r\\x1b[2J: 404 " in l], lines[-5:])

    def test_15_json_body_over_the_limit_is_413_at_once(self):
        # A gigabyte announced, a few bytes sent: the reply comes without the rest being awaited.
        reply = self.server.raw_exchange(
            b"PUT /api/users/1 HTTP/1.1\r\nHost: x\r\nX-Auth: " + self.token.encode() +
            b"\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n"
            b'{"what":"user","data":{"locale":"')
        self.assertEqual(status_of(reply), 413, reply[:200])
        self.assertEqual(self.get_json("/api/users/1")["username"], "admin")

    def test_16_file_content_is_sandboxed(self):
        for path in ("/api/raw/a.txt?inline=true", "/api/raw/docs/report.md"):
            status, _, resp = self.server.request("GET", path, headers=self.auth())
            self.assertEqual(status, 200, path)
            self.assertEqual(resp.getheader("Content-Security-Policy"), "sandbox", path)
            self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff", path)


def quenlow(*args, stdin=None):
    """Runs the program to its end; returns (status, stdout, stderr)."""
    out = subprocess.run([e2e_server.QUENLOW, *args], capture_output=True, input=stdin, timeout=60)
    return out.returncode, out.stdout.decode(), out.stderr.decode()


def stored_config(tmp):
    status, out, err = quenlow("config", "show", "--database", os.path.join(tmp, "q.db"))
    assert status == 0, err
    return dict(line.split(" ", 1) if " " in line else (line, "")
                for line in out.splitlines())


def drawn_password(log):
    m = re.search(r'administrator "admin" with the password (\S+)', log)
    return m.group(1) if m else None


class FirstStart(unittest.TestCase):
    def test_random_admin_password_printed_once_and_never_stored(self):
        with tempfile.TemporaryDirectory() as tmp:
            server = Server(tmp)
            try:
                password = drawn_password(server.log)
                self.assertIsNotNone(password, server.log)
                status, _ = server.login("admin", password)
                self.assertEqual(status, 200)
            finally:
                self.assertEqual(server.stop(), 0)
            database = os.path.join(tmp, "q.db")
            with open(database, "rb") as f:
                self.assertNotIn(password.encode(), f.read())
            status, out, err = quenlow("db", "--database", database, "settings")
            self.assertEqual(status, 0, err)
            self.assertIn('"adminPassword":""', out)
            status, users, err = quenlow("users", "ls", "--database", database)
            self.assertEqual(status, 0, err)
            self.assertRegex(users, r"^1\tadmin\tadmin\t")
            # The share visitors' account is not the administrator's to hand out either.
            status, _, err = quenlow("users", "add", "publicUser", "--password", "pw",
                                     "--database", database)
            self.assertNotEqual(status, 0)
            self.assertIn("reserved", err)
            server = Server(tmp)
            try:
                self.assertNotIn("shown only this once", server.log)
            finally:
                server.stop()


class Configuration(unittest.TestCase):
    def test_a_one_off_flag_lasts_for_its_run_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            Server(tmp, "--admin-password", ADMIN_PASSWORD).stop()
            before = stored_config(tmp)
            server = Server(tmp, "--auth-method", "noauth", "--signup", "--enable-exec")
            try:
                self.assertIn("WARNING: the login method is noauth", server.log)
                self.assertIn("WARNING: hook commands are enabled", server.log)
                # The flags hold for this run: anyone logs in, visitors sign up.
                self.assertEqual(server.login("nobody", "nothing")[0], 200)
                self.assertEqual(server.request("POST", "/api/signup", json.dumps(
                    {"username": "eve", "password": "evepw"}))[0], 200)
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertEqual(stored_config(tmp), before)
            self.assertEqual(before["auth-method"], "password")
            server = Server(tmp)
            try:
                self.assertNotIn("WARNING", server.log)
                self.assertEqual(server.login("nobody", "nothing")[0], 403)
                self.assertEqual(server.request("POST", "/api/signup", json.dumps(
                    {"username": "mallory", "password": "pw"}))[0], 405)
                self.assertEqual(server.login("admin", ADMIN_PASSWORD)[0], 200)
            finally:
                server.stop()

    def test_b_config_set_persists_and_checks_its_values(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "q.db")
            server = Server(tmp, "--admin-password", ADMIN_PASSWORD)
            try:
                # Not while the server holds the file, and said plainly.
                status, _, err = quenlow("config", "set", "--database", db, "--signup")
                self.assertEqual(status, 1)
                self.assertIn("in use by another process; is a server running?", err)
                status, _, err = quenlow("users", "ls", "--database", db)
                self.assertEqual(status, 1)
                self.assertIn("in use by another process; is a server running?", err)
            finally:
                server.stop()
            # The variables of a run are not stored by config set; its flags are.
            os.environ["QUENLOW_PORT"] = "9999"
            try:
                status, out, err = quenlow("config", "set", "--database", db, "--signup",
                                           "--token-expiration", "90m")
            finally:
                del os.environ["QUENLOW_PORT"]
            self.assertEqual(status, 0, err)
            self.assertNotIn("port 9999", out)
            self.assertIn("signup true", out)
            self.assertEqual(stored_config(tmp)["token-expiration"], "90m")
            for bad in (["--token-expiration", "2"], ["--auth-method", "kerberos"], []):
                with self.subTest(bad=bad):
                    status, _, err = quenlow("config", "set", "--database", db, *bad)
                    self.assertEqual(status, 2, err)
            self.assertIn("positive duration", quenlow("config", "set", "--database", db,
                                                       "--token-expiration", "2")[2])
            server = Server(tmp)
            try:
                self.assertEqual(server.request("POST", "/api/signup", json.dumps(
                    {"username": "carol", "password": "carolpw"}))[0], 200)
            finally:
                server.stop()
            # A missing file is reported, never created.
            missing = os.path.join(tmp, "nothing.db")
            for args in (["config", "show"], ["users", "ls"], ["db", "users"]):
                with self.subTest(args=args):
                    status, _, err = quenlow(*args, "--database", missing)
                    self.assertNotEqual(status, 0)
                    self.assertFalse(os.path.exists(missing), args)

    def test_c_a_failed_start_changes_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            busy = socket.socket()
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            try:
                port = str(busy.getsockname()[1])
                status, _, err = quenlow("serve", "--port", port, "--root",
                                         os.path.join(tmp, "root"), "--database",
                                         os.path.join(tmp, "q.db"))
                self.assertEqual(status, 1, err)
                self.assertIn("cannot listen", err)
            finally:
                busy.close()
            with tempfile.TemporaryDirectory() as keys:
                cert, key, other = (os.path.join(keys, n) for n in ("c.pem", "k.pem", "o.pem"))
                subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                                "-subj", "/CN=localhost", "-days", "1"],
                               capture_output=True, check=True)
                subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                "ec_paramgen_curve:P-256", "-out", other],
                               capture_output=True, check=True)
                # A key that does not belong to the certificate.
                status, _, err = quenlow("serve", "--port", "0", "--root",
                                         os.path.join(tmp, "root"), "--database",
                                         os.path.join(tmp, "q.db"), "--tls-cert", cert,
                                         "--tls-key", other)
                self.assertEqual(status, 1, err)
                self.assertIn("cannot listen", err)
            for bad in (["--token-expiration", "2"], ["--port", "70000"],
                        ["--trusted-proxies", "10.0.0.0/99"], ["--tls-cert", "x.pem"]):
                with self.subTest(bad=bad):
                    status, _, err = quenlow("serve", "--root", os.path.join(tmp, "root"),
                                             "--database", os.path.join(tmp, "q.db"), *bad)
                    self.assertEqual(status, 2, err)
            self.assertEqual(os.listdir(tmp), [])
            server = Server(tmp)
            try:
                password = drawn_password(server.log)
                self.assertIsNotNone(password, server.log)
                self.assertEqual(server.login("admin", password)[0], 200)
                # The first start reports the settings as the store reads them.
                status, token = server.login("admin", password)
                status, body, _ = server.request("GET", "/api/settings",
                                                 headers={"X-Auth": token})
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(body)["userHomeBasePath"], "/users")
            finally:
                server.stop()


class Tools(unittest.TestCase):
    def test_the_command_line_and_the_api_make_the_same_user(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "q.db")
            Server(tmp, "--admin-password", ADMIN_PASSWORD).stop()
            self.assertEqual(quenlow("users", "add", "carol", "--password", "carolpw",
                                     "--database", db)[0], 0)
            self.assertEqual(quenlow("db", "--database", db, "user-add", "erin", "--password",
                                     "erinpw")[0], 0)
            server = Server(tmp)
            try:
                status, token = server.login("admin", ADMIN_PASSWORD)
                body = {"what": "user", "data": {"username": "dave", "password": "davepw"}}
                status, reply, _ = server.request("POST", "/api/users", json.dumps(body),
                                                  {"X-Auth": token})
                self.assertEqual(status, 201, reply)
                self.assertEqual(server.login("carol", "carolpw")[0], 200)
            finally:
                server.stop()
            status, out, err = quenlow("db", "--database", db, "users")
            self.assertEqual(status, 0, err)
            stored = {u["username"]: u for u in map(json.loads, out.splitlines())}
            for name in ("carol", "dave", "erin"):
                self.assertEqual(stored[name]["scope"], "/users/" + name)
                self.assertTrue(os.path.isdir(os.path.join(tmp, "root", "users", name)))

            def alike(u):
                return {k: v for k, v in u.items()
                        if k not in ("id", "username", "password", "scope")}
            self.assertEqual(alike(stored["carol"]), alike(stored["dave"]))
            self.assertEqual(alike(stored["erin"]), alike(stored["dave"]))
            self.assertEqual(stored["dave"]["locale"], "en")
            self.assertEqual(stored["dave"]["viewMode"], "normal")
            self.assertTrue(stored["dave"]["perm"]["share"])
            self.assertFalse(stored["dave"]["perm"]["admin"])

    def test_database_tool_help_matches_its_usage(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "q.db")
            Server(tmp, "--admin-password", ADMIN_PASSWORD).stop()
            status, help_text, _ = quenlow("db", "help")
            self.assertEqual(status, 0)
            commands = re.findall(r"^  (\S+)(.*)$", help_text, re.M)
            self.assertIn("buckets", [c for c, _ in commands])
            for name, usage in commands:
                if usage == "":
                    with self.subTest(command=name):
                        status, _, err = quenlow("db", "--database", db, name)
                        self.assertEqual(status, 0, err)
            status, _, err = quenlow("db", "--database", db, "get")
            self.assertEqual(status, 2)
            self.assertIn("quenlow db [--database FILE] get BUCKET... KEY", err)
            self.assertIn("  get BUCKET... KEY\n", help_text)

    def test_version(self):
        for args in (["--version"], ["version"]):
            status, out, _ = quenlow(*args)
            self.assertEqual(status, 0)
            self.assertRegex(out, r"^quenlow \d+\.\d+\.\d+ \(commit \S+\)\n$")


class AccessLogs(unittest.TestCase):
    def test_lines_hold_no_secret_and_follow_rotation(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "root"))
            with open(os.path.join(tmp, "root", "a.txt"), "w") as f:
                f.write("hello\n")
            log = os.path.join(tmp, "access.log")
            server = Server(tmp, "--admin-password", ADMIN_PASSWORD, "--access-log", log)
            try:
                status, token = server.login("admin", ADMIN_PASSWORD, "198.51.100.60")
                self.assertEqual(status, 200)
                status, body, _ = server.request("GET", "/api/raw/a.txt?auth=" + token)
                self.assertEqual((status, body), (200, b"hello\n"))
                server.request("GET", "/api/public/dl/nohash/x?token=sharetoken")
                server.request("GET", "/api/resources/x%0aFAKE%20LINE", headers={"X-Auth": token})
                os.rename(log, log + ".1")
                server.proc.send_signal(signal.SIGHUP)
                # The server opens the new file before it switches to it, and writes a line
                # after its reply: wait until a line has reached the new file.
                deadline = time.time() + 10
                while time.time() < deadline:
                    server.request("GET", "/health")
                    if os.path.exists(log) and os.path.getsize(log) > 0:
                        break
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(log))
            finally:
                self.assertEqual(server.stop(), 0)
            with open(log + ".1") as f:
                before = f.read()
            with open(log) as f:
                after = f.read()
            lines = before.splitlines()
            self.assertRegex(lines[0], r'^198\.51\.100\.60 - - \[[^]]+\] "POST /api/login" 200 \d+ ')
            self.assertRegex(lines[1], r'^127\.0\.0\.1 - admin \[[^]]+\] '
                             r'"GET /api/raw/a\.txt\?auth=REDACTED" 200 6 ')
            self.assertIn('"GET /api/public/dl/nohash/x?token=REDACTED" 404', lines[2])
            self.assertIn('"GET /api/resources/x%0aFAKE%20LINE" 404', lines[3])
            # Health checks sent before the signal was handled went to the old file.
            self.assertTrue(all('"GET /health"' in line for line in lines[4:]), before)
            self.assertIn('"GET /health" 200 2 ', after)
            with open(os.path.join(tmp, "server.log")) as f:
                stderr = f.read()
            for text in (before, after, stderr):
                self.assertNotIn(token, text)
                self.assertNotIn(token.split(".")[2], text)
                self.assertNotIn("sharetoken", text)
                self.assertNotIn(ADMIN_PASSWORD, text)

    def test_the_default_is_standard_error_and_off_turns_it_off(self):
        with tempfile.TemporaryDirectory() as tmp:
            server = Server(tmp)
            server.request("GET", "/health")
            server.stop()
            server = Server(tmp, "--access-log", "off")
            server.request("GET", "/health?second")
            server.stop()
            with open(os.path.join(tmp, "server.log")) as f:
                text = f.read()
            self.assertIn('"GET /health" 200 2', text)
            self.assertNotIn("/health?second", text)


class LoginLimits(e2e_server.SharedServer):
    def concurrent_logins(self, n, password, address):
        from concurrent.futures import ThreadPoolExecutor
        barrier = __import__("threading").Barrier(n)

        def one(_):
            barrier.wait()
            return self.server.login("admin", password, address)[0]

        with ThreadPoolExecutor(max_workers=n) as pool:
            return sorted(pool.map(one, range(n)))

    def test_concurrent_correct_logins_from_one_address_all_succeed(self):
        self.assertEqual(self.concurrent_logins(32, ADMIN_PASSWORD, "198.51.100.30"), [200] * 32)

    def test_concurrent_wrong_logins_are_still_limited(self):
        self.assertEqual(self.concurrent_logins(6, "wrong", "198.51.100.31"), [403] * 5 + [429])

    def test_forwarding_headers_of_an_untrusted_peer_do_not_count(self):
        with tempfile.TemporaryDirectory() as tmp:
            server = Server(tmp, "--admin-password", ADMIN_PASSWORD, trusted=False)
            try:
                statuses = [server.login("admin", "guess", "203.0.113.%d" % i)[0]
                            for i in range(8)]
                self.assertEqual(statuses, [403] * 5 + [429] * 3)
            finally:
                server.stop()


if __name__ == "__main__":
    e2e_server.QUENLOW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
