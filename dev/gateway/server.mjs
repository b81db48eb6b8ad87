#!/usr/bin/env node
// Stand-in for the Zentoria service, on 127.0.0.1 only.
//
//   node dev/gateway/server.mjs [--port N] [--tls-cert F --tls-key F [--tls-port N]] [--lifeline]
//                               [--routes DIR]...
//
// The first line on stdout is "listening on http://127.0.0.1:PORT" (then the https line when TLS
// is on). Every module in routes/ is loaded at start; routes and control routes: README.md.

import http from 'node:http';
import https from 'node:https';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { Router, fail, isControl, ok, writeAnswer, writePartialAnswer } from './lib/router.mjs';
import { createState, patchState, stateView } from './lib/state.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = { port: 0, tlsPort: 0, tlsCert: null, tlsKey: null, lifeline: false, routeDirs: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') args.port = Number(argv[++i]);
    else if (a === '--tls-port') args.tlsPort = Number(argv[++i]);
    else if (a === '--tls-cert') args.tlsCert = argv[++i];
    else if (a === '--tls-key') args.tlsKey = argv[++i];
    else if (a === '--lifeline') args.lifeline = true;
    else if (a === '--routes') args.routeDirs.push(path.resolve(argv[++i]));
    else {
      process.stderr.write(`unknown argument ${a}\n`);
      process.exit(2);
    }
  }
  return args;
}

const router = new Router();
const state = createState();
// Scripted answers per "METHOD path", consumed in order.
const scripts = new Map();
// Every request outside /__control/, oldest first.
let requestLog = [];
let sequence = 0;
const LOGGED_BODY_MAX = 1 << 20;

function resetAll() {
  scripts.clear();
  requestLog = [];
  state.resetData();
  for (const hook of router.resetHooks) hook(state);
}

function takeScript(method, pathname) {
  for (const key of [`${method} ${pathname}`, `* ${pathname}`]) {
    const queue = scripts.get(key);
    if (!queue || queue.length === 0) continue;
    const answer = queue[0];
    if (answer.times !== undefined && answer.times > 1) answer.times -= 1;
    else queue.shift();
    return answer;
  }
  return null;
}

function rawHeaderPairs(raw) {
  const pairs = [];
  for (let i = 0; i + 1 < raw.length; i += 2) pairs.push([raw[i], raw[i + 1]]);
  return pairs;
}

function controlRoutes() {
  router.post('/__control/script', (ctx) => {
    const script = ctx.json;
    if (!script || typeof script.path !== 'string' || !Array.isArray(script.answers)) {
      return fail(400, 'script needs {path, answers:[...]}');
    }
    const key = `${(script.method || '*').toUpperCase()} ${script.path}`;
    if (!scripts.has(key)) scripts.set(key, []);
    scripts.get(key).push(...script.answers.map((a) => ({ ...a })));
    return ok({ queued: scripts.get(key).length });
  });
  router.delete('/__control/script', () => {
    scripts.clear();
    return ok(true);
  });
  router.get('/__control/requests', (ctx) => {
    const wantPath = ctx.query.get('path');
    const wantMethod = ctx.query.get('method');
    const list = requestLog.filter(
      (r) => (!wantPath || r.path === wantPath) && (!wantMethod || r.method === wantMethod.toUpperCase()),
    );
    return ok(list);
  });
  router.delete('/__control/requests', () => {
    requestLog = [];
    return ok(true);
  });
  router.post('/__control/reset', () => {
    resetAll();
    return ok(true);
  });
  router.get('/__control/state', () => ok(stateView(state)));
  router.post('/__control/state', (ctx) => {
    patchState(state, ctx.json);
    return ok(stateView(state));
  });
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function handle(req, res, scheme) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = Buffer.concat(chunks);
  const url = new URL(req.url, `${scheme}://${req.headers.host || '127.0.0.1'}`);
  const method = req.method.toUpperCase();
  const ctx = {
    req,
    res,
    method,
    url: req.url,
    path: url.pathname,
    query: url.searchParams,
    params: {},
    headers: req.headers,
    rawHeaders: rawHeaderPairs(req.rawHeaders),
    body,
    text: body.toString('utf8'),
    state,
    scheme,
  };
  let parsed;
  Object.defineProperty(ctx, 'json', {
    get() {
      if (parsed === undefined) {
        try {
          parsed = body.length ? JSON.parse(ctx.text) : null;
        } catch {
          parsed = null;
        }
      }
      return parsed;
    },
  });
  ctx.token = state.session(ctx);

  const control = isControl(ctx.path);
  if (!control) {
    requestLog.push({
      seq: ++sequence,
      time: Date.now(),
      scheme,
      method,
      url: req.url,
      path: ctx.path,
      rawHeaders: ctx.rawHeaders,
      // Uploads of whole clips are logged by size only.
      body: body.length <= LOGGED_BODY_MAX ? ctx.text : '',
      bodyBase64: body.length <= LOGGED_BODY_MAX ? body.toString('base64') : '',
      bodyLength: body.length,
    });
  }

  const script = control ? null : takeScript(method, ctx.path);
  if (script) {
    if (script.delayMs) await delay(script.delayMs);
    if (script.hangUp) {
      req.socket.destroy();
      return;
    }
    if (script.cutBody || script.stallBody) {
      writePartialAnswer(res, script, script.cutBody);
      return;
    }
    if (!script.pass) {
      writeAnswer(res, script);
      return;
    }
  }

  const found = router.match(method, ctx.path);
  if (!found) {
    writeAnswer(res, fail(404, 'route inconnue', 'not_found'));
    return;
  }
  ctx.params = found.params;
  const answer = await found.route.handler(ctx);
  if (answer && !res.headersSent) writeAnswer(res, answer);
}

function serve(scheme) {
  return (req, res) => {
    handle(req, res, scheme).catch((err) => {
      process.stderr.write(`gateway stand-in: ${err && err.stack ? err.stack : err}\n`);
      if (!res.headersSent) writeAnswer(res, fail(500, 'erreur du stand-in', 'standin_error'));
      else res.destroy();
    });
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  controlRoutes();
  // Our own routes first, then any extra folders given (a later registration wins).
  for (const dir of [path.join(here, 'routes'), ...args.routeDirs]) {
    const modules = readdirSync(dir).filter((f) => f.endsWith('.mjs')).sort();
    for (const file of modules) {
      const mod = await import(pathToFileURL(path.join(dir, file)).href);
      if (typeof mod.default !== 'function') throw new Error(`${file}: no default register function`);
      await mod.default(router, state);
    }
  }
  resetAll();

  const plain = http.createServer(serve('http'));
  const port = await listen(plain, args.port);
  process.stdout.write(`listening on http://127.0.0.1:${port}\n`);
  if (args.tlsCert && args.tlsKey) {
    const secure = https.createServer(
      { cert: readFileSync(args.tlsCert), key: readFileSync(args.tlsKey) },
      serve('https'),
    );
    const tlsPort = await listen(secure, args.tlsPort);
    // Where routes point the signed storage addresses they hand out.
    state.tlsOrigin = `https://127.0.0.1:${tlsPort}`;
    // Routes that hand out https addresses (platform uploads) build them on this base.
    state.httpsBase = `https://127.0.0.1:${tlsPort}`;
    process.stdout.write(`listening on https://127.0.0.1:${tlsPort}\n`);
  }
  if (args.lifeline) {
    // The parent holds our stdin; when it goes away, so do we.
    process.stdin.on('end', () => process.exit(0));
    process.stdin.on('error', () => process.exit(0));
    process.stdin.resume();
  }
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((err) => {
  process.stderr.write(`gateway stand-in failed: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
