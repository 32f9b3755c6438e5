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
})();
