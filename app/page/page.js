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
