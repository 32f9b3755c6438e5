;
// Wendro's page script. It runs in the top frame of every page an app window loads, right after
// the two page globals, and does more only on the site's own pages (the site or a subdomain):
// - the fetch cache keeps the Huxel's files (the engine, its library, objects, thumbnails and
//   the library feed) in the app, answers from there first and revalidates with the site;
// - the update bar offers a newer version of the app, checked on load and every three hours.
// Both reach the app only through invoke(), which fails as a miss where the app refuses them.
(function () {
  'use strict';
  var site = location.hostname;
  if (!(site === @SITE_HOST@ || /\.@SITE_HOST_PATTERN@$/.test(site) ||
        site === window.__WENDRO_SITE_HOST__)) return;

  // The window shell's page API, looked up at every call.
  function invoke(cmd, args, opts) {
    var api = window.__SHELL__;
    if (api && api.core) return api.core.invoke(cmd, args, opts);
    return Promise.reject(new Error('no app bridge'));
  }

  // The fetch cache: on the Huxel's own page its files are asked of the app's store first. A
  // file that cannot change, or that the library feed names, is answered from the store with no
  // request; anything else is revalidated with its ETag (304: the stored copy); with the site
  // failing or unreachable the stored copy answers. What the site sends is handed to the store,
  // and once the whole feed has loaded the bodies the store lacks are fetched ahead.
  (function () {
    var HX = /^\/(?:lib\/godot|lib\/hx|platform\/huxel)\//;
    var LIB = '/platform/huxel/api/hx/library';
    var OBJ = '/platform/huxel/api/objects/';
    var LOOKUP_MS = 4000;
    var realFetch = window.fetch;
    var hxPage = window.top === window && location.pathname.indexOf('/platform/huxel') === 0;
    var ahead = false;
    if (!hxPage) return;

    // Settles like `promise`, or fails once `ms` pass first (the timer only loses the race).
    function within(promise, ms) {
      return new Promise(function (resolve, reject) {
        setTimeout(function () { reject(new Error('the app did not answer')); }, ms);
        promise.then(resolve, reject);
      });
    }

    // The store's hit {meta, body} for `key`, or null: the reply is the Meta's JSON length (4
    // bytes, little-endian), the JSON, then the body; empty on a miss.
    function fromCache(key) {
      return within(invoke('hx_cache_get', {url: key}), LOOKUP_MS).then(function (reply) {
        if (!reply || !reply.byteLength) return null;
        var n = new DataView(reply).getUint32(0, true);
        var meta = JSON.parse(new TextDecoder().decode(new Uint8Array(reply, 4, n)));
        return {meta: meta, body: new Uint8Array(reply, 4 + n)};
      }).catch(function () { return null; });
    }

    function answer(hit, how) {
      var headers = new Headers({'X-Wendro-Cache': how});
      if (hit.meta.type) headers.set('Content-Type', hit.meta.type);
      if (hit.meta.etag) headers.set('ETag', hit.meta.etag);
      return new Response(hit.body, {status: 200, headers: headers});
    }

    function keep(key, response, immutable) {
      var meta = encodeURIComponent(JSON.stringify({
        url: key,
        type: response.headers.get('Content-Type') || '',
        etag: response.headers.get('ETag') || '',
        immutable: immutable
      }));
      response.clone().arrayBuffer().then(function (body) {
        return invoke('hx_cache_put', body, {headers: {'x-wx-meta': meta}});
      }).catch(function () {});
    }

    function noteLibrary(data, whole) {
      var notes = [];
      var items = data && data.items;
      if (Array.isArray(items)) items.forEach(function (e) {
        if (!e || e.type !== 'object' || e.deleted || !e.id) return;
        if (e.hash) notes.push([OBJ + e.id + '/file', e.hash, 'application/octet-stream']);
        if (e.thumb) notes.push([OBJ + e.id + '/thumb?v=' + (e.version || 0), e.thumb, 'image/png']);
      });
      if (!notes.length) return;
      invoke('hx_cache_note', {notes: notes}).then(function () {
        if (whole) fetchAhead(notes);
      }).catch(function () {});
    }

    function readFeed(response, whole) {
      response.clone().json().then(function (data) { noteLibrary(data, whole); }).catch(function () {});
    }

    // Once per document: three chains take the addresses whose bodies the store lacks, one at a
    // time with pauses, after the page's own first loads; a hidden page with a long list stops.
    function fetchAhead(notes) {
      if (ahead) return;
      ahead = true;
      invoke('hx_cache_missing', {hashes: notes.map(function (n) { return n[1]; })}).then(function (missing) {
        var wanted = {};
        missing.forEach(function (h) { wanted[h] = true; });
        var waiting = notes.filter(function (n) { return wanted[n[1]] === true; })
                           .map(function (n) { return n[0]; });
        function step() {
          if (!waiting.length) return;
          var address = waiting.shift();
          if (document.visibilityState === 'hidden' && waiting.length > 200) return;
          cachedFetch(address).then(function (r) { return r.arrayBuffer(); })
            .catch(function () {})
            .then(function () { setTimeout(step, 150); });
        }
        for (var i = 0; i < 3; i++) setTimeout(step, 4000 + i * 50);
      }).catch(function () {});
    }

    function cachedFetch(input, init) {
      var self = this, args = arguments, request, url;
      try {
        request = new Request(input, init);
        url = new URL(request.url);
      } catch (e) {
        return realFetch.apply(self, args);
      }
      if (request.method !== 'GET' || url.origin !== location.origin || !HX.test(url.pathname))
        return realFetch.apply(self, args);
      var key = url.pathname + url.search;
      var feed = url.pathname === LIB;
      var whole = feed && !url.searchParams.has('since');
      if (feed && !whole) {
        return realFetch.call(window, request).then(function (response) {
          if (response.ok) readFeed(response, false);
          return response;
        });
      }
      return fromCache(key).then(function (hit) {
        if (hit && (hit.meta.immutable || hit.meta.feed)) return answer(hit, 'hit');
        var send = request;
        if (hit && hit.meta.etag) {
          send = new Request(request);
          send.headers.set('If-None-Match', hit.meta.etag);
        }
        return realFetch.call(window, send).then(function (response) {
          if (hit && response.status === 304) return answer(hit, 'revalidated');
          if (hit && response.status >= 500) return answer(hit, 'offline');
          if (response.status === 200) {
            var immutable = (response.headers.get('Cache-Control') || '').indexOf('immutable') >= 0;
            if (immutable || response.headers.get('ETag') || whole) keep(key, response, immutable);
            if (whole) readFeed(response, true);
          }
          return response;
        }, function (error) {
          if (hit) return answer(hit, 'offline');
          throw error;
        });
      });
    }

    window.fetch = cachedFetch;
  })();

  // The update bar: offers a newer version of the app at the bottom of the page; "Later" puts
  // that version off for this window and origin.
  (function () {
    var LATER_KEY = 'wendro-update-later';
    var BAR_STYLE = 'position:fixed;left:50%;bottom:16px;transform:translateX(-50%);' +
        'z-index:2147483000;display:flex;align-items:center;gap:12px;flex-wrap:wrap;' +
        'max-width:calc(100% - 32px);box-sizing:border-box;padding:10px 12px 10px 16px;' +
        'border-radius:12px;background:#1f2937;color:#f9fafb;font:14px/1.4 system-ui,sans-serif;' +
        'box-shadow:0 8px 24px rgba(0,0,0,.35)';
    var UPDATE_STYLE = 'border:0;border-radius:8px;padding:7px 14px;background:#22c55e;' +
        'color:#06210f;font:600 14px system-ui,sans-serif;cursor:pointer';
    var LATER_STYLE = 'border:0;border-radius:8px;padding:7px 10px;background:transparent;' +
        'color:#d1d5db;font:14px system-ui,sans-serif;cursor:pointer';
    var bar = null;
    var busy = false;

    function later() {
      try {
        return sessionStorage.getItem(LATER_KEY);
      } catch (e) {
        return undefined;
      }
    }

    function button(text, style) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.style.cssText = style;
      return b;
    }

    function messageOf(value) {
      return value && typeof value.message === 'string' && value.message ? value.message : '';
    }

    function showBar(u) {
      if (bar || later() === u.version) return;
      var text = document.createElement('span');
      text.textContent = 'A new version of Wendro is ready (' + u.version + ').';
      var update = button('Update', UPDATE_STYLE);
      var put_off = button('Later', LATER_STYLE);
      var shown = document.createElement('div');
      shown.setAttribute('role', 'status');
      shown.style.cssText = BAR_STYLE;
      shown.appendChild(text);
      shown.appendChild(update);
      shown.appendChild(put_off);

      put_off.addEventListener('click', function () {
        try {
          sessionStorage.setItem(LATER_KEY, u.version);
        } catch (e) {}
        shown.remove();
        if (bar === shown) bar = null;
      });
      update.addEventListener('click', function () {
        if (busy) return;
        busy = true;
        update.disabled = put_off.disabled = true;
        var size = typeof u.bytes === 'number' && u.bytes !== 0 ?
            ' (' + Math.round(u.bytes / 1048576) + ' MB)' : '';
        text.textContent = 'Downloading the update' + size + '...';
        invoke('app_update_install').then(function (reply) {
          text.textContent = messageOf(reply) || 'Installing - Wendro will start again.';
        }, function (e) {
          busy = false;
          update.disabled = put_off.disabled = false;
          text.textContent = 'The update did not install: ' + (messageOf(e) || String(e));
        });
      });

      bar = shown;
      (document.body || document.documentElement).appendChild(shown);
    }

    function check() {
      invoke('app_update_check').then(function (u) {
        if (u && typeof u === 'object' && u.available === true) showBar(u);
      }, function () {});
    }

    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', check, {once: true});
    } else {
      check();
    }
    setInterval(check, 3 * 3600 * 1000);
  })();
})();
