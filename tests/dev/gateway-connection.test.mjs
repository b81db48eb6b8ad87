// The stand-in's TikTok connection routes and the storage's TLS rule, on a real child.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(HERE, '../../dev/gateway/server.mjs');
const AUTH = { authorization: 'Bearer jeton' };

let child;
let base;

async function call(method, urlPath, body) {
  const res = await fetch(base + urlPath, {
    method,
    redirect: 'manual',
    headers: { ...AUTH, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, json, location: res.headers.get('location') };
}

before(async () => {
  child = spawn(process.execPath, [SERVER, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
  });
  base = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)[1];
});

after(() => child.kill());

describe('TikTok connection', () => {
  it('hands out a code only for a started state and checks the proof key', async () => {
    const verifier = 'a'.repeat(96);
    const challenge = createHash('sha256').update(verifier).digest('hex');
    const redirectUri = 'http://localhost:4567/callback/';
    const start = await call('POST', '/api/desktop/v1/publication/tiktok/debut', { codeChallenge: challenge, redirectUri });
    assert.equal(start.status, 200);
    const { authorizeUrl, state } = start.json.data;
    assert.ok(authorizeUrl.startsWith('https://www.tiktok.com/v2/auth/authorize/?'));

    const page = await call('GET', authorizeUrl.slice('https://www.tiktok.com'.length));
    assert.equal(page.status, 302);
    const back = new URL(page.location);
    assert.equal(`${back.origin}${back.pathname}`, 'http://localhost:4567/callback/');
    assert.equal(back.searchParams.get('state'), state);
    const code = back.searchParams.get('code');

    const wrong = await call('POST', '/api/desktop/v1/publication/tiktok/echange',
      { code, codeVerifier: 'b'.repeat(96), state, redirectUri });
    assert.equal(wrong.json.error.code, 'pkce_mismatch');
    const right = await call('POST', '/api/desktop/v1/publication/tiktok/echange',
      { code, codeVerifier: verifier, state, redirectUri });
    assert.equal(right.status, 200);
    assert.equal(right.json.data.account.platform, 'tiktok');
    const again = await call('POST', '/api/desktop/v1/publication/tiktok/echange',
      { code, codeVerifier: verifier, state, redirectUri });
    assert.equal(again.json.error.code, 'state_invalid');
  });

  it('refuses a challenge that is not hex and an unknown state', async () => {
    const bad = await call('POST', '/api/desktop/v1/publication/tiktok/debut',
      { codeChallenge: 'xyz', redirectUri: 'http://localhost:1/callback/' });
    assert.equal(bad.status, 400);
    const page = await call('GET', '/v2/auth/authorize/?state=inconnu&redirect_uri=x');
    assert.equal(page.status, 400);
  });
});

describe('storage', () => {
  it('answers only over TLS', async () => {
    const res = await fetch(`${base}/stockage/videos/out_teaser.mp4?exp=9999999999&sig=x`);
    assert.equal(res.status, 403);
    const download = await call('GET', '/api/desktop/v1/espace/videos/out_teaser/telechargement');
    assert.equal(download.json.error.code, 'storage_unavailable');
  });
});
