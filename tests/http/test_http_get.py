"""http_get against the site simulator: requests, answers, redirects, TLS, proxies, limits."""

import base64
import gzip
import json
import os
import socket
import ssl
import tempfile
import threading
import time
import unittest

import wendro_test as wt

PROBE = os.environ["HTTP_PROBE"]
site = wt.start_site(http_port=80)


def get(url, token=None, tag=None, limit=10, env=None, calls=1):
    cmd = [PROBE, url, "--calls", str(calls)]
    if token is not None:
        cmd += ["--token", token]
    if tag is not None:
        cmd += ["--tag", tag]
    cmd += ["--limit", str(limit)]
    r = wt.run(cmd, env=env)
    if r.status not in (0, 1) or r.stderr:
        raise AssertionError(f"probe broke: {r}")
    return json.loads(r.stdout)


class HttpGetTest(unittest.TestCase):
    def setUp(self):
        site.set_routes([])
        site.clear_log()

    def assert_fails(self, reply, error):
        self.assertEqual(reply, {"ok": False, "error": error})

    def test_request_headers(self):
        site.route(path="/r", body="ok")
        cases = [  # token, tag, Authorization, If-None-Match
            (None, None, None, None),
            ("t0k", None, "Bearer t0k", None),
            ("", None, "Bearer ", None),
            (None, 'W/"abc" ,x', None, 'W/"abc" ,x'),
            ("a b", '"v1"', "Bearer a b", '"v1"'),
        ]
        for token, tag, auth, inm in cases:
            with self.subTest(token=token, tag=tag):
                site.clear_log()
                self.assertEqual(get("https://wendro.test/r", token, tag)["body"], "ok")
                [req] = site.requests()
                self.assertEqual(wt.header(req, "User-Agent"), "WendroApp/26.11.2208")
                self.assertEqual(wt.header(req, "Accept"), "*/*")
                self.assertEqual(wt.header(req, "Accept-Encoding"), "gzip")
                self.assertEqual(wt.header(req, "Authorization"), auth)
                self.assertEqual(wt.header(req, "If-None-Match"), inm)
                self.assertEqual((req["method"], req["version"]), ("GET", "HTTP/1.1"))

    def test_header_values_with_line_breaks_are_refused(self):
        self.assert_fails(get("https://wendro.test/r", token="a\r\nX-Evil: 1"),
                          "the token has characters a header cannot carry")
        self.assert_fails(get("https://wendro.test/r", tag='"a"\nX-Evil: 1'),
                          "the tag has characters a header cannot carry")
        self.assertEqual(site.requests(), [])

    def test_failure_status_names_the_url_as_passed(self):
        site.route(path="/missing", status=404, body="gone")
        site.route(path="/down", status=503, body="x" * 100000)
        site.route(path="/moved", redirect="/missing")
        site.route(path="/teapot", status=418)
        for url, error in [
            ("https://wendro.test/missing", "https://wendro.test/missing answered 404"),
            ("https://WENDRO.test:443/down", "https://WENDRO.test:443/down answered 503"),
            ("https://wendro.test/moved", "https://wendro.test/moved answered 404"),
            ("https://wendro.test/teapot", "https://wendro.test/teapot answered 418"),
        ]:
            with self.subTest(url=url):
                self.assert_fails(get(url), error)

    def test_not_modified(self):
        site.route(path="/pack", etag='"v7"', body="pack bytes")
        self.assertEqual(get("https://wendro.test/pack", token="t", tag='"v7"'),
                         {"ok": True, "status": 304, "etag": '"v7"', "size": 0, "body": ""})
        self.assertEqual(get("https://wendro.test/pack", token="t", tag='"v6"'),
                         {"ok": True, "status": 200, "etag": '"v7"', "size": 10, "body": "pack bytes"})

    def test_etag(self):
        cases = [  # answer headers, etag of the reply
            ([("ETag", '  "a1"  ')], '"a1"'),
            ([("etag", '"first"'), ("ETag", '"second"')], '"first"'),
            ([("ETag", 'W/"x"\t')], 'W/"x"'),
            ([("ETag", '"tab\tinside"')], '"tab\tinside"'),
            ([("ETag", '"caf\u00e9"')], None),
            ([("ETag", '"bell\x07"'), ("ETag", '"fine"')], None),
            ([("ETag", "")], ""),
            ([], None),
        ]
        for headers, etag in cases:
            with self.subTest(headers=headers):
                site.route(path="/e", headers=headers, body="b")
                self.assertEqual(get("https://wendro.test/e")["etag"], etag)

    def test_redirects(self):
        # A chain of four redirects with every followed status and relative locations.
        site.route(path="/a/1", status=301, redirect="2")
        site.route(path="/a/2", status=302, redirect="//www.wendro.test/b/3?q=1")
        site.route(path="/b/3", host="www.wendro.test", status=303, redirect="/c/4")
        site.route(path="/c/4", host="www.wendro.test", status=307, redirect="https://wendro.test/end")
        site.route(path="/end", body="arrived", headers={"ETag": '"end"'})
        self.assertEqual(get("https://wendro.test/a/1", token="secret", tag='"t"'),
                         {"ok": True, "status": 200, "etag": '"end"', "size": 7, "body": "arrived"})
        log = site.requests()
        self.assertEqual([(r["host"], r["path"]) for r in log], [
            ("wendro.test", "/a/1"), ("wendro.test", "/a/2"), ("www.wendro.test", "/b/3?q=1"),
            ("www.wendro.test", "/c/4"), ("wendro.test", "/end")])
        # The token goes to the first address only, also when a redirect stays on that host;
        # the tag goes everywhere.
        self.assertEqual([wt.header(r, "Authorization") for r in log], ["Bearer secret"] + [None] * 4)
        self.assertEqual({wt.header(r, "If-None-Match") for r in log}, {'"t"'})

        # A fifth redirect answer is one too many, whatever its status.
        site.route(path="/end", status=308, redirect="/fifth")
        site.route(path="/fifth", body="never")
        self.assert_fails(get("https://wendro.test/a/1"), "Maximum (4) redirects followed")
        site.route(path="/end", status=304)
        self.assert_fails(get("https://wendro.test/a/1"), "Maximum (4) redirects followed")

    def test_redirect_answers_that_are_not_followed(self):
        site.route(path="/other", body="no")
        cases = [  # status, Location, body
            (300, "/other", "choices"),
            (305, "/other", "proxy"),
            (301, None, "nowhere"),
            (399, "/other", "odd"),
        ]
        for status, location, body in cases:
            with self.subTest(status=status):
                headers = [("Location", location)] if location else []
                site.route(path="/s", status=status, headers=headers, body=body)
                reply = get("https://wendro.test/s")
                self.assertEqual((reply["status"], reply["body"]), (status, body))

    def test_gzip_is_decoded(self):
        text = "Huxel " * 1000
        site.route(path="/z", body=text, gzip=True)
        self.assertEqual(get("https://wendro.test/z")["body"], text)

    def test_gzip_body_must_end_its_stream(self):
        whole = gzip.compress(os.urandom(3000), mtime=0)
        cases = [  # the bytes sent as the gzip body, whether it frames them by chunks, error
            (whole[:len(whole) // 2], False, "https://wendro.test/z sent a gzip body that is cut short"),
            (whole[:len(whole) // 2], True, "https://wendro.test/z sent a gzip body that is cut short"),
            (whole[:-8], False, "https://wendro.test/z sent a gzip body that is cut short"),
            (whole[:10], False, "https://wendro.test/z sent a gzip body that is cut short"),
            (whole[:20] + bytes(200), False, None),
        ]
        for data, chunked, error in cases:
            with self.subTest(size=len(data), chunked=chunked):
                site.route(path="/z", body_base64=base64.b64encode(data).decode(), chunked=chunked,
                           headers={"Content-Encoding": "gzip"})
                reply = get("https://wendro.test/z")
                self.assertFalse(reply["ok"])
                if error:
                    self.assertEqual(reply["error"], error)
        site.route(path="/z", body_base64=base64.b64encode(whole).decode(),
                   headers={"Content-Encoding": "gzip"})
        self.assertEqual(get("https://wendro.test/z")["size"], 3000)

    def test_conflicting_content_lengths_fail(self):
        cases = [  # Content-Length headers besides the simulator's own "10", error
            ([("Content-Length", "5")], "https://wendro.test/c sent conflicting Content-Length headers"),
            ([("Content-Length", "50")], "https://wendro.test/c sent conflicting Content-Length headers"),
            ([("Content-Length", "10, 5")], "https://wendro.test/c sent conflicting Content-Length headers"),
            ([("Content-Length", "10")], None),
            ([("Content-Length", "10, 10")], None),
        ]
        for headers, error in cases:
            with self.subTest(headers=headers):
                site.route(path="/c", headers=headers, body="0123456789")
                reply = get("https://wendro.test/c")
                if error:
                    self.assert_fails(reply, error)
                else:
                    self.assertEqual(reply["body"], "0123456789")

    def test_tls_below_1_2_is_refused_whatever_the_system_allows(self):
        with tempfile.NamedTemporaryFile("w", suffix=".cnf") as conf:
            conf.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                       "[tls]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n")
            conf.flush()
            env = {"OPENSSL_CONF": conf.name}
            for tls_max, ok in [(ssl.TLSVersion.TLSv1, False), (ssl.TLSVersion.TLSv1_1, False),
                                (ssl.TLSVersion.TLSv1_2, True)]:
                with self.subTest(tls_max=tls_max.name), \
                        wt.Site(wt.CERTS, [{"path": "/r", "body": "old"}], port=8446, tls_max=tls_max) as old:
                    reply = get("https://wendro.test:8446/r", env=env)
                    self.assertEqual(reply["ok"], ok, reply)
                    self.assertEqual(len(old.requests()), 1 if ok else 0)

    def test_environment_proxies_are_ignored(self):
        site.route(path="/p", body="direct")
        proxy = "http://127.0.0.1:9"  # nothing listens there
        env = {name: proxy for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")}
        for url in ("https://wendro.test/p", "http://wendro.test/p"):
            with self.subTest(url=url):
                self.assertEqual(get(url, env=env)["body"], "direct")

    def test_plain_http(self):
        site.route(path="/h", body="plain", headers={"ETag": '"h"'})
        self.assertEqual(get("http://wendro.test/h", token="t"),
                         {"ok": True, "status": 200, "etag": '"h"', "size": 5, "body": "plain"})
        [req] = site.requests()
        self.assertEqual((req["scheme"], wt.header(req, "Authorization")), ("http", "Bearer t"))

    def test_untrusted_certificate_is_refused(self):
        with wt.Site(wt.CERTS, [{"path": "/r", "body": "rogue"}], port=8443, cert="rogue") as rogue:
            reply = get("https://wendro.test:8443/r")
            self.assertFalse(reply["ok"])
            self.assertTrue(reply["error"].startswith("SSL certificate problem"), reply["error"])
            self.assertEqual(rogue.requests(), [])

    def test_every_transfer_trusts_the_built_in_roots_alone(self):
        # The roots are read once and shared: later calls in one process trust the same, and
        # OpenSSL's own places for roots (which would trust the rogue CA here) count for none.
        site.route(path="/t", body="trusted")
        rogue_ca = os.path.join(wt.CERTS, "rogue-ca.pem")
        system = {"SSL_CERT_FILE": rogue_ca, "SSL_CERT_DIR": wt.CERTS, "CURL_CA_BUNDLE": rogue_ca}
        with wt.Site(wt.CERTS, [{"path": "/r", "body": "rogue"}], port=8443, cert="rogue") as rogue:
            for calls in (1, 3):
                with self.subTest(calls=calls):
                    self.assertEqual(get("https://wendro.test/t", calls=calls, env=system)["body"], "trusted")
                    reply = get("https://wendro.test:8443/r", calls=calls, env=system)
                    self.assertTrue(reply["error"].startswith("SSL certificate problem"), reply)
            self.assertEqual(rogue.requests(), [])

    def test_transport_failures(self):
        for url, error in [
            ("https://wendro.test:9/", "Failed to connect to wendro.test port 9 after"),
            ("https://no-such-host.invalid/", "Could not resolve host: no-such-host.invalid"),
            ("ftp://wendro.test/", 'Protocol "ftp" not supported'),
        ]:
            with self.subTest(url=url):
                reply = get(url)
                self.assertFalse(reply["ok"])
                self.assertTrue(reply["error"].startswith(error), reply["error"])

    def test_overall_limit(self):
        site.route(path="/slow", delay=4, body="late")
        started = time.monotonic()
        reply = get("https://wendro.test/slow", limit=1)
        took = time.monotonic() - started
        self.assertFalse(reply["ok"])
        self.assertRegex(reply["error"], r"^Operation timed out after 1\d\d\d milliseconds with 0 bytes received$")
        self.assertLess(took, 2.5)

        # The limit covers the whole call: each answer alone would be in time.
        site.route(path="/hop1", delay=0.7, redirect="/hop2")
        site.route(path="/hop2", delay=0.7, body="late")
        self.assertRegex(get("https://wendro.test/hop1", limit=1)["error"], r"^Operation timed out")
        self.assertEqual(get("https://wendro.test/hop1", limit=3)["body"], "late")

    def test_overall_limit_covers_the_tls_handshake(self):
        # Once the TCP connection stands the overall limit counts: a slow TLS handshake is cut at
        # the limit and no request goes out.
        with wt.Site(wt.CERTS, [{"path": "/r", "body": "x"}], port=8444, handshake_delay=1.5) as slow:
            reply = get("https://wendro.test:8444/r", limit=1)
            self.assertRegex(reply["error"], r"^Operation timed out after 1[0-4]\d\d milliseconds")
            self.assertEqual(slow.requests(), [])

        # A server that takes the connection and never answers the TLS hello.
        held = []
        with socket.create_server(("127.0.0.1", 8445)) as mute:
            threading.Thread(target=lambda: held.append(mute.accept()), daemon=True).start()
            started = time.monotonic()
            reply = get("https://wendro.test:8445/r", limit=3)
            took = time.monotonic() - started
            self.assertRegex(reply["error"], r"^Operation timed out after 3\d\d\d milliseconds with 0 bytes received$")
            self.assertLess(took, 4.5)
            self.assertEqual(len(held), 1)
            held[0][0].close()


if __name__ == "__main__":
    wt.main()
