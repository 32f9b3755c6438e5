"""The six cache commands from a site page in the main window: the reply frame of a hit, the
raw-body put with its x-wx-meta header and its rejections, notes, missing bodies, info and
clear, with the store's files on disk as the second witness."""

import hashlib
import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
import app_rig as rig  # noqa: E402
import wendro_test as wt  # noqa: E402

HELLO = hashlib.sha256(b"hello").hexdigest()
OBJ = hashlib.sha256(b"object").hexdigest()
N1 = hashlib.sha256(b"n1").hexdigest()
BIG = bytes(i * 7 % 251 for i in range(100000))

PAGE = """<script>
(async () => {
  const enc = o => encodeURIComponent(JSON.stringify(o));
  const hello = new TextEncoder().encode('hello');
  const meta = {url: '/lib/hx/a.js', type: 'text/javascript', etag: '"e1"', immutable: true};
  const r = {};
  r.putNoMeta = await call('hx_cache_put', hello);
  r.putJsonBody = await call('hx_cache_put', {url: '/lib/hx/a.js'}, {headers: {'x-wx-meta': enc(meta)}});
  r.putRawHeader = await call('hx_cache_put', hello, {headers: {'x-wx-meta': '{"url":"/lib/hx/\\u00e9"}'}});
  r.putNotMeta = await call('hx_cache_put', hello, {headers: {'x-wx-meta': enc({type: 'x'})}});
  r.putOutside = await call('hx_cache_put', hello,
                            {headers: {'x-wx-meta': enc({url: '/x', type: '', etag: '', immutable: false})}});
  r.put = await call('hx_cache_put', hello, {headers: {'X-Wx-Meta': enc(meta)}});
  r.putEmpty = await call('hx_cache_put', new Uint8Array(0),
                          {headers: {'x-wx-meta': enc({url: '/lib/godot/empty', type: '', etag: '', immutable: false})}});
  r.get = await call('hx_cache_get', {url: '/lib/hx/a.js'});
  // A large body travels as its open file.
  const big = new Uint8Array(100000).map((_, i) => i * 7 %% 251);
  r.putBig = await call('hx_cache_put', big, {headers: {'x-wx-meta': enc({url: '/lib/godot/big', type: 'x/big'})}});
  r.getBig = await call('hx_cache_get', {url: '/lib/godot/big'});
  r.getEmpty = await call('hx_cache_get', {url: '/lib/godot/empty'});
  r.miss = await call('hx_cache_get', {url: '/lib/hx/none'});
  r.outside = await call('hx_cache_get', {url: '/x'});
  r.getNoArg = await call('hx_cache_get', {});
  r.noteTwoTexts = await call('hx_cache_note', {notes: [['/platform/huxel/n/1', '%(n1)s', 't'], ['/lib/hx/b', '%(obj)s']]});
  // Had the first note of the rejected call been recorded, this put would keep its feed mark.
  await call('hx_cache_put', new TextEncoder().encode('n1'), {headers: {'x-wx-meta': enc({url: '/platform/huxel/n/1'})}});
  r.afterRejectedNote = await call('hx_cache_get', {url: '/platform/huxel/n/1'});
  r.note = await call('hx_cache_note', {notes: [['/platform/huxel/api/objects/7/file', '%(obj)s', 'application/octet-stream'],
                                               ['/elsewhere', '%(obj)s', 't']]});
  r.notedMiss = await call('hx_cache_get', {url: '/platform/huxel/api/objects/7/file'});
  r.missing = await call('hx_cache_missing', {hashes: ['%(obj)s', '%(hello)s', '%(obj)s', '%(obj_upper)s', 'x']});
  r.missingBad = await call('hx_cache_missing', {hashes: [1]});
  r.info = await call('hx_cache_info');
  r.clear = await call('hx_cache_clear');
  r.infoAfter = await call('hx_cache_info');
  r.missAfter = await call('hx_cache_get', {url: '/lib/hx/a.js'});
  report(r);
})();
</script>""" % {"obj": OBJ, "hello": HELLO, "obj_upper": OBJ.upper(), "n1": N1}

site = rig.start_site([
    {"path": "/", "redirect": "/cache.html"},
    {"path": "/cache.html", **rig.page(PAGE)},
])


def frame(value):
    data = bytes(value["value"]["bytes"])
    n, = struct.unpack_from("<I", data)
    return n, json.loads(data[4:4 + n].decode()), data[4 + n:]


class CacheCommandsTest(unittest.TestCase):
    def test_the_six_commands(self):
        with wt.TempHome() as home:
            app = rig.wendro(home)
            self.addCleanup(app.stop)
            (_, _, _, r), = rig.next_reports(1, timeout=90)
            ok = lambda v: {"ok": True, "value": v}  # noqa: E731
            err = lambda t: {"err": t, "type": "string"}  # noqa: E731
            self.assertEqual(r["putNoMeta"], err("no meta"))
            self.assertEqual(r["putJsonBody"], err("no file"))
            self.assertEqual(r["putRawHeader"], err("no meta"))
            self.assertEqual(r["putNotMeta"], err("missing field `url` at line 1 column 12"))
            self.assertEqual(r["putOutside"], err("/x is not a HX address"))
            self.assertEqual(r["put"], ok(None))
            self.assertEqual(r["putEmpty"], ok(None))

            stored = {"url": "/lib/hx/a.js", "sha": HELLO, "type": "text/javascript", "etag": '"e1"',
                      "immutable": True, "feed": False}
            n, meta, body = frame(r["get"])
            self.assertEqual((meta, body), (stored, b"hello"))
            self.assertEqual(n, len(json.dumps(stored, separators=(",", ":"))))
            self.assertEqual(r["putBig"], ok(None))
            n, meta, body = frame(r["getBig"])
            self.assertEqual((meta["type"], meta["sha"]), ("x/big", hashlib.sha256(BIG).hexdigest()))
            self.assertEqual(body, BIG)
            n, meta, body = frame(r["getEmpty"])
            self.assertEqual((len(r["getEmpty"]["value"]["bytes"]), body), (4 + n, b""))
            for miss in ("miss", "outside", "notedMiss", "missAfter"):
                self.assertEqual(r[miss], ok({"bytes": []}), miss)
            self.assertEqual(r["getNoArg"], err(
                "invalid args `url` for command `hx_cache_get`: command hx_cache_get missing required key url"))

            self.assertTrue(r["noteTwoTexts"]["err"].startswith("invalid args `notes` for command `hx_cache_note`"))
            self.assertFalse(frame(r["afterRejectedNote"])[1]["feed"])
            self.assertEqual(r["note"], ok(None))
            self.assertEqual(r["missing"], ok([OBJ, OBJ]))
            self.assertIn("err", r["missingBad"])
            self.assertEqual(r["info"], ok({"bytes": 100007, "files": 4, "max": 4294967296}))
            self.assertEqual(r["clear"], ok(None))
            self.assertEqual(r["infoAfter"], ok({"bytes": 0, "files": 0, "max": 4294967296}))
            self.assertFalse(os.path.exists(os.path.join(home.data, "hx-cache")))


if __name__ == "__main__":
    rig.main()
