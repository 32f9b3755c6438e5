"""The layer check on the real sources, and on a planted tree that it must refuse."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

SRC = os.environ["WENDRO_SRC"]


class LayersTest(unittest.TestCase):
    def test_sources_include_only_downward(self):
        self.assertEqual(check_layers.check(SRC), [])

    def test_planted_includes_are_refused(self):
        cases = [  # file, include, refused
            ("lib/url.cpp", "modules/modules.h", True),
            ("lib/url.cpp", "shell/shell.h", True),
            ("lib/url.cpp", "page_assets.h", True),
            ("lib/files.cpp", "lib/app/startup.h", True),
            ("modules/store.cpp", "cache/store.h", True),
            ("cache/store.cpp", "update/check.h", True),
            ("update/check.cpp", "shell/shell.h", True),
            ("update/check.cpp", "lib/app/commands.h", True),
            ("shell/shell.cpp", "lib/app/commands.h", True),
            ("shell/shell.cpp", "modules/modules.h", True),
            ("shell/webext/page_api.cpp", "lib/result.h", True),
            ("modules/launch.cpp", "lib/app/windows.h", True),
            ("modules/open.cpp", "lib/app/windows.h", False),
            ("modules/store.cpp", "lib/files.h", False),
            ("shell/shell.cpp", "lib/result.h", False),
            ("shell/webext/page_api.cpp", "shell/wire.h", False),
            ("lib/app/commands.cpp", "cache/store.h", False),
            ("lib/url.cpp", "config.h", False),
        ]
        for path, header, refused in cases:
            with self.subTest(path=path, header=header), tempfile.TemporaryDirectory() as src:
                os.makedirs(os.path.join(src, os.path.dirname(path)))
                with open(os.path.join(src, path), "w") as f:
                    f.write(f'#include <string>\n\n#include "{header}"\n')
                folder = ("webext" if "/webext/" in path else
                          "lib/app" if path.startswith("lib/app/") else path.split("/")[0])
                expected = [f"{path}:3: {folder} may not include {header}"] if refused else []
                self.assertEqual(check_layers.check(src), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
