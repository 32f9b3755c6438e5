"""gamecell needs only libc, libm and the dynamic loader: libstdc++ and libgcc are linked in."""

import subprocess
import unittest

import gclib
from gclib import TOOLS

ALLOWED = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}


class Linkage(unittest.TestCase):
    def test_needs_only_libc_libm_and_the_loader(self):
        out = subprocess.run(["readelf", "-d", TOOLS.gamecell], capture_output=True, text=True, check=True).stdout
        needed = {line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line}
        self.assertIn("libc.so.6", needed)
        self.assertLessEqual(needed, ALLOWED)


if __name__ == "__main__":
    gclib.main()
