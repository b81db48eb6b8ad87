// The update host: the manifest and the packages the updater downloads (meant for the TLS listener).
//
// GET /desktop/latest.json answers state.update.manifest as JSON, or state.update.manifestRaw as
// text when set, with state.update.manifestStatus (200 by default).
// GET /desktop/packages/:name streams the file state.update.packages[name].file, with a
// content-length unless `chunked` is true; `status` answers that status with no body instead,
// `redirect` answers 302 to that address. An unknown name is a 404.
// Set with POST /__control/state {"update": {...}}; a reset leaves a manifest offering nothing.

import { createReadStream, statSync } from 'node:fs';

import { fail } from '../lib/router.mjs';

function defaults() {
  return {
    manifest: { version: '0.5.168', notes: null, date: null, packages: {} },
    manifestRaw: null,
    manifestStatus: 200,
    packages: {},
  };
}

export default function register(router, state) {
  router.onReset((s) => {
    s.update = defaults();
  });

  function settings() {
    return { ...defaults(), ...(state.update || {}) };
  }

  router.get('/desktop/latest.json', () => {
    const u = settings();
    if (typeof u.manifestRaw === 'string') {
      return { status: u.manifestStatus, headers: { 'content-type': 'application/json' }, body: u.manifestRaw };
    }
    return { status: u.manifestStatus, json: u.manifest };
  });

  router.get('/desktop/packages/:name', (ctx) => {
    const pkg = settings().packages[ctx.params.name];
    if (!pkg) return fail(404, 'paquet introuvable', 'not_found');
    if (pkg.redirect) return { status: 302, headers: { location: pkg.redirect } };
    if (pkg.status) return { status: pkg.status, body: '' };
    let size;
    try {
      size = statSync(pkg.file).size;
    } catch {
      return fail(404, 'paquet introuvable', 'not_found');
    }
    const headers = { 'content-type': 'application/octet-stream' };
    if (!pkg.chunked) headers['content-length'] = String(size);
    ctx.res.writeHead(200, headers);
    createReadStream(pkg.file).pipe(ctx.res);
    return undefined;
  });
}
