#!/usr/bin/python3
"""End-to-end checks of WebDAV under /dav over real sockets: sign-in (Basic, session token,
cookie, the failure budget), PROPFIND read by an independent XML parser, the write methods and
their permissions, a deny rule and a vetoing before-hook, locks against a second writer, and
confinement of Destination to the user's scope under every spelling.

Usage: dav_e2e_test.py PATH/TO/quenlow
"""
import base64
import email.utils
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_server  # noqa: E402
from e2e_server import Server  # noqa: E402

D = "{DAV:}"


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class Dav(e2e_server.SharedServer):
    SERVE_FLAGS = ("--enable-exec",)

    @classmethod
    def make_tree(cls):
        os.makedirs(os.path.join(cls.root, "users", "ann"))
        os.makedirs(os.path.join(cls.root, "users", "bob"))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_user("ann", "/users/ann", {"create": True, "rename": True, "modify": True,
                                            "delete": True, "download": True})
        cls.make_user("bob", "/users/bob", {"download": True})

    def setUp(self):
        self.set_settings(commands={}, rules=[])

    def dav(self, method, path, body=None, headers=None, user="ann"):
        h = {"Authorization": basic(user, user + "-pass")} if user else {}
        h.update(headers or {})
        return self.server.request(method, "/dav" + path, body, h)

    @classmethod
    def on_disk(cls, rel):
        """ann's files, where the tests' paths are."""
        return os.path.join(cls.root, "users", "ann", rel.lstrip("/"))

    def propfind(self, path, depth="1", body=None, user="ann"):
        status, reply, _ = self.dav("PROPFIND", path, body, {"Depth": depth}, user=user)
        self.assertEqual(status, 207, reply)
        out = {}
        for r in ET.fromstring(reply).findall(D + "response"):
            props = {}
            for ps in r.findall(D + "propstat"):
                if ps.find(D + "status").text.split()[1] == "200":
                    for p in ps.find(D + "prop"):
                        props[p.tag] = p
            out[r.find(D + "href").text] = props
        return out

    # Sign-in.

    def test_options_and_sign_in(self):
        status, _, resp = self.dav("OPTIONS", "/", user=None)
        self.assertEqual(status, 200)
        self.assertEqual(resp.getheader("DAV"), "1, 2")
        self.assertEqual(resp.getheader("MS-Author-Via"), "DAV")
        self.assertIn("PROPFIND", resp.getheader("Allow"))
        # Windows asks the server's root first.
        status, _, resp = self.server.request("OPTIONS", "/")
        self.assertEqual((status, resp.getheader("DAV")), (200, "1, 2"))
        status, _, resp = self.dav("PROPFIND", "/", headers={"Depth": "0"}, user=None)
        self.assertEqual(status, 401)
        self.assertTrue(resp.getheader("WWW-Authenticate").startswith("Basic realm="))
        status, _, _ = self.dav("PROPFIND", "/", headers={
            "Depth": "0", "Authorization": basic("ann", "wrong")}, user=None)
        self.assertEqual(status, 401)
        self.assertEqual(self.dav("PROPFIND", "/", headers={"Depth": "0"})[0], 207)
        status, token = self.server.login("ann", "ann-pass")
        self.assertEqual(status, 200)
        self.assertEqual(self.dav("PROPFIND", "/", headers={"Depth": "0", "X-Auth": token},
                                  user=None)[0], 207)
        self.assertEqual(self.dav("PROPFIND", "/", headers={"Depth": "0",
                                                            "Cookie": "auth=" + token},
                                  user=None)[0], 207)
        self.assertEqual(self.dav("PROPFIND", "/", headers={"Depth": "0", "X-Auth": "a.b.c"},
                                  user=None)[0], 401)

    def test_propfind_on_the_server_root(self):
        # The root is a plain collection with /dav/ in it, answered without signing in.
        for depth, want in (("0", ["/"]), ("1", ["/", "/dav/"]), (None, ["/", "/dav/"])):
            with self.subTest(depth=depth):
                status, body, resp = self.server.request(
                    "PROPFIND", "/", None, {"Depth": depth} if depth else {})
                self.assertEqual(status, 207, body)
                self.assertTrue(resp.getheader("Content-Type").startswith("application/xml"))
                responses = ET.fromstring(body).findall(D + "response")
                self.assertEqual([r.find(D + "href").text for r in responses], want)
                for r in responses:
                    prop = r.find(D + "propstat/" + D + "prop")
                    self.assertIsNotNone(prop.find(D + "resourcetype/" + D + "collection"))
        self.assertEqual(self.server.request("PROPFIND", "/", None, {"Depth": "2"})[0], 400)
        # The web application keeps the root's GET; other paths of it know no PROPFIND.
        status, body, resp = self.server.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertTrue(resp.getheader("Content-Type").startswith("text/html"))
        self.assertEqual(self.server.request("PROPFIND", "/login")[0], 405)

    def test_failed_basic_logins_run_out(self):
        headers = {"Depth": "0", "Authorization": basic("ann", "nope"),
                   "X-Forwarded-For": "198.51.100.77"}
        statuses = [self.dav("PROPFIND", "/", headers=headers, user=None)[0] for _ in range(7)]
        self.assertEqual(statuses[:5], [401] * 5)
        self.assertEqual(statuses[-1], 429)
        # The right password from another address still works.
        self.assertEqual(self.dav("PROPFIND", "/", headers={
            "Depth": "0", "X-Forwarded-For": "198.51.100.78"})[0], 207)

    # Reading.

    def test_propfind_after_put_shows_the_new_content(self):
        # The folder's listing is answered from its stored description: a PUT that creates or
        # replaces a file must be in the next listing, also when nothing else touched the folder.
        self.write("putover/keep.txt", b"k")
        self.assertEqual(self.dav("PUT", "/putover/a.txt", b"x" * 5)[0], 201)
        listed = self.propfind("/putover/")["/dav/putover/a.txt"]
        self.assertEqual(listed[D + "getcontentlength"].text, "5")
        self.assertEqual(self.dav("PUT", "/putover/a.txt", b"y" * 1234)[0], 204)
        st = os.stat(self.on_disk("putover/a.txt"))
        for depth in ("1", "0"):
            path = "/putover/" if depth == "1" else "/putover/a.txt"
            a = self.propfind(path, depth=depth)["/dav/putover/a.txt"]
            self.assertEqual(a[D + "getcontentlength"].text, "1234", depth)
            self.assertEqual(a[D + "getetag"].text, '"%x%x"' % (st.st_mtime_ns, st.st_size), depth)

    def test_propfind_lists_with_live_properties(self):
        self.write("pf/a.txt", b"hello")
        os.makedirs(self.on_disk("pf/sub"), exist_ok=True)
        listing = self.propfind("/pf/")
        self.assertEqual(sorted(listing), ["/dav/pf/", "/dav/pf/a.txt", "/dav/pf/sub/"])
        a = listing["/dav/pf/a.txt"]
        self.assertEqual(a[D + "getcontentlength"].text, "5")
        self.assertTrue(a[D + "getcontenttype"].text.startswith("text/plain"))
        st = os.stat(self.on_disk("pf/a.txt"))
        self.assertEqual(a[D + "getetag"].text, '"%x%x"' % (st.st_mtime_ns, st.st_size))
        self.assertEqual(len(list(a[D + "resourcetype"])), 0)
        self.assertIsNotNone(listing["/dav/pf/sub/"][D + "resourcetype"].find(D + "collection"))
        self.assertEqual(a[D + "displayname"].text, "a.txt")
        for name in ("getlastmodified", "creationdate", "supportedlock", "lockdiscovery"):
            self.assertIn(D + name, a)
        self.assertEqual(sorted(self.propfind("/pf", depth="0")), ["/dav/pf/"])
        quota = self.propfind("/", depth="0", body=(
            '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>'
            '<D:quota-available-bytes/><D:quota-used-bytes/></D:prop></D:propfind>'))["/dav/"]
        self.assertGreater(int(quota[D + "quota-available-bytes"].text), 0)
        status, body, _ = self.dav("PROPFIND", "/pf/", headers={"Depth": "infinity"})
        self.assertEqual(status, 403)
        self.assertIsNotNone(ET.fromstring(body).find(D + "propfind-finite-depth"))
        # Entities are never expanded.
        status, _, _ = self.dav("PROPFIND", "/pf/", (
            '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x "xxxxxxxx">]>'
            '<D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>'),
            {"Depth": "0"})
        self.assertEqual(status, 400)

    def assert_listed_as_on_disk(self, props, rel):
        """props (a listing entry's found properties) say what the file is now."""
        path = self.on_disk(rel)
        st = os.stat(path)
        # coreutils' stat(1) reads the birth time; 0 where the file system keeps none.
        born = int(subprocess.check_output(["/usr/bin/stat", "-c", "%W", path]))
        created = time.gmtime(born or int(st.st_mtime))
        self.assertEqual(props[D + "getcontentlength"].text, str(st.st_size))
        self.assertEqual(props[D + "getetag"].text, '"%x%x"' % (st.st_mtime_ns, st.st_size))
        self.assertEqual(props[D + "getlastmodified"].text,
                         email.utils.formatdate(int(st.st_mtime), usegmt=True))
        self.assertEqual(props[D + "creationdate"].text,
                         time.strftime("%Y-%m-%dT%H:%M:%SZ", created))

    def test_listing_follows_changes(self):
        self.write("fresh/a.txt", b"one")
        # A modification time of its own, so that it cannot pass for the creation date.
        os.utime(self.on_disk("fresh/a.txt"), ns=(0, 978307200 * 10**9 + 5))
        listing = self.propfind("/fresh/")
        self.assertEqual(sorted(listing), ["/dav/fresh/", "/dav/fresh/a.txt"])
        self.assert_listed_as_on_disk(listing["/dav/fresh/a.txt"], "fresh/a.txt")
        # Every change through WebDAV shows in the next listing.
        self.assertEqual(self.dav("PUT", "/fresh/a.txt", b"a longer text")[0], 204)
        self.assertEqual(self.dav("PUT", "/fresh/b.txt", b"bee")[0], 201)
        self.assertEqual(self.dav("MKCOL", "/fresh/sub")[0], 201)
        self.assertEqual(self.dav("COPY", "/fresh/b.txt", headers={
            "Destination": "/dav/fresh/c.txt"})[0], 201)
        self.assertEqual(self.dav("MOVE", "/fresh/b.txt", headers={
            "Destination": "/dav/fresh/sub/b.txt"})[0], 201)
        status, _, _ = self.dav("LOCK", "/fresh/locked.txt", (
            '<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
            '</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>'))
        self.assertEqual(status, 201)
        listing = self.propfind("/fresh/")
        self.assertEqual(sorted(listing), ["/dav/fresh/", "/dav/fresh/a.txt", "/dav/fresh/c.txt",
                                           "/dav/fresh/locked.txt", "/dav/fresh/sub/"])
        for name in ("a.txt", "c.txt", "locked.txt"):
            self.assert_listed_as_on_disk(listing["/dav/fresh/" + name], "fresh/" + name)
        self.assertEqual(sorted(self.propfind("/fresh/sub/")),
                         ["/dav/fresh/sub/", "/dav/fresh/sub/b.txt"])
        self.assertEqual(self.dav("DELETE", "/fresh/sub")[0], 204)
        self.assertNotIn("/dav/fresh/sub/", self.propfind("/fresh/"))
        # A change made beside the server shows too, once the server has seen it (the watcher,
        # else the next reread of a listing more than a second old).
        self.write("fresh/outside.txt", b"made in a shell")
        deadline = time.monotonic() + 10
        while "/dav/fresh/outside.txt" not in self.propfind("/fresh/"):
            self.assertLess(time.monotonic(), deadline, "a file made outside never showed")
            time.sleep(0.1)
        self.assert_listed_as_on_disk(self.propfind("/fresh/")["/dav/fresh/outside.txt"],
                                      "fresh/outside.txt")

    def test_get_with_ranges_and_conditionals(self):
        self.write("get/b.html", b"<script>0123456789</script>")
        status, body, resp = self.dav("GET", "/get/b.html")
        self.assertEqual(status, 200)
        self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(resp.getheader("Content-Security-Policy"), "sandbox")
        etag = resp.getheader("ETag")
        status, body, _ = self.dav("GET", "/get/b.html", headers={"Range": "bytes=8-11"})
        self.assertEqual((status, body), (206, b"0123"))
        self.assertEqual(self.dav("GET", "/get/b.html", headers={"If-None-Match": etag})[0], 304)
        self.assertEqual(self.dav("HEAD", "/get/b.html")[0], 200)
        self.assertEqual(self.dav("GET", "/get/b.html", user="bob")[0], 404)

    # Writing.

    def test_put_mkcol_delete_copy_move(self):
        self.assertEqual(self.dav("MKCOL", "/w")[0], 201)
        self.assertEqual(self.dav("MKCOL", "/w")[0], 405)
        self.assertEqual(self.dav("MKCOL", "/none/deeper")[0], 409)
        self.assertEqual(self.dav("PUT", "/w/a.txt", b"one")[0], 201)
        self.assertEqual(self.dav("PUT", "/w/a.txt", b"two")[0], 204)
        self.assertEqual(self.dav("PUT", "/nowhere/a.txt", b"x")[0], 409)
        with open(self.on_disk("w/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"two")
        dest = self.server.url("/dav/w/b.txt")
        self.assertEqual(self.dav("COPY", "/w/a.txt", headers={"Destination": dest})[0], 201)
        self.assertEqual(self.dav("COPY", "/w/a.txt", headers={
            "Destination": dest, "Overwrite": "F"})[0], 412)
        self.assertEqual(self.dav("COPY", "/w/a.txt", headers={"Destination": dest})[0], 204)
        self.assertEqual(self.dav("MOVE", "/w/b.txt", headers={
            "Destination": "/dav/w/c%20d.txt"})[0], 201)
        self.assertTrue(os.path.exists(self.on_disk("w/c d.txt")))
        self.assertFalse(os.path.exists(self.on_disk("w/b.txt")))
        self.assertEqual(self.dav("DELETE", "/w")[0], 204)
        self.assertFalse(os.path.exists(self.on_disk("w")))
        self.assertEqual(self.dav("DELETE", "/w")[0], 404)
        # Bob may read but not write.
        for method, headers in (("PUT", {}), ("MKCOL", {}), ("DELETE", {}),
                                ("MOVE", {"Destination": "/dav/y"})):
            with self.subTest(method=method):
                self.assertEqual(self.dav(method, "/x", b"" if method == "PUT" else None,
                                          headers, user="bob")[0] in (403, 404), True)
        self.assertEqual(os.listdir(os.path.join(self.root, "users", "bob")), [])

    def test_client_quirks(self):
        # Finder: chunked PUTs, and "._" companion files beside each file it writes.
        chunks = (part for part in (b"first ", b"second ", b"third"))
        self.assertEqual(self.dav("PUT", "/quirks/._a.txt", b"")[0], 409)  # no parent yet
        self.assertEqual(self.dav("MKCOL", "/quirks")[0], 201)
        self.assertEqual(self.dav("PUT", "/quirks/a.txt", chunks)[0], 201)
        self.assertEqual(self.read("quirks/a.txt"), b"first second third")
        self.assertEqual(self.dav("PUT", "/quirks/._a.txt", b"\x00\x05\x16\x07")[0], 201)
        self.assertEqual(sorted(self.propfind("/quirks/")),
                         ["/dav/quirks/", "/dav/quirks/._a.txt", "/dav/quirks/a.txt"])
        # Windows: LOCK on the name first (an empty file), then the PUT with its token, then
        # UNLOCK.
        lock = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
                '</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')
        status, _, resp = self.dav("LOCK", "/quirks/w.docx", lock, {"Timeout": "Second-60"})
        self.assertEqual(status, 201)
        token = resp.getheader("Lock-Token")
        self.assertEqual(self.read("quirks/w.docx"), b"")
        self.assertEqual(self.dav("PUT", "/quirks/w.docx", b"doc")[0], 423)
        self.assertEqual(self.dav("PUT", "/quirks/w.docx", b"doc",
                                  {"If": "(%s)" % token})[0], 204)
        self.assertEqual(self.dav("UNLOCK", "/quirks/w.docx", headers={"Lock-Token": token})[0],
                         204)
        self.assertEqual(self.read("quirks/w.docx"), b"doc")

    def test_dead_properties_survive_a_move(self):
        self.write("props/p.txt", b"p")
        status, body, _ = self.dav("PROPPATCH", "/props/p.txt", (
            '<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:z">'
            '<D:set><D:prop><Z:colour>deep <Z:b>blue</Z:b></Z:colour></D:prop></D:set>'
            '</D:propertyupdate>'))
        self.assertEqual(status, 207, body)
        self.assertEqual(self.dav("MOVE", "/props", headers={"Destination": "/dav/moved"})[0],
                         201)
        got = self.propfind("/moved/p.txt", depth="0", body=(
            '<?xml version="1.0"?><D:propfind xmlns:D="DAV:" xmlns:Z="urn:z"><D:prop>'
            '<Z:colour/></D:prop></D:propfind>'))["/dav/moved/p.txt"]
        colour = got["{urn:z}colour"]
        self.assertEqual(colour.text, "deep ")
        self.assertEqual(colour.find("{urn:z}b").text, "blue")
        # A live property cannot be set; nothing of the request is applied then.
        status, body, _ = self.dav("PROPPATCH", "/moved/p.txt", (
            '<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:z">'
            '<D:set><D:prop><D:getetag>x</D:getetag><Z:other>1</Z:other></D:prop></D:set>'
            '</D:propertyupdate>'))
        self.assertEqual(status, 207)
        self.assertIn(b"403", body)
        self.assertIn(b"424", body)

    # Rules and hooks apply as in the API.

    def test_deny_rule(self):
        self.write("rules/private/s.txt", b"secret")
        self.write("rules/open.txt", b"o")
        self.set_settings({}, [{"regex": False, "allow": False, "path": "/rules/private"}])
        self.assertEqual(sorted(self.propfind("/rules/")), ["/dav/rules/", "/dav/rules/open.txt"])
        self.assertEqual(self.dav("GET", "/rules/private/s.txt")[0], 403)
        self.assertEqual(self.dav("PUT", "/rules/private/n.txt", b"x")[0], 403)
        self.assertEqual(self.dav("DELETE", "/rules/private/s.txt")[0], 403)
        self.assertEqual(self.dav("MOVE", "/rules/open.txt", headers={
            "Destination": "/dav/rules/private/o.txt"})[0], 403)
        self.assertEqual(self.dav("COPY", "/rules", headers={"Destination": "/dav/r2"})[0], 403)
        self.assertEqual(sorted(os.listdir(self.on_disk("rules/private"))), ["s.txt"])
        self.assertFalse(os.path.exists(self.on_disk("r2")))

    def test_before_hook_vetoes(self):
        self.write("hooks/src.txt", b"s")
        cases = {
            "upload": (lambda: self.dav("PUT", "/hooks/new.txt", b"n")[0],
                       lambda: os.path.exists(self.on_disk("hooks/new.txt"))),
            "save": (lambda: self.dav("PUT", "/hooks/src.txt", b"changed")[0],
                     lambda: self.read("hooks/src.txt") != b"s"),
            "delete": (lambda: self.dav("DELETE", "/hooks/src.txt")[0],
                       lambda: not os.path.exists(self.on_disk("hooks/src.txt"))),
            "copy": (lambda: self.dav("COPY", "/hooks/src.txt",
                                      headers={"Destination": "/dav/hooks/c.txt"})[0],
                     lambda: os.path.exists(self.on_disk("hooks/c.txt"))),
            "rename": (lambda: self.dav("MOVE", "/hooks/src.txt",
                                        headers={"Destination": "/dav/hooks/m.txt"})[0],
                       lambda: os.path.exists(self.on_disk("hooks/m.txt"))),
        }
        for event, (act, happened) in cases.items():
            with self.subTest(event=event):
                self.set_settings({"before_" + event: ["false"]}, [])
                self.assertGreaterEqual(act(), 500)
                self.assertFalse(happened(), "a vetoed %s happened" % event)
        self.set_settings({"before_upload": ["false"]}, [])
        self.assertEqual(self.dav("MKCOL", "/hooks/dir")[0], 500)
        self.assertFalse(os.path.exists(self.on_disk("hooks/dir")))

    def test_folder_copied_without_members_is_a_copy(self):
        # Depth 0 copies the folder alone; it is the "copy" event, as the API's copy, not an
        # upload.
        self.write("shallow/src/inner.txt", b"i")
        os.chmod(self.on_disk("shallow/src"), 0o750)
        copy = lambda dst: self.dav("COPY", "/shallow/src", headers={  # noqa: E731
            "Destination": "/dav/shallow/" + dst, "Depth": "0"})[0]
        self.set_settings({"before_copy": ["false"]}, [])
        self.assertGreaterEqual(copy("vetoed"), 500)
        self.assertFalse(os.path.exists(self.on_disk("shallow/vetoed")))
        marker = os.path.join(self.tmp, "shallow-copy-hook")
        self.set_settings({"before_upload": ["false"], "after_copy": [
            "sh -c 'echo \"$0|$1\" > %s' $FILE $DESTINATION" % marker]}, [])
        self.assertEqual(copy("dst"), 201)
        self.assertEqual(os.listdir(self.on_disk("shallow/dst")), [])
        self.assertEqual(os.stat(self.on_disk("shallow/dst")).st_mode & 0o777, 0o750)
        with open(marker) as f:
            self.assertEqual(f.read().strip(), "%s|%s" % (self.on_disk("shallow/src"),
                                                          self.on_disk("shallow/dst")))
        # Over an existing folder: replaced by the empty one (Overwrite defaults to T).
        self.write("shallow/full/old.txt", b"o")
        self.assertEqual(copy("full"), 204)
        self.assertEqual(os.listdir(self.on_disk("shallow/full")), [])
        self.assertEqual(self.dav("COPY", "/shallow/src", headers={
            "Destination": "/dav/shallow/full", "Depth": "0", "Overwrite": "F"})[0], 412)

    # Locks.

    def test_locks_hold_off_other_writers(self):
        self.write("locks/f.txt", b"f")
        lockinfo = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
                    '</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>me</D:owner>'
                    '</D:lockinfo>')
        status, body, resp = self.dav("LOCK", "/locks/f.txt", lockinfo,
                                      {"Timeout": "Second-60", "Depth": "0"})
        self.assertEqual(status, 200, body)
        token = resp.getheader("Lock-Token").strip("<>")
        self.assertTrue(token.startswith("urn:uuid:"))
        active = ET.fromstring(body).find(".//" + D + "activelock")
        self.assertEqual(active.find(D + "locktoken/" + D + "href").text, token)
        # Another writer, with no token or a wrong one, is held off; the holder is not.
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"x")[0], 423)
        wrong = "<urn:uuid:00000000-0000-4000-8000-000000000000>"
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"x", {
            "If": "(%s) (Not <DAV:no-lock>)" % wrong})[0], 423)
        # An "If" that does not hold is judged first.
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"x", {"If": "(%s)" % wrong})[0], 412)
        self.assertEqual(self.dav("DELETE", "/locks/f.txt")[0], 423)
        self.assertEqual(self.dav("DELETE", "/locks")[0], 423)
        self.assertEqual(self.dav("MOVE", "/locks/f.txt",
                                  headers={"Destination": "/dav/locks/g.txt"})[0], 423)
        self.assertEqual(self.dav("LOCK", "/locks/f.txt", lockinfo)[0], 423)
        # The session of the web interface is another writer too.
        status, web = self.server.login("ann", "ann-pass")
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"x", {"X-Auth": web}, user=None)[0],
                         423)
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"mine",
                                  {"If": "(<%s>)" % token})[0], 204)
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"mine", {
            "If": '(<%s> ["nope"])' % token})[0], 412)
        found = self.propfind("/locks/f.txt", depth="0")["/dav/locks/f.txt"]
        self.assertIsNotNone(found[D + "lockdiscovery"].find(D + "activelock"))
        self.assertEqual(self.dav("UNLOCK", "/locks/f.txt",
                                  headers={"Lock-Token": "<%s>" % token})[0], 204)
        self.assertEqual(self.dav("PUT", "/locks/f.txt", b"free")[0], 204)
        # Shared locks share; an exclusive one then waits.
        shared = lockinfo.replace("exclusive", "shared")
        self.assertEqual(self.dav("LOCK", "/locks/f.txt", shared)[0], 200)
        self.assertEqual(self.dav("LOCK", "/locks/f.txt", shared)[0], 200)
        self.assertEqual(self.dav("LOCK", "/locks/f.txt", lockinfo)[0], 423)
        # Locking an unmapped name makes an empty file there.
        status, _, resp = self.dav("LOCK", "/locks/new.txt", lockinfo)
        self.assertEqual(status, 201)
        self.assertEqual(os.path.getsize(self.on_disk("locks/new.txt")), 0)

    def test_one_of_many_concurrent_exclusive_locks_wins(self):
        self.write("race/f.txt", b"f")
        lockinfo = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
                    '</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')
        results = []

        def take():
            status, _, resp = self.dav("LOCK", "/race/f.txt", lockinfo, {"Depth": "0"})
            results.append((status, resp.getheader("Lock-Token")))

        threads = [threading.Thread(target=take) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(20)
        self.assertEqual(sorted(s for s, _ in results), [200] + [423] * 7)
        token = next(t for s, t in results if s == 200)
        # Writers race too: only the holder's PUTs go through.
        statuses = []

        def put(headers):
            statuses.append((bool(headers), self.dav("PUT", "/race/f.txt", b"w", headers)[0]))

        writers = [threading.Thread(target=put, args=({"If": "(%s)" % token} if i % 2 else {},))
                   for i in range(8)]
        for t in writers:
            t.start()
        for t in writers:
            t.join(20)
        self.assertEqual(sorted(statuses), [(False, 423)] * 4 + [(True, 204)] * 4)

    # Confinement.

    def test_destination_stays_in_scope_under_every_spelling(self):
        self.write("conf/a.txt", b"a")
        outside = os.path.join(self.root, "users")
        before = sorted(os.listdir(outside))
        spellings = [
            "/dav/../x.txt", "/dav/../../x.txt", "/dav/%2e%2e/%2e%2e/x.txt",
            "/dav/%2E%2E/%2E%2E/x.txt", "/dav/..%2f..%2fx.txt", "/dav/..%2F..%2F..%2Fx.txt",
            "/dav/conf/..%2f..%2f..%2fx.txt", "/dav/%252e%252e/x.txt", "/dav/..\\..\\x.txt",
            "/dav/.%2e/.%2e/x.txt", "/dav//..//..//x.txt", "/dav/%2fetc%2fx.txt",
            self.server.url("/dav/%2e%2e/%2e%2e/x.txt"), "http://elsewhere.example/dav/x.txt",
            "/api/resources/x.txt", "/x.txt", "dav/x.txt", "/dav/%00x",
        ]
        for dest in spellings:
            with self.subTest(destination=dest):
                status, _, _ = self.dav("COPY", "/conf/a.txt", headers={"Destination": dest})
                self.assertIn(status, (201, 204, 400, 403, 409))
                self.assertEqual(sorted(os.listdir(outside)), before)
                self.assertFalse(os.path.exists(os.path.join(self.root, "x.txt")))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "x.txt")))


class DavHookLogin(unittest.TestCase):
    """Basic credentials with the hook login method go to the hook, as the login endpoint's
    do: it lets a user in (creating him the first time) or turns him away."""

    def setUp(self):
        self.tmpdir = tempfile.TemporaryDirectory()
        tmp = self.tmpdir.name
        os.makedirs(os.path.join(tmp, "root"))
        self.hook = os.path.join(tmp, "hook.sh")
        with open(self.hook, "w") as f:
            f.write('#!/bin/sh\n'
                    'if [ "$USERNAME" = carl ] && [ "$PASSWORD" = carl-pass ]; then\n'
                    '  echo hook.action=auth; echo user.perm.download=true\n'
                    'else echo hook.action=block; fi\n')
        os.chmod(self.hook, 0o755)
        self.server = Server(tmp, "--auth-method", "hook", "--auth-command", self.hook)

    def tearDown(self):
        self.server.stop()
        self.tmpdir.cleanup()

    def propfind(self, user, password, address="198.51.100.9"):
        return self.server.request("PROPFIND", "/dav/", None, {
            "Depth": "0", "Authorization": basic(user, password),
            "X-Forwarded-For": address})

    def test_the_hook_decides(self):
        status, body, _ = self.propfind("carl", "carl-pass")
        self.assertEqual(status, 207, body)
        status, body, _ = self.propfind("carl", "carl-pass")  # remembered, or the hook again
        self.assertEqual(status, 207, body)
        # The login endpoint agrees on each.
        self.assertEqual(self.server.login("carl", "carl-pass")[0], 200)
        status, _, resp = self.propfind("carl", "wrong")
        self.assertEqual(status, 401)
        self.assertIn("Basic", resp.getheader("WWW-Authenticate"))
        self.assertEqual(self.server.login("carl", "wrong")[0], 403)
        self.assertEqual(self.propfind("nobody", "x")[0], 401)
        # Refusals spend the address's budget as failed logins do.
        statuses = [self.propfind("carl", "wrong", "198.51.100.10")[0] for _ in range(12)]
        self.assertIn(429, statuses)


if __name__ == "__main__":
    e2e_server.QUENLOW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
