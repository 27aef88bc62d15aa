#!/usr/bin/python3
"""End-to-end checks of the image previews over real sockets, with images made by the vips
command line: sizes, orientation, stripped metadata, transparency, refusals, revalidation, the
cache across a restart and after a change, share visitors, the flags.

Usage: preview_e2e_test.py PATH/TO/quenlow
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_server  # noqa: E402


def vips(*args):
    subprocess.run(["vips", *args], check=True, capture_output=True)


def describe(data):
    """What file(1), an independent reader, says about bytes."""
    return subprocess.run(["file", "-b", "-"], input=data, capture_output=True,
                          check=True).stdout.decode()


def jpeg_size(data):
    m = re.search(r", (\d+)x(\d+),", describe(data))
    assert m, describe(data)
    return int(m.group(1)), int(m.group(2))


def with_exif(jpeg):
    """The JPEG with an EXIF block: Orientation 6 (turn clockwise to show) and a description."""
    desc = b"secret place\0"
    ifd = struct.pack(">H", 2)
    ifd += struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)
    ifd += struct.pack(">HHII", 0x010E, 2, len(desc), 8 + 2 + 24 + 4)
    ifd += struct.pack(">I", 0)
    app1 = b"Exif\0\0" + b"MM\0*\0\0\0\x08" + ifd + desc
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:]


def claimed_png(png, width, height):
    """The PNG with a header claiming width x height over its small body."""
    ihdr = png[12:16] + struct.pack(">II", width, height) + png[24:29]
    return png[:12] + ihdr + struct.pack(">I", zlib.crc32(ihdr)) + png[33:]


class Previews(e2e_server.SharedServer):
    @classmethod
    def make_tree(cls):
        photos = os.path.join(cls.root, "photos")
        os.makedirs(os.path.join(photos, "private"))
        os.makedirs(os.path.join(cls.root, "outside"))
        vips("gaussnoise", os.path.join(photos, "big.jpg"), "2400", "1600", "--mean", "128")
        vips("black", os.path.join(photos, "alpha.png"), "600", "300", "--bands", "4")
        plain = os.path.join(cls.tmp, "wide.jpg")
        vips("gaussnoise", plain + "[strip]", "400", "200", "--mean", "128")
        with open(plain, "rb") as f:
            cls.write("photos/rot.jpg", with_exif(f.read()))
        tiny = os.path.join(cls.tmp, "tiny.png")
        vips("black", tiny, "64", "64")
        with open(tiny, "rb") as f:
            cls.write("photos/bomb.png", claimed_png(f.read(), 100000, 100000))
        cls.write("photos/notes.txt", b"not an image\n")
        shutil.copy(os.path.join(photos, "big.jpg"), os.path.join(photos, "private", "p.jpg"))
        shutil.copy(os.path.join(photos, "big.jpg"), os.path.join(cls.root, "outside", "s.jpg"))
        os.makedirs(os.path.join(cls.root, "ann"))
        for name in ("big.jpg", "rot.jpg"):
            shutil.copy(os.path.join(photos, name), os.path.join(cls.root, "ann", name))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.set_settings(rules=[{"regex": False, "allow": False, "path": "/photos/private"}])
        cls.server.add_user(cls.token, "viewer", "/", {"download": False})

    def get(self, path, headers=None, token=None):
        h = {"X-Auth": token or self.token}
        h.update(headers or {})
        return self.server.request("GET", path, headers=h)

    def preview(self, size, path, headers=None):
        status, body, resp = self.get("/api/preview/%s/%s" % (size, path), headers)
        self.assertEqual(status, 200, body[:200])
        return body, resp

    def share(self, path):
        status, body, _ = self.server.request(
            "POST", "/api/share/" + path, json.dumps({"expires": "", "unit": ""}),
            {"X-Auth": self.token})
        self.assertEqual(status, 200, body)
        return json.loads(body)["hash"]

    def test_sizes_and_headers(self):
        thumb, resp = self.preview("thumb", "photos/big.jpg")
        self.assertEqual(resp.getheader("Content-Type"), "image/jpeg")
        self.assertEqual(jpeg_size(thumb), (256, 171))
        self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(resp.getheader("Content-Security-Policy"), "sandbox")
        self.assertEqual(resp.getheader("Cache-Control"), "private, no-cache")
        self.assertTrue(resp.getheader("ETag").startswith('"'))
        big, _ = self.preview("big", "photos/big.jpg")
        self.assertEqual(jpeg_size(big), (1080, 720))
        status, body, head = self.server.request("HEAD", "/api/preview/thumb/photos/big.jpg",
                                                 headers={"X-Auth": self.token})
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(head.getheader("Content-Length"), str(len(thumb)))
        self.assertEqual(head.getheader("ETag"), resp.getheader("ETag"))

    def test_orientation_applied_and_metadata_stripped(self):
        thumb, _ = self.preview("thumb", "photos/rot.jpg")
        self.assertEqual(jpeg_size(thumb), (128, 256))
        self.assertNotIn(b"Exif", thumb)
        self.assertNotIn(b"secret place", thumb)

    def test_transparency_kept(self):
        thumb, resp = self.preview("thumb", "photos/alpha.png")
        self.assertEqual(resp.getheader("Content-Type"), "image/png")
        what = describe(thumb)
        self.assertIn("PNG image data, 256 x 128", what)
        self.assertIn("RGBA", what)

    def test_refusals(self):
        cases = [
            ("/api/preview/thumb/photos/missing.jpg", None, 404),
            ("/api/preview/thumb/photos/notes.txt", None, 415),
            ("/api/preview/thumb/photos", None, 415),
            ("/api/preview/thumb/photos/private/p.jpg", None, 403),
            ("/api/preview/huge/photos/big.jpg", None, 400),
        ]
        for path, token, want in cases:
            with self.subTest(path=path):
                self.assertEqual(self.get(path, token=token)[0], want)
        status, viewer = self.server.login("viewer", "viewer-pass")
        self.assertEqual(status, 200)
        self.assertEqual(self.get("/api/preview/thumb/photos/big.jpg", token=viewer)[0], 403)
        self.assertEqual(self.server.request("GET", "/api/preview/thumb/photos/big.jpg")[0], 401)

    def test_pixel_limit(self):
        started = time.monotonic()
        status, body, _ = self.get("/api/preview/thumb/photos/bomb.png")
        self.assertEqual(status, 415, body)
        self.assertLess(time.monotonic() - started, 10)

    def test_revalidation_and_change(self):
        path = "photos/change.jpg"
        vips("gaussnoise", os.path.join(self.root, path), "800", "400")
        first, resp = self.preview("thumb", path)
        etag = resp.getheader("ETag")
        self.assertEqual(jpeg_size(first), (256, 128))
        status, body, resp = self.get("/api/preview/thumb/" + path, {"If-None-Match": etag})
        self.assertEqual(status, 304)
        self.assertEqual(body, b"")
        self.assertEqual(resp.getheader("ETag"), etag)
        vips("gaussnoise", os.path.join(self.root, path), "400", "800")
        status, second, resp = self.get("/api/preview/thumb/" + path, {"If-None-Match": etag})
        self.assertEqual(status, 200)
        self.assertNotEqual(resp.getheader("ETag"), etag)
        self.assertEqual(jpeg_size(second), (128, 256))

    def test_public_previews_stay_inside_the_share(self):
        h = self.share("photos")
        status, body, _ = self.server.request("GET", "/api/public/preview/%s/thumb/big.jpg" % h)
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(jpeg_size(body), (256, 171))
        for sub, want in [("thumb/../outside/s.jpg", 404), ("thumb/notes.txt", 415),
                          ("tiny/big.jpg", 400)]:
            with self.subTest(sub=sub):
                status, _, _ = self.server.request("GET", "/api/public/preview/%s/%s" % (h, sub))
                self.assertEqual(status, want)
        # A path the rules hide is as hidden from the preview as from the download.
        dl = self.server.request("GET", "/api/public/dl/%s/private/p.jpg" % h)[0]
        status = self.server.request("GET", "/api/public/preview/%s/thumb/private/p.jpg" % h)[0]
        self.assertEqual(dl, 403)
        self.assertEqual(status, 403)
        self.assertEqual(self.server.request("GET", "/api/public/preview/nosuch/thumb/a.jpg")[0],
                         404)
        one = self.share("photos/alpha.png")
        status, body, resp = self.server.request("GET", "/api/public/preview/%s/big" % one)
        self.assertEqual(status, 200)
        self.assertEqual(resp.getheader("Content-Type"), "image/png")

    def test_public_previews_follow_the_link_owners_rules(self):
        body = {"what": "user", "which": [], "data": {
            "username": "ann", "password": "ann-pass", "scope": "/ann", "locale": "en",
            "perm": {"download": True, "share": True},
            "rules": [{"regex": False, "allow": False, "path": "/rot.jpg"}]}}
        status, reply, _ = self.server.request("POST", "/api/users", json.dumps(body),
                                               {"X-Auth": self.token})
        self.assertEqual(status, 201, reply)
        status, ann = self.server.login("ann", "ann-pass")
        self.assertEqual(status, 200)
        self.assertEqual(self.get("/api/preview/thumb/rot.jpg", token=ann)[0], 403)
        status, body, _ = self.server.request(
            "POST", "/api/share/", json.dumps({"expires": "", "unit": ""}), {"X-Auth": ann})
        self.assertEqual(status, 200, body)
        h = json.loads(body)["hash"]
        self.assertEqual(
            self.server.request("GET", "/api/public/preview/%s/thumb/big.jpg" % h)[0], 200)
        self.assertEqual(
            self.server.request("GET", "/api/public/preview/%s/thumb/rot.jpg" % h)[0], 403)

    def test_zz_cache_survives_restart_and_flags_last_one_run(self):
        thumb, resp = self.preview("thumb", "photos/alpha.png")
        cache = os.path.join(self.tmp, "q.db.previews")
        key = resp.getheader("ETag").strip('"')
        entry = os.path.join(cache, key)
        self.assertTrue(os.path.isfile(entry))
        # A marker in the cache's place shows that the next reply comes from it.
        marker = os.path.join(self.tmp, "marker.png")
        vips("black", marker, "7", "7", "--bands", "4")
        shutil.copy(marker, entry)
        self.restart()
        got, _ = self.preview("thumb", "photos/alpha.png")
        with open(marker, "rb") as f:
            self.assertEqual(got, f.read())

        self.restart("--thumbnails=false", "--resize-preview=false")
        self.assertEqual(self.get("/api/preview/thumb/photos/big.jpg")[0], 404)
        big, _ = self.preview("big", "photos/big.jpg")
        with open(os.path.join(self.root, "photos/big.jpg"), "rb") as f:
            self.assertEqual(big, f.read())
        self.assertEqual(self.get("/api/preview/big/photos/notes.txt")[0], 415)
        self.restart()
        self.assertEqual(self.get("/api/preview/thumb/photos/big.jpg")[0], 200)
        self.assertEqual(jpeg_size(self.preview("big", "photos/big.jpg")[0]), (1080, 720))

    def test_zz_cache_dir_inside_root_refused(self):
        proc = subprocess.run(
            [e2e_server.QUENLOW, "serve", "--port", "0", "--root", self.root, "--database",
             os.path.join(self.tmp, "other.db"), "--cache-dir", os.path.join(self.root, "c")],
            capture_output=True, timeout=20)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"inside the root", proc.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "c")))


if __name__ == "__main__":
    e2e_server.QUENLOW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
