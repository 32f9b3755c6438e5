#!/usr/bin/env python3
"""The local site simulator: HTTPS (and optionally plain HTTP) for the site's host, its
subdomains and the payment host, with per-test routes and a JSON-lines request log.

Standard library only. Run it inside tests/rig/isolate, where port 443 is free to bind and the
test host names point at 127.0.0.1.

Command line:
    simulator.py --certs DIR [--port 443] [--http-port 80] [--routes FILE.json] [--log FILE.jsonl]
            [--ready FILE] [--site-host wendro.test] [--payment-host pay.wendro-payments.test]
            [--cert server|rogue]
It prints "ready" on standard output (and writes the --ready file) once every port listens.

Python:
    site = Site(certs_dir, routes=[...], log_path=...).start()
    site.route(path="/x", body="hi"); site.requests(); site.stop()

A route is a dict (the JSON file holds a list of them, or {"routes": [...]}):
    method      "GET" (default), "POST", ... or "*"
    path        exact path; with a "?" it must match path and query exactly
    prefix      instead of path: any path that starts with it
    host        only this Host (default: every host the simulator answers for)
    status      200 by default (302 when "redirect" is given)
    headers     {"Name": "value"} or [["Name", "value"], ...] (repeats and order kept)
    body        text;  body_base64: bytes;  body_file: a file sent as it is
    repeat      {"byte": "A" or 65, "count": N}: N copies of one byte, streamed in blocks
    dir         serve files below this folder (with "prefix"; "/" gives index.html)
    gzip        true: gzip the body when the request accepts gzip
    chunked     true: chunked transfer coding instead of Content-Length
    redirect    Location of the answer
    etag        sent as ETag; an If-None-Match naming it (or "*") gets 304 and no body
    delay       seconds to wait before answering
    stall       seconds to wait after the body's first block (a transfer that stops midway)
    stall_head  seconds to wait after the head, before the body
    head_pause  seconds to wait after each of the route's own header lines (a head that trickles)
    times       answer only this many requests, then the route no longer matches
    handler     (Python only) callable(Request) -> dict of the keys above, or None for 404
Later routes win over earlier ones, so a test can override a default.
"""

import argparse
import base64
import gzip as gzip_module
import http.server
import json
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import warnings
import zlib

BLOCK = 1 << 20  # streaming block for large bodies

REASONS = http.server.BaseHTTPRequestHandler.responses


class Request:
    """What a handler route sees: the parsed request."""

    def __init__(self, method, scheme, host, path, query, headers, body):
        self.method, self.scheme, self.host = method, scheme, host
        self.path, self.query, self.headers, self.body = path, query, headers, body

    def header(self, name):
        """The first header of that name (any letter case), or None."""
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


def _header_list(headers):
    if not headers:
        return []
    if isinstance(headers, dict):
        return list(headers.items())
    return [tuple(h) for h in headers]


def _accepts_gzip(value):
    for part in (value or "").split(","):
        coding, _, params = part.strip().partition(";")
        if coding.strip().lower() in ("gzip", "*"):
            q = params.strip().replace(" ", "")
            return q not in ("q=0", "q=0.0", "q=0.00", "q=0.000")
    return False


def _etag_matches(if_none_match, etag):
    if if_none_match is None:
        return False
    if if_none_match.strip() == "*":
        return True
    weak = lambda t: t.strip().removeprefix("W/")
    return any(weak(t) == weak(etag) for t in if_none_match.split(","))


def _gzip_repeat(byte, count):
    """Yields a gzip stream of `count` copies of `byte` without holding it: every block
    compresses alone (full flush), so its compressed form is made once and sent repeatedly."""
    block = bytes([byte]) * BLOCK
    yield b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"  # gzip header, no name, unknown OS
    whole, rest = divmod(count, BLOCK)
    crc = 0
    if whole:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        first = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
        again = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
        block_crc = zlib.crc32(block)
        yield first
        crc = block_crc
        for _ in range(whole - 1):
            yield again
            crc = zlib.crc32(block, crc)
        tail = c.compress(block[:rest]) + c.flush(zlib.Z_FINISH)
    else:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        tail = c.compress(block[:rest]) + c.flush(zlib.Z_FINISH)
    crc = zlib.crc32(block[:rest], crc)
    yield tail + crc.to_bytes(4, "little") + (count & 0xFFFFFFFF).to_bytes(4, "little")


class Site:
    """The simulator. Routes can change while it runs; every request is logged before its
    answer is sent, so the log is complete once the client has its answer."""

    def __init__(self, certs, routes=(), port=443, http_port=None, log_path=None,
                 site_host="wendro.test", payment_host="pay.wendro-payments.test",
                 cert="server", bind="127.0.0.1", handshake_delay=0, tls_max=None):
        self.certs, self.port, self.http_port, self.bind = certs, port, http_port, bind
        self.handshake_delay = handshake_delay  # seconds before each TLS handshake
        self.site_host, self.payment_host = site_host.lower(), payment_host.lower()
        self.log_path = log_path
        self._lock = threading.Lock()
        self._routes = [dict(r) for r in routes]
        self._log = []
        self._servers = []
        self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._ctx.load_cert_chain(os.path.join(certs, cert + ".pem"), os.path.join(certs, cert + ".key"))
        self._ctx.set_alpn_protocols(["http/1.1"])
        if tls_max is not None:  # an ssl.TLSVersion; older ones need the old ciphers too
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                self._ctx.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
                self._ctx.maximum_version = tls_max
            self._ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        if log_path:
            open(log_path, "w").close()

    # --- routes and log -------------------------------------------------------------------

    def route(self, **spec):
        """Adds a route (keys as in the module's help); returns the route."""
        with self._lock:
            self._routes.append(spec)
        return spec

    def set_routes(self, routes):
        with self._lock:
            self._routes = [dict(r) for r in routes]

    def requests(self):
        """Every request so far, as logged: dicts with method, scheme, host, path, headers."""
        with self._lock:
            return list(self._log)

    def clear_log(self):
        with self._lock:
            self._log.clear()
            if self.log_path:
                open(self.log_path, "w").close()

    def serves(self, host):
        host = host.lower()
        return any(host == h or host.endswith("." + h) for h in (self.site_host, self.payment_host)) \
            or host in ("localhost", "127.0.0.1")

    def _record(self, entry):
        with self._lock:
            self._log.append(entry)
            if self.log_path:
                with open(self.log_path, "a") as f:
                    f.write(json.dumps(entry) + "\n")

    def _match(self, req):
        full = req.path + ("?" + req.query if req.query else "")
        with self._lock:
            for r in reversed(self._routes):
                method = r.get("method", "GET").upper()
                if method != "*" and method != req.method and not (method == "GET" and req.method == "HEAD"):
                    continue
                if "host" in r and r["host"].lower() != req.host:
                    continue
                if "path" in r:
                    if r["path"] != (full if "?" in r["path"] else req.path):
                        continue
                elif not req.path.startswith(r.get("prefix", "")):
                    continue
                if "times" in r:
                    if r["times"] <= 0:
                        continue
                    r["times"] -= 1
                return r
        return None

    # --- serving --------------------------------------------------------------------------

    def start(self):
        self._servers.append(self._server(self.port, tls=True))
        if self.http_port is not None:
            self._servers.append(self._server(self.http_port, tls=False))
        for s in self._servers:
            threading.Thread(target=s.serve_forever, args=(0.1,), daemon=True).start()
        return self

    def stop(self):
        for s in self._servers:
            s.shutdown()
            s.server_close()
        self._servers.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _server(self, port, tls):
        site = self

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            request_queue_size = 64

            def finish_request(self, request, client_address):
                # An answer's head and body are written apart: without this, Nagle's algorithm
                # holds the body back until the client's delayed ACK of the head (~40 ms).
                request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                # The TLS handshake runs here, on the connection's own thread.
                if not tls:
                    return Handler(request, client_address, self)
                if site.handshake_delay:
                    time.sleep(site.handshake_delay)
                try:
                    request.settimeout(30)
                    request = site._ctx.wrap_socket(request, server_side=True)
                    request.settimeout(None)
                except (OSError, ssl.SSLError):
                    return  # a refused certificate, a probe: nothing to answer
                try:
                    Handler(request, client_address, self)
                finally:  # the TLS socket took over the connection: close it here
                    try:
                        request.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    request.close()

            def handle_error(self, request, client_address):
                if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
                    super().handle_error(request, client_address)

        class Handler(_Handler):
            scheme = "https" if tls else "http"
            simulator = site

        return Server((self.bind, port), Handler)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "WendroTestSite"
    sys_version = ""
    scheme = "https"
    simulator = None

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._answer
        raise AttributeError(name)

    def _answer(self):
        site = self.simulator
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        host = (self.headers.get("Host") or "").lower()
        if host.startswith("["):
            host = host.split("]")[0] + "]"
        else:
            host = host.rsplit(":", 1)[0] if ":" in host else host
        path, _, query = self.path.partition("?")
        req = Request(self.command, self.scheme, host, path, query, list(self.headers.items()), body)
        entry = {"time": time.time(), "method": req.method, "scheme": req.scheme, "host": host,
                 "path": self.path, "version": self.request_version,
                 "client_port": self.client_address[1], "headers": [list(h) for h in req.headers]}
        if body:
            try:
                entry["body"] = body.decode("utf-8")
            except UnicodeDecodeError:
                entry["body_base64"] = base64.b64encode(body).decode()
        site._record(entry)

        if not site.serves(host):
            return self._send({"status": 421, "body": "misdirected request\n"}, req)
        route = site._match(req)
        if route is not None and callable(route.get("handler")):
            route = route["handler"](req)
        if route is None:
            return self._send({"status": 404, "body": "not found\n"}, req)
        if route.get("delay"):
            time.sleep(route["delay"])
        self._send(route, req)

    def _send(self, route, req):
        headers = _header_list(route.get("headers"))
        status = route.get("status", 302 if "redirect" in route else 200)
        if "redirect" in route:
            headers.append(("Location", route["redirect"]))
        chunks, size = self._body(route, req)
        if chunks is None:
            status, chunks, size = 404, [b"not found\n"], 10
        elif self.file_type and not any(k.lower() == "content-type" for k, _ in headers):
            headers.append(("Content-Type", self.file_type))
        if "etag" in route:
            headers.append(("ETag", route["etag"]))
            if _etag_matches(req.header("If-None-Match"), route["etag"]):
                status, chunks, size = 304, [], 0
        no_body = status in (204, 304) or 100 <= status < 200
        if no_body:
            chunks, size = [], 0
        elif route.get("gzip") and _accepts_gzip(req.header("Accept-Encoding")):
            chunks, size = self._gzip(route, chunks)
            headers.append(("Content-Encoding", "gzip"))
        chunked = route.get("chunked") or size is None

        self.send_response_only(status, REASONS.get(status, ("Status",))[0])
        for name, value in headers:
            self.send_header(name, value)
            if route.get("head_pause"):
                self.flush_headers()
                time.sleep(route["head_pause"])
        if not no_body:
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
        if (req.header("Connection") or "").lower() == "close":
            self.send_header("Connection", "close")
        self.end_headers()
        if req.method == "HEAD" or no_body:
            return
        if route.get("stall_head"):
            self.wfile.flush()
            time.sleep(route["stall_head"])
        stall = route.get("stall")
        for chunk in chunks:
            if not chunk:
                continue
            if chunked:
                self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
            else:
                self.wfile.write(chunk)
            if stall:
                self.wfile.flush()
                time.sleep(stall)
                stall = None
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def _body(self, route, req):
        """(iterable of byte blocks, total size or None when unknown); (None, 0) for a missing file."""
        self.file_type = None
        if "repeat" in route:
            byte, count = route["repeat"]["byte"], int(route["repeat"]["count"])
            byte = byte if isinstance(byte, int) else ord(byte)
            if route.get("gzip") and _accepts_gzip(req.header("Accept-Encoding")):
                return ("repeat", byte, count), None
            block = memoryview(bytes([byte]) * min(BLOCK, count))
            whole, rest = divmod(count, BLOCK)
            return (block[:n] for n in [BLOCK] * whole + [rest]), count
        if "dir" in route:
            rel = req.path[len(route.get("prefix", "")):].lstrip("/")
            root = os.path.realpath(route["dir"])
            path = os.path.realpath(os.path.join(root, rel))
            if os.path.isdir(path):
                path = os.path.join(path, "index.html")
            if not (path == root or path.startswith(root + os.sep)) or not os.path.isfile(path):
                return None, 0
            route = dict(route, body_file=path)
        if "body_file" in route:
            path = route["body_file"]
            if not os.path.isfile(path):
                return None, 0
            self.file_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
            return self._file_blocks(path), os.path.getsize(path)
        if "body_base64" in route:
            data = base64.b64decode(route["body_base64"])
        else:
            data = route.get("body", "")
            data = data.encode() if isinstance(data, str) else bytes(data)
        return [data], len(data)

    @staticmethod
    def _file_blocks(path):
        with open(path, "rb") as f:
            while block := f.read(BLOCK):
                yield block

    def _gzip(self, route, chunks):
        if isinstance(chunks, tuple):  # a repeated byte, compressed as it streams
            return _gzip_repeat(chunks[1], chunks[2]), None
        data = gzip_module.compress(b"".join(bytes(c) for c in chunks), mtime=0)
        return [data], len(data)


def main():
    ap = argparse.ArgumentParser(description="Local site simulator for Wendro's tests and demo.")
    ap.add_argument("--certs", required=True, help="folder made by tests/rig/make-certs")
    ap.add_argument("--port", type=int, default=443)
    ap.add_argument("--http-port", type=int)
    ap.add_argument("--routes", help="JSON file: a list of routes or {\"routes\": [...]}")
    ap.add_argument("--log", help="JSON-lines request log")
    ap.add_argument("--ready", help="file written once the ports listen")
    ap.add_argument("--site-host", default="wendro.test")
    ap.add_argument("--payment-host", default="pay.wendro-payments.test")
    ap.add_argument("--cert", default="server", help="certificate name in --certs (server, rogue)")
    a = ap.parse_args()
    routes = []
    if a.routes:
        with open(a.routes) as f:
            routes = json.load(f)
        if isinstance(routes, dict):
            routes = routes.get("routes", [])
        base = os.path.dirname(os.path.abspath(a.routes))
        for r in routes:  # relative files and folders are relative to the routes file
            for key in ("dir", "body_file"):
                if key in r:
                    r[key] = os.path.join(base, r[key])
    site = Site(a.certs, routes, port=a.port, http_port=a.http_port, log_path=a.log,
                site_host=a.site_host, payment_host=a.payment_host, cert=a.cert).start()
    if a.ready:
        with open(a.ready, "w") as f:
            f.write("ready\n")
    print("ready", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    site.stop()


if __name__ == "__main__":
    main()
