// The stand-in's publication routes and platform upload endpoints, over plain http.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(HERE, '../../dev/gateway/server.mjs');
const API = '/api/desktop/v1/publication';

let child;
let base;

async function call(method, urlPath, { headers = {}, body } = {}) {
  const res = await fetch(base + urlPath, {
    method,
    headers: { authorization: 'Bearer jeton', ...headers },
    body: body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, json, headers: res.headers };
}

before(async () => {
  child = spawn(process.execPath, [SERVER, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited ${code}`)));
  });
  base = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)[1];
});

after(() => child.kill());

beforeEach(async () => {
  await call('POST', '/__control/reset');
});

describe('publication stand-in', () => {
  it('opens a post, takes its resumable upload and publishes it after the report', async () => {
    const opened = await call('POST', `${API}/posts`, { body: { accountIds: ['acc_youtube'], caption: 'x' } });
    assert.equal(opened.status, 200);
    const [post] = opened.json.data.posts;
    assert.equal(post.status, 'uploading');
    const uploadPath = new URL(post.upload.url).pathname;
    assert.equal(uploadPath, `/__platform/youtube/${post.id}`);

    const first = await call('PUT', uploadPath, { headers: { 'content-range': 'bytes 0-3/6' }, body: Buffer.alloc(4) });
    assert.equal(first.status, 308);
    assert.equal(first.headers.get('range'), 'bytes=0-3');
    const query = await call('PUT', uploadPath, { headers: { 'content-range': 'bytes */6' }, body: '' });
    assert.equal(query.status, 308);
    const last = await call('PUT', uploadPath, { headers: { 'content-range': 'bytes 4-5/6' }, body: Buffer.alloc(2) });
    assert.equal(last.status, 200);
    assert.equal(last.json.id, `yt_${post.id}`);

    await call('POST', `${API}/posts/${post.id}/termine`, { body: { ok: true, videoId: last.json.id } });
    const read = await call('GET', `${API}/posts?ids=${post.id}`);
    assert.equal(read.json.data.posts[0].status, 'published');
    assert.match(read.json.data.posts[0].url, /^https:\/\/www\.youtube\.com\//);
  });

  it('refuses a chunk whose length does not match its range, and ends on the last chunk', async () => {
    const bad = await call('PUT', '/__platform/tiktok/t1', { headers: { 'content-range': 'bytes 0-9/20' }, body: 'short' });
    assert.equal(bad.status, 400);
    const one = await call('PUT', '/__platform/tiktok/t1', { headers: { 'content-range': 'bytes 0-9/20' }, body: Buffer.alloc(10) });
    assert.equal(one.status, 206);
    const two = await call('PUT', '/__platform/tiktok/t1', { headers: { 'content-range': 'bytes 10-19/20' }, body: Buffer.alloc(10) });
    assert.equal(two.status, 201);
    const state = await call('GET', '/__control/state');
    assert.deepEqual(state.json.data.platforms.uploads.t1.chunks, [[0, 9], [10, 19]]);
  });

  it('a TikTok post sent to the inbox ends "sent" without an address; a direct one is published', async () => {
    const cases = [
      [{ mode: 'inbox' }, 'sent', undefined],
      [{ mode: 'direct', privacyLevel: 'PUBLIC_TO_EVERYONE' }, 'published', /^https:\/\/www\.tiktok\.com\//],
    ];
    for (const [tiktok, status, url] of cases) {
      // A workspace video: the service processes it at once.
      const opened = await call('POST', `${API}/posts`, { body: { videoId: 'out_teaser', accountIds: ['acc_tiktok'], tiktok } });
      const [post] = opened.json.data.posts;
      assert.equal(post.status, 'processing');
      const read = (await call('GET', `${API}/posts?ids=${post.id}`)).json.data.posts[0];
      assert.equal(read.status, status, tiktok.mode);
      if (url) assert.match(read.url, url);
      else assert.equal(read.url, undefined);
    }
  });

  it('serves the top-up page the workspace names', async () => {
    const space = await call('GET', '/api/desktop/v1/espace?locale=fr');
    const page = await fetch(base + new URL(space.json.data.wallet.topUpUrl).pathname);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /Ajouter des crédits/);
  });

  it('answers accounts, and refuses without a session', async () => {
    const accounts = await call('GET', `${API}/comptes`);
    assert.equal(accounts.json.data.accounts.length, 4);
    const res = await fetch(`${base}${API}/comptes`);
    assert.equal(res.status, 401);
  });
});
