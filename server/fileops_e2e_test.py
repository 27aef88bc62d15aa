#!/usr/bin/python3
"""End-to-end checks of the file operations (upload, new folder, delete, rename, copy) over
real sockets: every route and status, the hooks of each event, confinement to a user's scope,
freshness of listings and search, and what a killed server leaves behind.

Usage: fileops_e2e_test.py PATH/TO/quenlow
"""
import http.client
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_server  # noqa: E402
from e2e_server import ADMIN_PASSWORD, Server  # noqa: E402

TEMP_SUFFIX = ".quenlow-tmp"


def q(path):
    return urllib.parse.quote(path, safe="")


class FileOps(e2e_server.SharedServer):
    SERVE_FLAGS = ("--enable-exec",)

    @classmethod
    def make_tree(cls):
        os.makedirs(os.path.join(cls.root, "users", "ann"))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ann = cls.make_user("ann", "/users/ann", {"create": True, "rename": True,
                                                      "modify": True, "delete": True})
        cls.nobody = cls.make_user("nobody", "/users/ann", {})

    def setUp(self):
        self.set_settings({})

    # Helpers.

    def call(self, method, path, body=None, token=None, headers=None):
        h = {"X-Auth": token or self.token}
        h.update(headers or {})
        status, reply, resp = self.server.request(method, "/api/resources" + path, body, h)
        return status, reply, resp

    def status(self, method, path, body=None, token=None):
        return self.call(method, path, body, token)[0]

    def listing(self, path, token=None):
        status, body, _ = self.call("GET", path, token=token)
        self.assertEqual(status, 200, body)
        return sorted(i["name"] for i in json.loads(body)["items"])

    def patch(self, path, action, dest, override=False, token=None):
        query = "?action=%s&destination=%s" % (action, q(dest))
        if override:
            query += "&override=true"
        return self.status("PATCH", path + query, token=token)

    # The routes.

    def test_upload_creates_replaces_and_refuses(self):
        status, body, resp = self.call("POST", "/up/new/deep/a.txt", b"first")
        self.assertEqual(status, 201, body)
        self.assertEqual(body, b"201 Created\n")
        st = os.stat(self.on_disk("up/new/deep/a.txt"))
        self.assertEqual(resp.getheader("ETag"), '"%x%x"' % (st.st_mtime_ns, st.st_size))
        self.assertEqual(self.read("up/new/deep/a.txt"), b"first")
        self.assertEqual(self.status("POST", "/up/new/deep/a.txt", b"second"), 409)
        self.assertEqual(self.read("up/new/deep/a.txt"), b"first")
        status, body, resp = self.call("POST", "/up/new/deep/a.txt?override=true", b"second")
        self.assertEqual(status, 200, body)
        self.assertTrue(resp.getheader("ETag"))
        self.assertEqual(self.read("up/new/deep/a.txt"), b"second")
        # An empty body is an empty file; a folder is never replaced by an upload.
        self.assertEqual(self.status("POST", "/up/empty", b""), 201)
        self.assertEqual(self.read("up/empty"), b"")
        self.assertEqual(self.status("POST", "/up/new?override=true", b"x"), 409)
        # A parent that is a file.
        self.assertEqual(self.status("POST", "/up/empty/under", b"x"), 409)
        # A large body streams through whole.
        big = os.urandom(3 << 20)
        self.assertEqual(self.status("POST", "/up/big.bin", big), 201)
        self.assertEqual(self.read("up/big.bin"), big)

    def test_new_folders(self):
        self.assertEqual(self.status("POST", "/dirs/a/b/c/"), 201)
        self.assertTrue(os.path.isdir(self.on_disk("dirs/a/b/c")))
        self.assertEqual(self.status("POST", "/dirs/a/b/c/"), 409)
        self.assertEqual(self.status("POST", "/dirs/a/b/c/?override=true"), 200)
        self.write("dirs/file", b"x")
        self.assertEqual(self.status("POST", "/dirs/file/"), 409)
        self.assertEqual(self.status("POST", "/dirs/file/sub/"), 409)
        self.assertEqual(self.read("dirs/file"), b"x")

    def test_delete(self):
        self.write("del/tree/x/y.txt", b"y")
        self.write("del/one.txt", b"1")
        self.write("keep/target.txt", b"precious")
        os.symlink(self.on_disk("keep"), self.on_disk("del/link"))
        self.assertEqual(self.status("DELETE", "/del/one.txt"), 200)
        self.assertFalse(os.path.exists(self.on_disk("del/one.txt")))
        self.assertEqual(self.status("DELETE", "/del/tree"), 200)
        self.assertFalse(os.path.exists(self.on_disk("del/tree")))
        self.assertEqual(self.status("DELETE", "/del/link"), 200)
        self.assertFalse(os.path.lexists(self.on_disk("del/link")))
        self.assertEqual(self.read("keep/target.txt"), b"precious")
        self.assertEqual(self.status("DELETE", "/del/missing"), 404)
        for root in ("/", "", "/del/..", "/%2e%2e"):
            with self.subTest(root=root):
                self.assertEqual(self.status("DELETE", root), 403)
        self.assertTrue(os.path.isdir(self.on_disk("del")))

    def test_rename(self):
        self.write("ren/a.txt", b"a")
        self.write("ren/b.txt", b"b")
        self.write("ren/dir/inner.txt", b"i")
        self.assertEqual(self.patch("/ren/a.txt", "rename", "/ren/moved/a2.txt"), 200)
        self.assertEqual(self.read("ren/moved/a2.txt"), b"a")
        self.assertFalse(os.path.exists(self.on_disk("ren/a.txt")))
        self.assertEqual(self.patch("/ren/missing", "rename", "/ren/x"), 404)
        self.assertEqual(self.patch("/ren/b.txt", "rename", "/ren/moved/a2.txt"), 409)
        self.assertEqual(self.read("ren/b.txt"), b"b")
        self.assertEqual(self.patch("/ren/b.txt", "rename", "/ren/moved/a2.txt", True), 200)
        self.assertEqual(self.read("ren/moved/a2.txt"), b"b")
        # A folder replaces a non-empty folder, and the old one goes whole.
        self.write("ren/other/old.txt", b"o")
        self.assertEqual(self.patch("/ren/dir", "rename", "/ren/other", True), 200)
        self.assertEqual(sorted(os.listdir(self.on_disk("ren/other"))), ["inner.txt"])
        self.assertEqual(sorted(os.listdir(self.on_disk("ren"))), ["moved", "other"])
        # Into itself, onto itself, a bad action or no destination.
        self.assertEqual(self.patch("/ren/other", "rename", "/ren/other/sub"), 400)
        self.assertEqual(self.patch("/ren/other", "rename", "/ren/other"), 400)
        self.assertEqual(self.patch("/ren/other", "move", "/ren/x"), 400)
        self.assertEqual(self.status("PATCH", "/ren/other?action=rename"), 400)
        self.assertEqual(self.status("PATCH", "/ren/other"), 400)
        # The scope root neither moves nor is replaced.
        self.assertEqual(self.patch("/", "rename", "/elsewhere"), 403)
        self.assertEqual(self.patch("/ren/other", "rename", "/", True), 403)
        # A link moves as a link.
        os.symlink("moved/a2.txt", self.on_disk("ren/link"))
        self.assertEqual(self.patch("/ren/link", "rename", "/ren/link2"), 200)
        self.assertEqual(os.readlink(self.on_disk("ren/link2")), "moved/a2.txt")

    def test_copy(self):
        self.write("cp/src/a.txt", b"alpha")
        self.write("cp/src/sub/b.txt", b"beta")
        os.chmod(self.on_disk("cp/src/a.txt"), 0o640)
        os.utime(self.on_disk("cp/src/a.txt"), ns=(10**18, 1234567890123456789))
        os.symlink("a.txt", self.on_disk("cp/src/link"))
        os.mkfifo(self.on_disk("cp/src/pipe"))
        self.assertEqual(self.patch("/cp/src", "copy", "/cp/dst"), 200)
        self.assertEqual(self.read("cp/dst/a.txt"), b"alpha")
        self.assertEqual(self.read("cp/dst/sub/b.txt"), b"beta")
        st = os.stat(self.on_disk("cp/dst/a.txt"))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        self.assertEqual(st.st_mtime_ns, 1234567890123456789)
        self.assertEqual(os.readlink(self.on_disk("cp/dst/link")), "a.txt")
        self.assertFalse(os.path.lexists(self.on_disk("cp/dst/pipe")))
        self.assertEqual(self.read("cp/src/a.txt"), b"alpha")
        self.assertEqual(self.patch("/cp/src/a.txt", "copy", "/cp/dst/sub/b.txt"), 409)
        self.assertEqual(self.patch("/cp/src/a.txt", "copy", "/cp/dst/sub/b.txt", True), 200)
        self.assertEqual(self.read("cp/dst/sub/b.txt"), b"alpha")
        self.assertEqual(self.patch("/cp/src", "copy", "/cp/src/inside"), 400)
        self.assertEqual(self.patch("/", "copy", "/cp/rootcopy"), 400)
        self.assertEqual(self.patch("/cp/nothing", "copy", "/cp/x"), 404)
        self.assertEqual(sorted(os.listdir(self.on_disk("cp"))), ["dst", "src"])

    def test_permissions(self):
        token = self.nobody
        self.write("users/ann/perm/a.txt", b"a")
        cases = [("POST", "/new.txt", b"x"), ("POST", "/newdir/", None),
                 ("DELETE", "/perm/a.txt", None),
                 ("PATCH", "/perm/a.txt?action=rename&destination=%2Fb.txt", None),
                 ("PATCH", "/perm/a.txt?action=copy&destination=%2Fb.txt", None)]
        for method, path, body in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.status(method, path, body, token=token), 403)
        self.assertEqual(sorted(os.listdir(self.on_disk("users/ann"))), ["perm"])
        self.assertEqual(self.read("users/ann/perm/a.txt"), b"a")

    def test_rules_deny_source_destination_and_contents(self):
        self.set_settings(rules=[{"regex": False, "allow": False, "path": "/rules/private"}])
        try:
            self.write("rules/private/secret.txt", b"s")
            self.write("rules/open.txt", b"o")
            self.assertEqual(self.status("POST", "/rules/private/new.txt", b"x"), 403)
            self.assertEqual(self.status("POST", "/rules/private/new/"), 403)
            self.assertEqual(self.status("DELETE", "/rules/private/secret.txt"), 403)
            self.assertEqual(self.patch("/rules/open.txt", "rename", "/rules/private/o"), 403)
            self.assertEqual(self.patch("/rules/open.txt", "copy", "/rules/private/o"), 403)
            # A folder that holds a denied path takes it along: refused.
            self.assertEqual(self.status("DELETE", "/rules"), 403)
            self.assertEqual(self.patch("/rules", "rename", "/elsewhere"), 403)
            self.assertEqual(self.patch("/rules", "copy", "/elsewhere"), 403)
            self.assertEqual(self.read("rules/private/secret.txt"), b"s")
            self.assertFalse(os.path.exists(self.on_disk("elsewhere")))
        finally:
            self.set_settings(rules=[])

    def test_scope_cannot_be_left_by_any_spelling(self):
        token = self.ann
        self.write("outside.txt", b"outside")
        before = sorted(os.listdir(self.root))
        spellings = ["../../escaped", "..%2f..%2fescaped", "%2e%2e/%2e%2e/escaped",
                     "%2E%2E%2F%2E%2E%2Fescaped", "/../../../escaped", "..\\..\\escaped",
                     "%252e%252e/escaped"]
        allowed = (200, 201, 400, 403, 404, 409)
        for e in spellings:
            with self.subTest(spelling=e):
                self.write("users/ann/mine.txt", b"mine")
                self.assertIn(self.status("POST", "/" + e, b"x", token=token), allowed)
                self.assertIn(self.status("POST", "/" + e + "-dir/", token=token), allowed)
                victim = e.replace("escaped", "outside.txt")
                self.assertIn(self.status("DELETE", "/" + victim, token=token),
                              (400, 403, 404))
                dest = urllib.parse.unquote(e)
                for prefix in ("", "/"):
                    self.assertIn(self.patch("/mine.txt", "copy", prefix + dest + "-copy",
                                             token=token), allowed)
                    self.assertIn(self.patch("/" + victim, "copy", "/stolen", token=token),
                                  (400, 403, 404))
                    self.assertIn(self.patch("/" + victim, "rename", "/stolen", token=token),
                                  (400, 403, 404))
                    self.write("users/ann/mine.txt", b"mine")
                    self.assertIn(self.patch("/mine.txt", "rename", prefix + dest + "-moved",
                                             token=token), allowed)
        # Whatever was made stayed inside her folder; nothing outside it changed.
        self.assertEqual(sorted(os.listdir(self.root)), before)
        self.assertEqual(self.read("outside.txt"), b"outside")
        self.assertEqual([n for n in os.listdir(self.tmp) if "escaped" in n], [])
        made = [n for _, _, names in os.walk(self.on_disk("users/ann")) for n in names]
        self.assertIn("escaped", made)
        self.assertFalse(os.path.exists(self.on_disk("users/ann/stolen")))
        # Deleting or moving her own scope root is refused.
        self.assertEqual(self.status("DELETE", "/", token=token), 403)
        self.assertEqual(self.patch("/", "rename", "/x", token=token), 403)
        self.assertTrue(os.path.isdir(self.on_disk("users/ann")))

    def test_allow_lists_the_new_methods(self):
        status, _, resp = self.call("OPTIONS", "/")
        self.assertEqual(status, 405)
        self.assertEqual(resp.getheader("Allow"), "DELETE, GET, HEAD, PATCH, POST, PUT")

    # Hooks.

    def test_hooks_veto_before_and_report_after_failures(self):
        marker = os.path.join(self.tmp, "hook-env")
        self.write("hooks/src.txt", b"s")
        events = {
            "upload": (lambda: self.status("POST", "/hooks/up.txt", b"u"),
                       lambda: os.path.exists(self.on_disk("hooks/up.txt"))),
            "delete": (lambda: self.status("DELETE", "/hooks/src.txt"),
                       lambda: not os.path.exists(self.on_disk("hooks/src.txt"))),
            "copy": (lambda: self.patch("/hooks/src.txt", "copy", "/hooks/copied.txt"),
                     lambda: os.path.exists(self.on_disk("hooks/copied.txt"))),
            "rename": (lambda: self.patch("/hooks/src.txt", "rename", "/hooks/renamed.txt"),
                       lambda: os.path.exists(self.on_disk("hooks/renamed.txt"))),
        }
        for event, (act, happened) in events.items():
            with self.subTest(event=event):
                self.write("hooks/src.txt", b"s")
                self.set_settings({"before_" + event: ["false"]})
                self.assertEqual(act(), 500)
                self.assertFalse(happened(), "a vetoed %s happened" % event)
                self.assertTrue(os.path.exists(self.on_disk("hooks/src.txt")))
                self.set_settings({"after_" + event: ["false"]})
                self.assertEqual(act(), 500)
                self.assertTrue(happened(), "%s did not happen before its after hook" % event)
                for name in ("up.txt", "copied.txt", "renamed.txt"):
                    if os.path.exists(self.on_disk("hooks/" + name)):
                        os.remove(self.on_disk("hooks/" + name))
        # FILE and DESTINATION reach the commands as OS paths.
        self.write("hooks/src.txt", b"s")
        self.set_settings({"after_rename": [
            "sh -c 'echo \"$0|$1\" > %s' $FILE $DESTINATION" % marker]})
        self.assertEqual(self.patch("/hooks/src.txt", "rename", "/hooks/dst.txt"), 200)
        with open(marker) as f:
            self.assertEqual(f.read().strip(), "%s|%s" % (self.on_disk("hooks/src.txt"),
                                                          self.on_disk("hooks/dst.txt")))

    # Freshness.

    def test_listings_and_search_show_changes_at_once(self):
        self.write("fresh/old.txt", b"o")
        self.assertEqual(self.listing("/fresh"), ["old.txt"])
        self.assertEqual(self.status("POST", "/fresh/zebra-unique.txt", b"z"), 201)
        self.assertEqual(self.listing("/fresh"), ["old.txt", "zebra-unique.txt"])
        self.assertEqual(self.status("POST", "/fresh/sub/"), 201)
        self.assertEqual(self.listing("/fresh"), ["old.txt", "sub", "zebra-unique.txt"])
        # Parents made on the way show at once too.
        self.assertEqual(self.status("POST", "/fresh/deep/er/file.txt", b"f"), 201)
        self.assertEqual(self.listing("/fresh"), ["deep", "old.txt", "sub", "zebra-unique.txt"])
        self.assertEqual(self.listing("/fresh/deep"), ["er"])
        self.assertEqual(self.status("DELETE", "/fresh/deep"), 200)
        self.assertEqual(self.patch("/fresh/zebra-unique.txt", "rename",
                                    "/fresh/sub/zebra-moved.txt"), 200)
        self.assertEqual(self.listing("/fresh"), ["old.txt", "sub"])
        self.assertEqual(self.listing("/fresh/sub"), ["zebra-moved.txt"])
        status, body, _ = self.call("GET", "/fresh/sub/zebra-moved.txt")
        self.assertEqual(status, 200)
        self.assertEqual(self.status("GET", "/fresh/zebra-unique.txt"), 404)
        self.assertEqual(self.patch("/fresh/sub", "copy", "/fresh/sub2"), 200)
        self.assertEqual(self.listing("/fresh"), ["old.txt", "sub", "sub2"])
        status, body, _ = self.server.request("GET", "/api/search/fresh?query=zebra",
                                              headers={"X-Auth": self.token})
        self.assertEqual(status, 200)
        found = sorted(r["path"].lstrip("/") for r in json.loads(body))
        self.assertEqual(found, ["sub/zebra-moved.txt", "sub2/zebra-moved.txt"])
        self.assertEqual(self.status("DELETE", "/fresh/sub"), 200)
        self.assertEqual(self.listing("/fresh"), ["old.txt", "sub2"])
        self.assertEqual(self.status("GET", "/fresh/sub/zebra-moved.txt"), 404)
        status, body, _ = self.server.request("GET", "/api/search/fresh?query=zebra",
                                              headers={"X-Auth": self.token})
        self.assertEqual([r["path"].lstrip("/") for r in json.loads(body)],
                         ["sub2/zebra-moved.txt"])

    # Atomicity.

    def test_broken_upload_leaves_the_old_file_and_nothing_else(self):
        self.write("broken/a.txt", b"old content")
        for path in ("/broken/a.txt?override=true", "/broken/new.txt"):
            with self.subTest(path=path):
                request = ("POST /api/resources%s HTTP/1.1\r\nHost: x\r\nX-Auth: %s\r\n"
                           "Content-Length: 100000\r\n\r\n" % (path, self.token)).encode()
                with socket.create_connection(("127.0.0.1", self.server.port)) as s:
                    s.sendall(request + b"partial" * 100)
                # The server sees the body end early and drops what it received.
                deadline = time.time() + 10
                while os.listdir(self.on_disk("broken")) != ["a.txt"] and time.time() < deadline:
                    time.sleep(0.02)
        self.assertEqual(self.read("broken/a.txt"), b"old content")
        self.assertEqual(os.listdir(self.on_disk("broken")), ["a.txt"])
        self.assertEqual(self.listing("/broken"), ["a.txt"])

    def test_concurrent_upload_and_rename_leave_one_whole_file(self):
        body = os.urandom(1 << 20)
        for round_ in range(10):
            self.write("race/x.bin", b"o" * 1000)
            results = {}

            def upload():
                results["up"] = self.status("POST", "/race/x.bin?override=true", body)

            def rename():
                results["mv"] = self.patch("/race/x.bin", "rename", "/race/y.bin", True)

            threads = [threading.Thread(target=upload), threading.Thread(target=rename)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for name in os.listdir(self.on_disk("race")):
                data = self.read("race/" + name)
                self.assertIn(data, (body, b"o" * 1000), name)
            self.assertTrue(set(os.listdir(self.on_disk("race"))) <= {"x.bin", "y.bin"})
            for name in os.listdir(self.on_disk("race")):
                os.remove(self.on_disk("race/" + name))


class KilledServer(unittest.TestCase):
    def test_sigkill_during_uploads_leaves_acknowledged_files_whole_and_no_temporaries(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "root", "up"))
            server = Server(tmp, "--admin-password", ADMIN_PASSWORD)
            status, token = server.login("admin", ADMIN_PASSWORD)
            self.assertEqual(status, 200)
            acked = {}
            lock = threading.Lock()
            stop = threading.Event()

            def uploader(n):
                i = 0
                while not stop.is_set() and i < 25:
                    name = "f%d-%d.bin" % (n, i)
                    data = os.urandom(256 << 10) + name.encode()
                    try:
                        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                        conn.request("POST", "/api/resources/up/" + name, data,
                                     {"X-Auth": token})
                        if conn.getresponse().status == 201:
                            with lock:
                                acked[name] = data
                        conn.close()
                    except (OSError, http.client.HTTPException):
                        return
                    i += 1

            threads = [threading.Thread(target=uploader, args=(n,)) for n in range(4)]
            for t in threads:
                t.start()
            while True:
                with lock:
                    if len(acked) >= 30:
                        break
                time.sleep(0.01)
            server.proc.send_signal(signal.SIGKILL)
            server.proc.wait()
            stop.set()
            for t in threads:
                t.join()
            server.err.close()
            up = os.path.join(tmp, "root", "up")
            for name, data in acked.items():
                with open(os.path.join(up, name), "rb") as f:
                    self.assertEqual(f.read(), data, name)
            # A user's own file that merely looks like a temporary one is left alone.
            lookalike = ".f.0123456789abcdef0123456789abcdef0123" + TEMP_SUFFIX
            with open(os.path.join(up, lookalike), "w") as f:
                f.write("mine")

            server = Server(tmp)
            try:
                status, token = server.login("admin", ADMIN_PASSWORD)
                status, body, _ = server.request("GET", "/api/resources/up",
                                                 headers={"X-Auth": token})
                self.assertEqual(status, 200)
                names = [i["name"] for i in json.loads(body)["items"]]
                self.assertFalse([n for n in names if n.endswith(TEMP_SUFFIX) and
                                  n != lookalike], names)
                self.assertIn(lookalike, names)
                deadline = time.time() + 10
                while time.time() < deadline:
                    left = [n for n in os.listdir(up) if n.endswith(TEMP_SUFFIX) and
                            n != lookalike]
                    if not left:
                        break
                    time.sleep(0.05)
                self.assertEqual(left, [])
                self.assertTrue(os.path.exists(os.path.join(up, lookalike)))
            finally:
                server.stop()


NODE_DIR = None
TUS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tus_test")


def node_modules():
    """Installs the tus client from the lock file into NODE_DIR once; returns its node_modules."""
    modules = os.path.join(NODE_DIR, "node_modules")
    lock = os.path.join(TUS_SOURCE, "package-lock.json")
    stamp = os.path.join(NODE_DIR, "installed-lock.json")
    with open(lock, "rb") as f:
        wanted = f.read()
    if os.path.exists(stamp) and open(stamp, "rb").read() == wanted and \
            os.path.isdir(os.path.join(modules, "tus-js-client")):
        return modules
    os.makedirs(NODE_DIR, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        with open(os.path.join(TUS_SOURCE, name), "rb") as f, \
                open(os.path.join(NODE_DIR, name), "wb") as out:
            out.write(f.read())
    subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--silent"], cwd=NODE_DIR,
                   check=True, timeout=240)
    with open(stamp, "wb") as f:
        f.write(wanted)
    return modules


class Resumable(e2e_server.SharedServer):
    """The tus protocol, driven by tus-js-client under node and by hand."""

    SERVE_FLAGS = ("--enable-exec",)

    @classmethod
    def setUpClass(cls):
        cls.modules = node_modules()
        super().setUpClass()
        cls.partials = os.path.join(cls.tmp, "q.db.uploads", "tus")

    def node(self, **args):
        args.setdefault("token", self.token)
        env = dict(os.environ, NODE_PATH=self.modules)
        out = subprocess.run(["node", os.path.join(TUS_SOURCE, "tus_upload.js"),
                              json.dumps(args)], capture_output=True, env=env, timeout=60)
        lines = out.stdout.decode().strip().splitlines()
        self.assertTrue(lines, out.stderr.decode())
        return json.loads(lines[-1])

    def source(self, name, size):
        path = os.path.join(self.tmp, name)
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        return path, data

    def endpoint(self, path):
        return self.server.url("/api/tus" + path)

    def tus(self, method, path, body=None, headers=None, version="1.0.0"):
        h = {"X-Auth": self.token}
        if version:
            h["Tus-Resumable"] = version
        h.update(headers or {})
        status, reply, resp = self.server.request(method, path, body, h)
        return status, resp

    def partial_files(self, url=None):
        """The partial-upload files kept for the upload at url (all of them without url)."""
        names = set(os.listdir(self.partials))
        if url is None:
            return names
        upload = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["upload"][0]
        return {n for n in names if n.startswith(upload)}

    def test_whole_upload_in_chunks_and_with_creation(self):
        src, data = self.source("whole.bin", (3 << 20) + 17)
        before = self.partial_files()
        for with_creation in (False, True):
            with self.subTest(with_creation=with_creation):
                dest = "/whole/%d.bin" % with_creation
                got = self.node(action="upload", endpoint=self.endpoint(dest), file=src,
                                chunkSize=1 << 20, withCreation=with_creation)
                self.assertTrue(got["ok"], got)
                self.assertEqual(self.read(dest.lstrip("/")), data)
        self.assertEqual(self.partial_files(), before)
        status, body, _ = self.server.request("GET", "/api/resources/whole",
                                              headers={"X-Auth": self.token})
        self.assertEqual(sorted(i["name"] for i in json.loads(body)["items"]),
                         ["0.bin", "1.bin"])

    def test_upload_survives_a_restart_and_resumes(self):
        src, data = self.source("resume.bin", 2 << 20)
        got = self.node(action="start", endpoint=self.endpoint("/tus/resumed.bin"), file=src,
                        chunkSize=256 << 10, stopAfter=512 << 10)
        self.assertTrue(got["ok"], got)
        self.assertFalse(os.path.exists(os.path.join(self.root, "tus", "resumed.bin")))
        self.assertEqual(len(self.partial_files(got["url"])), 2)
        self.assertEqual(type(self).server.stop(), 0)
        type(self).start()
        # The token of the first run still works; the upload resumes where it stopped.
        url = urllib.parse.urlsplit(got["url"])
        status, resp = self.tus("HEAD", url.path + "?" + url.query)
        self.assertEqual(status, 200)
        self.assertGreaterEqual(int(resp.getheader("Upload-Offset")), 512 << 10)
        self.assertEqual(resp.getheader("Upload-Length"), str(2 << 20))
        self.assertTrue(resp.getheader("Upload-Expires").endswith("GMT"))
        got = self.node(action="resume", url=self.server.url(url.path + "?" + url.query),
                        file=src, chunkSize=256 << 10)
        self.assertTrue(got["ok"], got)
        self.assertEqual(self.read("tus/resumed.bin"), data)
        self.assertEqual(self.partial_files(got["url"]), set())

    def test_terminate(self):
        src, _ = self.source("dropped.bin", 1 << 20)
        got = self.node(action="start", endpoint=self.endpoint("/tus/dropped.bin"), file=src,
                        chunkSize=256 << 10, stopAfter=1)
        self.assertTrue(got["ok"], got)
        self.assertTrue(self.node(action="terminate", url=got["url"])["ok"])
        url = urllib.parse.urlsplit(got["url"])
        self.assertEqual(self.tus("HEAD", url.path + "?" + url.query)[0], 404)
        self.assertEqual(self.partial_files(got["url"]), set())
        self.assertFalse(os.path.exists(os.path.join(self.root, "tus", "dropped.bin")))

    def test_protocol_by_hand(self):
        status, resp = self.tus("OPTIONS", "/api/tus/", version=None)
        self.assertEqual(status, 204)
        self.assertEqual(resp.getheader("Tus-Version"), "1.0.0")
        self.assertEqual(resp.getheader("Tus-Extension"),
                         "creation,creation-with-upload,termination,expiration")
        status, resp = self.tus("POST", "/api/tus/hand/a.bin", headers={"Upload-Length": "4"},
                                version="0.2.2")
        self.assertEqual(status, 412)
        self.assertEqual(resp.getheader("Tus-Version"), "1.0.0")
        self.assertEqual(self.tus("POST", "/api/tus/hand/a.bin")[0], 400)
        self.assertEqual(self.tus("POST", "/api/tus/hand/a.bin",
                                  headers={"Upload-Length": "-1"})[0], 400)
        self.assertEqual(self.tus("POST", "/api/tus/hand/a.bin",
                                  headers={"Upload-Length": "4"}, version="1.0.0")[0], 201)
        status, resp = self.tus("POST", "/api/tus/hand/b.bin", headers={"Upload-Length": "6"})
        self.assertEqual(status, 201)
        self.assertEqual(resp.getheader("Tus-Resumable"), "1.0.0")
        self.assertEqual(resp.getheader("Upload-Offset"), "0")
        url = resp.getheader("Location")
        self.assertTrue(url.startswith("/api/tus/hand/b.bin?upload="), url)
        chunk = {"Content-Type": "application/offset+octet-stream"}
        self.assertEqual(self.tus("PATCH", url, b"abc", {"Upload-Offset": "0"})[0], 415)
        self.assertEqual(self.tus("PATCH", url, b"abc", dict(chunk, **{"Upload-Offset": "1"}))[0],
                         409)
        status, resp = self.tus("PATCH", url, b"abc", dict(chunk, **{"Upload-Offset": "0"}))
        self.assertEqual(status, 204)
        self.assertEqual(resp.getheader("Upload-Offset"), "3")
        self.assertEqual(self.tus("PATCH", url, b"defgh", dict(chunk, **{"Upload-Offset": "3"}))[0],
                         413)
        # Another user, or another path with the same id, finds nothing.
        self.assertEqual(self.tus("HEAD", url.replace("/b.bin", "/c.bin"))[0], 404)
        self.assertEqual(self.tus("HEAD", "/api/tus/hand/b.bin?upload=" + "0" * 32)[0], 404)
        self.assertEqual(self.tus("HEAD", "/api/tus/hand/b.bin?upload=../../q.db")[0], 404)
        self.assertFalse(os.path.exists(os.path.join(self.root, "hand", "b.bin")))
        status, resp = self.tus("PATCH", url, b"def", dict(chunk, **{"Upload-Offset": "3"}))
        self.assertEqual(status, 204)
        self.assertTrue(resp.getheader("ETag"))
        self.assertEqual(self.read("hand/b.bin"), b"abcdef")
        # Done and gone; the destination now exists, so a new upload to it is a conflict.
        self.assertEqual(self.tus("HEAD", url)[0], 404)
        self.assertEqual(self.tus("POST", "/api/tus/hand/b.bin",
                                  headers={"Upload-Length": "1"})[0], 409)
        # An empty upload completes at once.
        self.assertEqual(self.tus("POST", "/api/tus/hand/empty.bin",
                                  headers={"Upload-Length": "0"})[0], 201)
        self.assertEqual(self.read("hand/empty.bin"), b"")
        self.assertEqual(self.tus("POST", "/api/tus/hand/x", headers={"Upload-Length": "1"},
                                  version=None)[0], 412)
        self.assertEqual(self.server.request("POST", "/api/tus/hand/y", None, {
            "Tus-Resumable": "1.0.0", "Upload-Length": "1"})[0], 401)

    def test_before_hook_vetoes_the_completion(self):
        self.set_settings({"before_upload": ["false"]})
        try:
            status, resp = self.tus("POST", "/api/tus/hook/v.bin", b"xy", {
                "Upload-Length": "2", "Content-Type": "application/offset+octet-stream"})
            self.assertEqual(status, 500)
            self.assertFalse(os.path.exists(os.path.join(self.root, "hook", "v.bin")))
        finally:
            self.set_settings({})


if __name__ == "__main__":
    e2e_server.QUENLOW = os.path.abspath(sys.argv.pop(1))
    NODE_DIR = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else \
        os.path.join(os.path.dirname(e2e_server.QUENLOW), "tus_test")
    unittest.main(verbosity=2)
