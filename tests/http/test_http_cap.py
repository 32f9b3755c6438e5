"""http_get's 1 GiB cap on decoded bodies: a body past it fails instead of coming back cut."""

import json
import os
import unittest

import wendro_test as wt

PROBE = os.environ["HTTP_PROBE"]
GIB = 1 << 30
site = wt.start_site()


def get(path):
    r = wt.run([PROBE, "https://wendro.test" + path, "--limit", "120"], timeout=180)
    return json.loads(r.stdout)


class CapTest(unittest.TestCase):
    def test_exactly_one_gib_is_kept(self):
        site.route(path="/gib", repeat={"byte": "A", "count": GIB})
        self.assertEqual(get("/gib"), {"ok": True, "status": 200, "etag": None, "size": GIB,
                                       "first": ord("A"), "uniform": True})

    def test_past_one_gib_fails(self):
        over = {"byte": "B", "count": GIB + 1}
        site.route(path="/declared", repeat=over)               # Content-Length says so at once
        site.route(path="/streamed", repeat=over, chunked=True)  # found out while reading
        site.route(path="/gzip", repeat=over, gzip=True)        # 1 MiB on the wire
        for path in ("/declared", "/streamed", "/gzip"):
            with self.subTest(path=path):
                self.assertEqual(get(path), {"ok": False,
                                             "error": f"https://wendro.test{path} sent more than 1 GiB"})


if __name__ == "__main__":
    wt.main()
