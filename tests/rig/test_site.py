"""The site simulator itself: what later tests rely on (command line, routes, keep-alive, log)."""

import gzip
import http.client
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import wendro_test as wt

CTX = ssl.create_default_context(cafile=os.path.join(wt.CERTS, "ca.pem"))


def connect(host="wendro.test", port=443):
    return http.client.HTTPSConnection(host, port, context=CTX, timeout=10)


class SiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="site-test-")
        pages = os.path.join(cls.tmp, "pages")
        os.makedirs(os.path.join(pages, "sub"))
        for name, text in [("index.html", "<p>start</p>"), ("sub/a.js", "let a;")]:
            with open(os.path.join(pages, name), "w") as f:
                f.write(text)
        with open(os.path.join(cls.tmp, "secret"), "w") as f:
            f.write("outside")
        routes = [{"prefix": "/", "dir": "pages"},
                  {"path": "/once", "body": "first", "times": 1},
                  {"path": "/gz", "body": "z" * 1000, "gzip": True},
                  {"method": "POST", "path": "/echo", "status": 201, "body": "got it"},
                  {"path": "/api/x", "host": "api.wendro.test", "body": "api"}]
        with open(os.path.join(cls.tmp, "routes.json"), "w") as f:
            json.dump({"routes": routes}, f)
        cls.log = os.path.join(cls.tmp, "log.jsonl")
        # The command line, as run-demo uses it: it prints "ready" once it listens.
        cls.proc = subprocess.Popen(
            [sys.executable, os.path.join(wt.RIG, "simulator.py"), "--certs", wt.CERTS, "--port", "8443",
             "--routes", os.path.join(cls.tmp, "routes.json"), "--log", cls.log],
            stdout=subprocess.PIPE, text=True)
        assert cls.proc.stdout.readline() == "ready\n"

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait()
        cls.proc.stdout.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def logged(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_keep_alive_routes_and_log(self):
        c = connect(port=8443)
        answers = []
        for method, host, path, body, headers in [
            ("GET", "wendro.test", "/", None, {}),
            ("GET", "www.wendro.test", "/sub/a.js", None, {}),
            ("POST", "wendro.test", "/echo", b"\xff\x01payload", {"Content-Type": "x/y"}),
            ("GET", "wendro.test", "/once", None, {}),
            ("GET", "wendro.test", "/once", None, {}),
            ("HEAD", "wendro.test", "/", None, {}),
            ("GET", "wendro.test", "/../secret", None, {}),
            ("GET", "wendro.test", "/api/x", None, {}),
            ("GET", "api.wendro.test", "/api/x", None, {}),
            ("GET", "other.test", "/", None, {}),
            ("GET", "wendro.test", "/gz", None, {"Accept-Encoding": "gzip"}),
            ("GET", "wendro.test", "/gz", None, {}),
        ]:
            c.request(method, path, body=body, headers={"Host": host, **headers})
            r = c.getresponse()
            data = r.read()
            if r.getheader("Content-Encoding") == "gzip":
                data = b"gz:" + gzip.decompress(data)
            answers.append((r.status, r.getheader("Content-Type"), data[:12]))
        c.close()
        self.assertEqual(answers, [
            (200, "text/html", b"<p>start</p>"), (200, "text/javascript", b"let a;"),
            (201, None, b"got it"), (200, None, b"first"), (404, None, b"not found\n"),
            (200, "text/html", b""), (404, None, b"not found\n"), (404, None, b"not found\n"),
            (200, None, b"api"), (421, None, b"misdirected "), (200, None, b"gz:zzzzzzzzz"),
            (200, None, b"zzzzzzzzzzzz")])
        log = self.logged()
        self.assertEqual(len({e["client_port"] for e in log}), 1)  # one connection throughout
        self.assertEqual(log[2]["body_base64"], "/wFwYXlsb2Fk")
        self.assertEqual((log[1]["host"], log[1]["path"], wt.header(log[1], "host")),
                         ("www.wendro.test", "/sub/a.js", "www.wendro.test"))

    def test_conditional_and_api(self):
        with wt.Site(wt.CERTS, port=8444) as site:
            site.route(path="/v", etag='"v2"', body="new")
            site.route(path="/h", handler=lambda req: {"body": req.header("X-Ask") or "none"})
            c = connect(port=8444)
            got = []
            for path, headers in [("/v", {"If-None-Match": '"v1"'}), ("/v", {"If-None-Match": 'W/"v2"'}),
                                  ("/h", {"X-Ask": "hi"})]:
                c.request("GET", path, headers=headers)
                r = c.getresponse()
                got.append((r.status, r.getheader("ETag"), r.read()))
            c.close()
            self.assertEqual(got, [(200, '"v2"', b"new"), (304, '"v2"', b""), (200, None, b"hi")])
            self.assertEqual([e["path"] for e in site.requests()], ["/v", "/v", "/h"])

    def test_keep_alive_answers_are_not_held_back(self):
        # The head and the body of an answer go out at once (no Nagle delay waiting for the
        # client's delayed ACK, ~40 ms a request), over TLS and plain HTTP alike.
        with wt.Site(wt.CERTS, port=8445, http_port=8080) as site:
            site.route(path="/ping", body="pong")
            for c in (connect(port=8445), http.client.HTTPConnection("wendro.test", 8080, timeout=10)):
                took = []
                for _ in range(11):
                    began = time.perf_counter()
                    c.request("GET", "/ping")
                    self.assertEqual(c.getresponse().read(), b"pong")
                    took.append(time.perf_counter() - began)
                c.close()
                self.assertLess(statistics.median(took), 0.02, took)
            self.assertEqual(len({e["client_port"] for e in site.requests()}), 2)  # kept alive


if __name__ == "__main__":
    wt.main()
