// The site's own pages as the desktop's site view sees them (either listener; the TLS one when
// started with --tls-cert/--tls-key). Every page is one link that fills the window, so a click
// anywhere follows it.
//
// GET /                      home: reports what the page can reach (GET /site/beacon?...)
// GET /site/foreign          link to a foreign host (https://foreign.example.test/page)
// GET /site/popup            window.open at load, and a target=_blank link to /site/opened
// GET /site/opened           the page a pop-up asked for
// GET /site/connect          link to /api/connect/tiktok?x=1 (leaves for the browser)
// GET /site/attachment       link to /site/files/clip.mp4 (Content-Disposition: attachment)
// GET /site/files/clip.mp4   a few bytes, saved as "Mon clip.mp4"
// GET /site/storage          link to a signed storage download of the storage host (state.site.storageUrl
//                            stands another address in)
// GET /site/tls              goes on to https://127.0.0.1:{state.site.tlsPort}/site/secure
// GET /site/secure           a page shown over TLS
// GET /site/beacon?...       answers 204; the request log keeps what the page reported
// GET /dashboard/billing     the top-up page of the credit gauge
// GET /api/connect/:platform the account connection page (the fake browser lands here)

const STORAGE = 'https://bucket.storage.zentoria-cdn.net/clips/c1.mp4';

function html(title, body, script = '') {
  return {
    status: 200,
    headers: { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title><style>
html,body{margin:0;height:100%;background:#f4efe6;font:32px sans-serif;color:#1b1f2a}
a{display:flex;align-items:center;justify-content:center;position:fixed;inset:0;color:inherit}
</style></head><body>${body}<script>${script}</script></body></html>`,
  };
}

function link(title, href, extra = '') {
  return html(title, `<a id="go" href="${href}" ${extra}>${title}</a>`);
}

const HOME_SCRIPT = `
(function () {
  var report = function (what) { return fetch('/site/beacon?' + new URLSearchParams(what)).catch(function () {}); };
  var seen = {
    page: 'home',
    zentoria: typeof window.zentoria,
    shell: typeof window.__ZENTORIA_SHELL__,
    bridge: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zentoria),
    agent: navigator.userAgent,
  };
  var probe = fetch('zentoria://localhost/index.html').then(function (r) { return r.text(); })
    .then(function (t) { return 'read:' + t.length; }, function () { return 'refused'; });
  probe.then(function (scheme) {
    seen.scheme = scheme;
    report(seen).then(function () {
      var before = location.href;
      location.href = 'zentoria://localhost/index.html';
      setTimeout(function () { report({ page: 'home-after', still: String(location.href === before) }); }, 800);
    });
  });
})();`;

export default function register(router, state) {
  router.onReset((s) => {
    s.site = { tlsPort: 0 };
  });

  router.get('/', () => html('Zentoria', '<h1>Zentoria — tableau de bord</h1>', HOME_SCRIPT));
  router.get('/site/foreign', () => link('Lien externe', 'https://foreign.example.test/page'));
  router.get('/site/popup', () => {
    const page = link('Fenêtre', '/site/opened?by=link', 'target="_blank"');
    page.body = page.body.replace('</body>', "<script>window.open('/site/opened?by=script');</script></body>");
    return page;
  });
  router.get('/site/opened', () => html('Ouverte', '<h1>Ouverte</h1>'));
  router.get('/site/connect', () => link('Connecter TikTok', '/api/connect/tiktok?x=1'));
  router.get('/site/attachment', () => link('Télécharger', '/site/files/clip.mp4'));
  router.get('/site/files/clip.mp4', () => ({
    status: 200,
    headers: { 'content-type': 'video/mp4', 'content-disposition': 'attachment; filename="Mon clip.mp4"' },
    body: 'not really a video',
  }));
  router.get('/site/storage', () =>
    link('Stockage', `${state.site.storageUrl || STORAGE}?X-Sig=1&response-content-disposition=${encodeURIComponent('attachment; filename="Stocké.mp4"')}`));
  router.get('/site/tls', () => {
    const port = (state.site && state.site.tlsPort) || 0;
    return html('TLS', '<h1>…</h1>', `location.href = 'https://127.0.0.1:${port}/site/secure';`);
  });
  router.get('/site/secure', (ctx) => html('Sécurisé', `<h1>Page sécurisée (${ctx.scheme})</h1>`));
  router.get('/site/beacon', () => ({ status: 204, body: '' }));
  // The top-up page the credit gauge's "+" opens (the workspace's wallet.topUpUrl).
  router.get('/dashboard/billing', () => html('Crédits', '<h1>Ajouter des crédits</h1><p id="wallet">Portefeuille</p>'));
  router.get('/api/connect/:platform', (ctx) => html('Connexion', `<h1>Connexion ${ctx.params.platform}</h1>`));
}
