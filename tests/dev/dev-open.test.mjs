// The dev command's opener (dev/bin/headless/xdg-open) against the real stand-in and a loopback
// server in the application's place: it signs in where no browser can, and opens nothing else.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BIN = path.resolve(HERE, '../../dev/bin');
const SERVER = path.resolve(HERE, '../../dev/gateway/server.mjs');
const OPENER = path.join(BIN, 'headless', 'xdg-open');

let gateway;
let base;
let app;
let appBase;
let callbacks = [];
let tmp;

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Runs the opener as the application does (first on PATH, then the node running these tests and
// the folders given).
function open(url, env = {}, later = []) {
  const PATH = [path.join(BIN, 'headless'), path.dirname(process.execPath), ...later, process.env.PATH].join(':');
  return new Promise((resolve) => {
    execFile(OPENER, [url], { env: { ...process.env, ZENTORIA_DEV_GATEWAY: base, ...env, PATH } }, (err, stdout, stderr) => {
      resolve({ code: err ? err.code : 0, stderr });
    });
  });
}

async function control(method, route, body) {
  const res = await fetch(`${base}/__control/${route}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return res.json().catch(() => null);
}

async function signInRequests() {
  return (await control('GET', 'requests?path=/desktop/connexion')).data ?? [];
}

const signInUrl = (state = 'st-1') => `${base}/desktop/connexion?port=${new URL(appBase).port}&state=${state}&device=d&platform=linux&version=1`;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dev-open-'));
  gateway = spawn(process.execPath, [SERVER, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => {
    let out = '';
    gateway.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
  });
  base = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)[1];
  app = http.createServer((req, res) => {
    callbacks.push(new URL(req.url, 'http://127.0.0.1'));
    res.end('<!doctype html><p>ok</p>');
  });
  appBase = `http://127.0.0.1:${await listen(app)}`;
});

after(() => {
  gateway.kill();
  app.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

describe('dev opener', () => {
  it('signs in: the stand-in sends it to the application callback with the state and a token', async () => {
    callbacks = [];
    await control('POST', 'reset');
    const run = await open(signInUrl('st-42'));
    assert.equal(run.code, 0, run.stderr);
    assert.equal(callbacks.length, 1);
    assert.equal(callbacks[0].pathname, '/callback');
    assert.equal(callbacks[0].searchParams.get('state'), 'st-42');
    const state = (await control('GET', 'state')).data.signin;
    assert.ok(state.last.token);
    assert.equal(callbacks[0].searchParams.get('token'), state.last.token);
  });

  it('opens nothing but the stand-in sign-in page, and follows no redirect off the machine', async () => {
    const cases = [
      { name: 'an address off the machine', url: () => 'https://www.example.test/connexion', why: /only the stand-in sign-in page/ },
      { name: 'another stand-in page', url: () => `${base}/desktop/session?ticket=t&next=%2Fx`, why: /only the stand-in sign-in page/ },
      { name: 'the sign-in path on another loopback server', url: () => `${appBase}/desktop/connexion?port=1`, why: /only the stand-in sign-in page/ },
      { name: 'not an address', url: () => 'pas une adresse', why: /only the stand-in sign-in page/ },
      { name: 'no stand-in given', url: () => signInUrl(), env: { ZENTORIA_DEV_GATEWAY: '' }, why: /only the stand-in sign-in page/ },
      {
        name: 'a sign-in page that sends off the machine',
        url: () => signInUrl(),
        script: { method: 'GET', path: '/desktop/connexion', answers: [{ status: 302, headers: { location: 'http://192.0.2.1/callback?token=x' } }] },
        browsed: 1,
        why: /off this machine/,
      },
    ];
    for (const c of cases) {
      callbacks = [];
      await control('POST', 'reset');
      if (c.script) await control('POST', 'script', c.script);
      const run = await open(c.url(), c.env);
      assert.equal(run.code, 3, c.name);
      assert.match(run.stderr, c.why, c.name);
      assert.equal(callbacks.length, 0, c.name);
      assert.equal((await signInRequests()).length, c.browsed ?? 0, c.name);
    }
  });

  it('says so when the stand-in is not there', async () => {
    const closed = http.createServer();
    const port = await listen(closed);
    await new Promise((resolve) => closed.close(resolve));
    const run = await open(`http://127.0.0.1:${port}/desktop/connexion?port=1`, { ZENTORIA_DEV_GATEWAY: `http://127.0.0.1:${port}` });
    assert.equal(run.code, 3);
    assert.match(run.stderr, /stand-in did not answer/);
  });

  it('on a desktop, leaves the address to its own xdg-open, and signs in itself when that fails', async () => {
    const log = path.join(tmp, 'desktop.jsonl');
    for (const c of [{ mode: 'ok', browsed: 0 }, { mode: 'fail', browsed: 1 }]) {
      fs.rmSync(log, { force: true });
      callbacks = [];
      await control('POST', 'reset');
      // The test launcher stands for the desktop's xdg-open, found past the opener on PATH.
      const run = await open(signInUrl(), { ZENTORIA_DEV_DESKTOP: '1', FAKE_LAUNCHER_LOG: log, FAKE_XDG_OPEN_MODE: c.mode }, [BIN]);
      assert.equal(run.code, 0, run.stderr);
      assert.equal(fs.readFileSync(log, 'utf8').trim().split('\n').length, 1, c.mode);
      assert.equal(callbacks.length, c.browsed, c.mode);
    }
  });
});
