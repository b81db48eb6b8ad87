// The stand-in service run as a real child on a free loopback port.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(HERE, '../../dev/gateway/server.mjs');
const ROUTER = pathToFileURL(path.resolve(HERE, '../../dev/gateway/lib/router.mjs')).href;

let child;
let base;
let extraDir;

// A raw request, so header order and spelling are ours.
function request(method, urlPath, { headers = [], body } = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(urlPath, base);
    const req = http.request({ method, host: url.hostname, port: url.port, path: url.pathname + url.search,
      headers: [['Host', url.host], ...headers].flat() });
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, text, json, headers: res.headers });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

before(async () => {
  extraDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gateway-routes-'));
  fs.writeFileSync(path.join(extraDir, 'extra.mjs'), `
    import { ok } from ${JSON.stringify(ROUTER)};
    export default function register(router, state) {
      router.onReset((s) => { s.hits = 0; });
      router.get('/api/desktop/v1/things/:id', (ctx) => { ctx.state.hits += 1; return ok({ id: ctx.params.id, hits: ctx.state.hits }); });
    }`);
  child = spawn(process.execPath, [SERVER, '--port', '0', '--routes', extraDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited ${code}`)));
  });
  const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  assert.ok(m, line);
  base = m[1];
});

after(() => {
  child.kill('SIGKILL');
  fs.rmSync(extraDir, { recursive: true, force: true });
});

beforeEach(async () => {
  await request('POST', '/__control/reset');
});

describe('gateway stand-in', () => {
  it('logs raw header order and bodies, but not control calls', async () => {
    await request('POST', '/api/desktop/v1/rapport', {
      headers: [['authorization', 'Bearer t1'], ['x-device-id', 'd'], ['X-App-Version', '0.5.168'], ['content-type', 'application/json']],
      body: { code: 'c' },
    });
    const log = (await request('GET', '/__control/requests')).json.data;
    assert.equal(log.length, 1);
    const names = log[0].rawHeaders.map(([n]) => n);
    assert.deepEqual(names.filter((n) => !['Host', 'Connection', 'Content-Length', 'Transfer-Encoding'].includes(n)),
      ['authorization', 'x-device-id', 'X-App-Version', 'content-type']);
    assert.equal(log[0].body, '{"code":"c"}');
  });

  it('answers the session and report routes', async () => {
    const noSession = await request('POST', '/api/desktop/v1/session');
    assert.equal(noSession.status, 401);
    assert.equal(noSession.json.error.code, 'session_expired');
    const session = await request('POST', '/api/desktop/v1/session', { headers: [['authorization', 'Bearer t1']] });
    assert.equal(session.status, 200);
    assert.equal(session.json.data.token, 't1');
    assert.equal(session.json.data.capabilities.admin, false);
    assert.equal(typeof session.json.data.profile.email, 'string');
    const bad = await request('POST', '/api/desktop/v1/rapport', { headers: [['authorization', 'Bearer t1']], body: '[1]' });
    assert.equal(bad.status, 400);
    const good = await request('POST', '/api/desktop/v1/rapport', { headers: [['authorization', 'Bearer t1']], body: { code: 'x' } });
    assert.equal(good.status, 201);
    const state = (await request('GET', '/__control/state')).json.data;
    assert.deepEqual(state.reports, [{ code: 'x' }]);
    await request('POST', '/__control/state', { body: { acceptAnyToken: false, tokens: ['only'] } });
    assert.equal((await request('POST', '/api/desktop/v1/session', { headers: [['authorization', 'Bearer t1']] })).status, 401);
    assert.equal((await request('POST', '/api/desktop/v1/session', { headers: [['authorization', 'Bearer only']] })).status, 200);
  });

  it('plays scripted answers in order, then the route again', async () => {
    await request('POST', '/__control/script', { body: { method: 'GET', path: '/api/desktop/v1/things/a', answers: [
      { status: 503, json: { error: { message: 'occupé' } }, times: 2 },
      { status: 200, body: 'raw', headers: { 'x-extra': '1' } },
      { pass: true, delayMs: 10 },
    ] } });
    const got = [];
    for (let i = 0; i < 5; i++) got.push(await request('GET', '/api/desktop/v1/things/a'));
    assert.deepEqual(got.map((r) => r.status), [503, 503, 200, 200, 200]);
    assert.equal(got[0].json.error.message, 'occupé');
    assert.equal(got[2].text, 'raw');
    assert.equal(got[2].headers['x-extra'], '1');
    // The extra module's own state, reset by the control route.
    assert.deepEqual(got[3].json.data, { id: 'a', hits: 1 });
    assert.deepEqual(got[4].json.data, { id: 'a', hits: 2 });
  });

  it('hangs up when told to', async () => {
    await request('POST', '/__control/script', { body: { path: '/api/desktop/v1/x', answers: [{ hangUp: true }] } });
    await assert.rejects(request('POST', '/api/desktop/v1/x', { body: '{}' }));
    assert.equal((await request('GET', '/__control/requests?path=/api/desktop/v1/x')).json.data.length, 1);
  });

  it('answers unknown routes with the error envelope', async () => {
    const r = await request('GET', '/api/desktop/v1/nope');
    assert.equal(r.status, 404);
    assert.equal(r.json.error.code, 'not_found');
  });
});
