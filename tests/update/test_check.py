"""The update check against the site simulator: the list request and the reuse window."""

import json
import os
import unittest

import wendro_test as wt

PROBE = os.environ["UPDATE_PROBE"]
site = wt.start_site()
SHA = "ab" * 32
LIST = "/downloads/downloads.json"
NONE = '{"available":false,"current":"26.11.22.08"}'
OFFER = '{"available":true,"bytes":9,"current":"26.11.22.08","version":"26.12.0"}'


def listing(version):
    return json.dumps({"version": version, "files": [{"file": "wendro.deb", "sha256": SHA, "bytes": 9}]})


def probe(*commands):
    r = wt.run([PROBE], input="".join(c + "\n" for c in commands))
    if r.status != 0 or r.stderr:
        raise AssertionError(f"probe broke: {r}")
    return r.stdout.splitlines()


class CheckTest(unittest.TestCase):
    def setUp(self):
        site.set_routes([{"path": LIST, "body": listing("26.12.0")}])
        site.clear_log()

    def asked(self):
        return [r["path"] for r in site.requests()]

    def test_the_request(self):
        self.assertEqual(probe("check"), [OFFER])
        [req] = site.requests()
        self.assertEqual((req["method"], req["host"], req["path"]), ("GET", "wendro.test", LIST))
        self.assertEqual(wt.header(req, "User-Agent"), "WendroApp/26.11.2208")
        self.assertIsNone(wt.header(req, "Authorization"))
        self.assertIsNone(wt.header(req, "If-None-Match"))

    def test_failures(self):
        cases = [
            ({"path": LIST, "status": 404}, "error: https://wendro.test/downloads/downloads.json answered 404"),
            ({"path": LIST, "status": 204}, "error: the site answered 204"),
            ({"path": LIST, "body": "[]"}, "error: invalid length 0, expected struct Downloads with 2 elements at line 1 column 2"),
        ]
        for route, want in cases:
            with self.subTest(route=route):
                site.set_routes([route])
                self.assertEqual(probe("check"), [want])

    def test_reuse_window(self):
        # Within 10,799 s the remembered outcome answers and the site sees no request; at
        # 10,800 s it is asked again; a forced check always asks and replaces.
        out = probe("check", "advance 10799", "check", "advance 1", "check", "force", "check")
        self.assertEqual(out, [OFFER, "ok", OFFER, "ok", OFFER, OFFER, OFFER])
        self.assertEqual(self.asked(), [LIST, LIST, LIST])

    def test_a_failed_check_stores_nothing(self):
        site.set_routes([{"path": LIST, "body": listing("26.11.2208")}, {"path": LIST, "status": 503, "times": 2}])
        out = probe("check", "check", "check", "check")
        self.assertEqual(out, ["error: https://wendro.test/downloads/downloads.json answered 503"] * 2 + [NONE, NONE])
        self.assertEqual(len(self.asked()), 3)
        # A failure after a success leaves the stored outcome in use until it ages out.
        site.clear_log()
        site.set_routes([{"path": LIST, "status": 500}, {"path": LIST, "body": listing("26.12.0"), "times": 1}])
        out = probe("check", "force", "check", "advance 10800", "check")
        self.assertEqual(out[:3], [OFFER, "error: https://wendro.test/downloads/downloads.json answered 500", OFFER])
        self.assertEqual(out[4], "error: https://wendro.test/downloads/downloads.json answered 500")
        self.assertEqual(len(self.asked()), 3)


if __name__ == "__main__":
    wt.main()
