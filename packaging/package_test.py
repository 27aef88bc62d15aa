#!/usr/bin/python3
"""Checks the installation and the Debian package of a build.

Usage: package_test.py BUILD_DIR

`cmake --install` into a scratch root, `cpack -G DEB`, the package's contents and control
files listed with dpkg-deb, the package unpacked into a scratch root with dpkg -x, the program
from there run, and the unit checked by systemd-analyze verify.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = None
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WANT = ["./etc/default/quenlow", "./usr/bin/quenlow", "./usr/lib/systemd/system/quenlow.service",
        "./usr/lib/sysusers.d/quenlow.conf", "./usr/share/man/man1/quenlow.1"]


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=240, **kw)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmpdir = tempfile.TemporaryDirectory()
        cls.tmp = cls.tmpdir.name
        out = run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB",
                  "-B", cls.tmp)
        assert out.returncode == 0, out.stdout + out.stderr
        debs = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.tmpdir.cleanup()

    def test_contents_and_control(self):
        self.assertRegex(os.path.basename(self.deb), r"^quenlow_\d+\.\d+\.\d+_amd64\.deb$")
        listing = run("dpkg-deb", "--contents", self.deb)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        files = sorted(line.split()[-1] for line in listing.stdout.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, WANT)
        self.assertRegex(listing.stdout, r"-rwxr-xr-x root/root .* \./usr/bin/quenlow\n")
        control = run("dpkg-deb", "--field", self.deb, "Package", "Depends")
        self.assertIn("Package: quenlow", control.stdout)
        for dep in ("systemd", "libc6", "libsystemd0", "libssl3"):
            self.assertIn(dep, control.stdout)
        conffiles = run("dpkg-deb", "--info", self.deb, "conffiles")
        self.assertEqual(conffiles.stdout.strip(), "/etc/default/quenlow")
        for script in ("postinst", "prerm", "postrm"):
            text = run("dpkg-deb", "--info", self.deb, script).stdout
            self.assertTrue(text.startswith("#!/bin/sh"), script)
            self.assertEqual(run("sh", "-n", input=text).returncode, 0, script)

    def test_unpacked_into_a_scratch_root(self):
        with tempfile.TemporaryDirectory() as root:
            out = run("dpkg", "-x", self.deb, root)
            self.assertEqual(out.returncode, 0, out.stderr)
            quenlow = os.path.join(root, "usr/bin/quenlow")
            version = run(quenlow, "--version")
            self.assertEqual(version.returncode, 0, version.stderr)
            self.assertRegex(version.stdout, r"^quenlow \d+\.\d+\.\d+ \(commit \S+\)$")
            man = run("man", "-l", "-P", "cat", os.path.join(root, "usr/share/man/man1/quenlow.1"),
                      env={**os.environ, "MANWIDTH": "100"})
            self.assertEqual(man.returncode, 0, man.stderr)
            self.assertIn("--trusted-proxies", man.stdout)
            self.assertEqual(man.stderr, "")
            with open(os.path.join(root, "usr/lib/sysusers.d/quenlow.conf")) as f:
                self.assertRegex(f.read(), r"(?m)^u quenlow ")
            self.verify_unit(os.path.join(root, "usr/lib/systemd/system/quenlow.service"),
                             quenlow)

    def verify_unit(self, unit, quenlow):
        with open(unit) as f:
            text = f.read()
        for line in ("Type=notify", "User=quenlow", "NoNewPrivileges=yes",
                     "ProtectSystem=strict", "PrivateTmp=yes", "StateDirectory=quenlow",
                     "ExecStart=/usr/bin/quenlow serve", "EnvironmentFile=-/etc/default/quenlow"):
            self.assertIn(line + "\n", text)
        # The program is not installed on this machine: point the unit at the unpacked one and
        # let systemd check every other line as it stands.
        with tempfile.TemporaryDirectory() as d:
            copy = os.path.join(d, "quenlow.service")
            with open(copy, "w") as f:
                f.write(text.replace("ExecStart=/usr/bin/quenlow", "ExecStart=" + quenlow))
            out = run("systemd-analyze", "--man=no", "verify", copy)
            self.assertEqual((out.returncode, out.stderr), (0, ""))

    def test_cmake_install_into_a_scratch_root(self):
        with tempfile.TemporaryDirectory() as root:
            out = run("cmake", "--install", BUILD, "--prefix", "/usr",
                      env={**os.environ, "DESTDIR": root})
            self.assertEqual(out.returncode, 0, out.stderr)
            for path in WANT:
                self.assertTrue(os.path.isfile(os.path.join(root, path)), path)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
