#!/usr/bin/python3
"""WebDAV under /dav as real clients see it: litmus (the WebDAV server test suite) runs its
basic, copymove, props, locks and http groups against a fresh `quenlow serve`, and rclone copies
a tree of 1,000 files up and down and checks both copies.

Usage: dav_clients_test.py PATH/TO/quenlow
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_server  # noqa: E402
from e2e_server import ADMIN_PASSWORD  # noqa: E402

GROUPS = ["basic", "copymove", "props", "locks", "http"]
FILES = 1000


class Clients(e2e_server.SharedServer):
    SERVE_FLAGS = ("--access-log", "off")

    def test_litmus_groups_pass(self):
        if shutil.which("litmus") is None:
            self.fail("litmus is not installed (scripts/setup installs it)")
        work = os.path.join(self.tmp, "litmus")
        os.makedirs(work)
        out = subprocess.run(["litmus", self.server.url("/dav/"), "admin", ADMIN_PASSWORD],
                             cwd=work, capture_output=True, text=True, timeout=240,
                             env=dict(os.environ, TESTS=" ".join(GROUPS)))
        text = out.stdout + out.stderr
        summaries = dict(re.findall(r"summary for `(\w+)': of \d+ tests run: \d+ passed, "
                                    r"(\d+) failed", text))
        for group in GROUPS:
            with self.subTest(group=group):
                self.assertEqual(summaries.get(group), "0", text)
        self.assertEqual(out.returncode, 0, text)
        self.assertNotIn("WARNING", text)

    def rclone(self, *args):
        env = dict(os.environ)
        obscured = subprocess.run(["rclone", "obscure", ADMIN_PASSWORD], capture_output=True,
                                  text=True, check=True).stdout.strip()
        env.update({"RCLONE_CONFIG_Q_TYPE": "webdav", "RCLONE_CONFIG_Q_VENDOR": "other",
                    "RCLONE_CONFIG_Q_URL": self.server.url("/dav/"),
                    "RCLONE_CONFIG_Q_USER": "admin", "RCLONE_CONFIG_Q_PASS": obscured})
        config = os.path.join(self.tmp, "rclone.conf")
        open(config, "a").close()
        out = subprocess.run(["rclone", "--config", config, "--transfers", "4", *args],
                             capture_output=True, text=True, timeout=240, env=env)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return out.stdout + out.stderr

    def test_rclone_copies_up_and_down(self):
        if shutil.which("rclone") is None:
            self.fail("rclone is not installed (scripts/setup installs it)")
        up = os.path.join(self.tmp, "up")
        for i in range(FILES):
            path = os.path.join(up, "d%d" % (i % 7), "s%d" % (i % 3), "f %d ü.bin" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(os.urandom(i * 37 % 5000))
        self.rclone("copy", up, "q:tree")
        down = os.path.join(self.tmp, "down")
        self.rclone("copy", "q:tree", down)
        self.rclone("check", up, "q:tree")
        self.rclone("check", "--download", up, down)
        count = sum(len(files) for _, _, files in os.walk(down))
        self.assertEqual(count, FILES)


if __name__ == "__main__":
    e2e_server.QUENLOW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
