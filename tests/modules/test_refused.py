#!/usr/bin/env python3
"""Install requests that are refused: exact texts, no request sent, nothing created."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modules_rig as mr  # noqa: E402
import wendro_test as wt  # noqa: E402

site = wt.start_site(mr.site_routes())
BASE = mr.request()
FIELDS = ["id", "name", "kind", "version", "site", "url", "start", "icon", "token", "pack"]


def with_(**fields):
    return json.dumps(dict(BASE, **fields))


def array(values):
    return json.dumps(values)


class Refused(unittest.TestCase):
    def check(self, cases):
        for text, error in cases:
            with self.subTest(text=text), mr.Home() as home:
                site.clear_log()
                r = home.install(text)
                self.assertEqual((r.status, r.stdout, r.stderr), (1, "", "Wendro: " + error + "\n"))
                self.assertEqual(site.requests(), [])
                self.assertFalse(os.path.exists(home.data), os.listdir(home.xdg_data))
                self.assertFalse(os.path.exists(home.applications))

    def test_addresses(self):
        self.check([
            (with_(site="not a url"), "not an address: not a url"),
            (with_(url="/games/chess"), "not an address: /games/chess"),
            (with_(start=""), "not an address: "),
            (with_(icon="https://[::1"), "not an address: https://[::1"),
            (with_(site="http://wendro.test"), "http://wendro.test is not Wendro's"),
            (with_(url="wss://wendro.test/x"), "wss://wendro.test/x is not Wendro's"),
            (with_(start="mailto:a@wendro.test"), "mailto:a@wendro.test is not Wendro's"),
            (with_(icon="file:///etc/passwd"), "file:///etc/passwd is not Wendro's"),
            (with_(site="https://evilwendro.test"), "https://evilwendro.test is not Wendro's"),
            (with_(url="https://wendro.test.evil.test/"), "https://wendro.test.evil.test/ is not Wendro's"),
            (with_(icon="https://elsewhere.test/icon.png"), "https://elsewhere.test/icon.png is not Wendro's"),
            (with_(icon="https://127.0.0.1/icon.png"), "https://127.0.0.1/icon.png is not Wendro's"),
            # The host an HTTP client might read is not the one the URL has.
            (with_(icon="https://elsewhere.test\\@wendro.test/i.png"),
             "https://elsewhere.test\\@wendro.test/i.png is not Wendro's"),
            (with_(site="https://wendro.test@elsewhere.test"), "https://wendro.test@elsewhere.test is not Wendro's"),
            # Checked in the order site, url, start, icon.
            (with_(url="http://wendro.test/u", icon="https://elsewhere.test/i"), "http://wendro.test/u is not Wendro's"),
            (with_(site="x", url="y", start="z", icon="w"), "not an address: x"),
            (with_(start="https://other.test/", icon="nope"), "https://other.test/ is not Wendro's"),
        ])

    def test_control_characters(self):
        self.check([
            (with_(token="t\r\nX-Injected: 1"), "the module's token holds a control character"),
            (with_(token="t\u0000u"), "the module's token holds a control character"),
            (with_(token="t\x7f"), "the module's token holds a control character"),
            # The URL parser drops a line break, so the address passes; the stored text would not.
            (with_(url="https://wendro.test/a\nb"), "the module's url holds a control character"),
            (with_(url="https://wendro.test/a\tb"), "the module's url holds a control character"),
        ])

    def test_ids(self):
        self.check([
            (with_(id=""), "not a module id: "),
            (with_(id=".hidden"), "not a module id: .hidden"),
            (with_(id="../escape"), "not a module id: ../escape"),
            (with_(id="a/b"), "not a module id: a/b"),
            (with_(id="a b"), "not a module id: a b"),
            (with_(id="caf\u00e9"), "not a module id: caf\u00e9"),
            (with_(id="x" * 201), "not a module id: " + "x" * 201),
        ])

    def test_records_that_do_not_read(self):
        values = [BASE[k] for k in FIELDS]
        self.check([
            (with_(version=2), "invalid type: integer `2`, expected a string at line 1 column 61"),
            (with_(token=None), "invalid type: null, expected a string at line 1 column 249"),
            (with_(name=["Chess"]), "invalid type: sequence, expected a string at line 1 column 25"),
            (with_(pack=5), "invalid type: integer `5`, expected a string at line 1 column 265"),
            (json.dumps({k: v for k, v in BASE.items() if k != "icon"}), "missing field `icon` at line 1 column 220"),
            (json.dumps(BASE)[:-1] + ', "name": "again"}', "duplicate field `name` at line 1 column 274"),
            (array(values[:9]), "invalid length 9, expected struct InstallRequest with 10 elements at line 1 column 181"),
            (array(values + ["x"]), "invalid length 11, expected fewer elements in array at line 1 column 189"),
            ('"chess"', 'invalid type: string "chess", expected struct InstallRequest at line 1 column 7'),
            ("", "EOF while parsing a value at line 1 column 0"),
            (json.dumps(BASE) + " {}", "trailing characters at line 1 column %d" % (len(json.dumps(BASE)) + 2)),
        ])

    def test_the_array_form_installs(self):
        with mr.Home() as home:
            values = [BASE[k] for k in FIELDS]
            r = home.install(array(values[:9] + [None]))
            self.assertEqual(r.status, 0, r)
            self.assertEqual(json.loads(mr.read(home.module("chess", "module.json")))["kind"], "app")

    def test_look_alikes_that_are_the_site(self):
        # Upper case, a port and a subdomain are all the site's.
        with mr.Home() as home:
            site.set_routes(mr.site_routes() + [{"path": "/x.png", "body": "I"}])
            r = home.install(with_(site="https://WENDRO.test", url="https://games.wendro.test:8443/u",
                                   start="https://a.b.wendro.test/s", icon="https://www.wendro.test/x.png"))
            self.assertEqual(r.status, 0, r)
            self.assertEqual([(e["host"], e["path"]) for e in site.requests()],
                             [("www.wendro.test", "/x.png"), ("wendro.test", "/api/device/pack")])


if __name__ == "__main__":
    wt.main()
