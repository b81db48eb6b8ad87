// The stand-in's scene material and character sheets, with its TLS listener on a certificate made
// for the run: what the app is handed when it talks to the http listener.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(HERE, '../../dev/gateway/server.mjs');

let child;
let base;
let tlsBase;
let ca;

function request(address, method, { body, headers = {} } = {}) {
  const url = new URL(address);
  const lib = url.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = lib.request(url, { method, ca, headers: { authorization: 'Bearer t', ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        let json;
        try { json = JSON.parse(bytes.toString('utf8')); } catch { json = undefined; }
        resolve({ status: res.statusCode, bytes, json, headers: res.headers });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(Buffer.isBuffer(body) ? body : JSON.stringify(body));
    req.end();
  });
}

const api = (route, method = 'GET', body) =>
  request(base + '/api/desktop/v1' + route, method, { body, headers: body ? { 'content-type': 'application/json' } : {} });

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gateway-tls-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')],
  { stdio: 'ignore' });
  ca = fs.readFileSync(path.join(dir, 'cert.pem'));
  child = spawn(process.execPath, [SERVER, '--port', '0', '--tls-cert', path.join(dir, 'cert.pem'), '--tls-key',
    path.join(dir, 'key.pem')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const got = out.split('\n');
      if (got.length > 2) resolve(got);
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited ${code}`)));
  });
  base = /http:\/\/127\.0\.0\.1:\d+/.exec(lines[0])[0];
  tlsBase = /https:\/\/127\.0\.0\.1:\d+/.exec(lines[1])[0];
  await request(base + '/__control/state', 'POST', { body: { scenes: { stepMs: 50, readyMs: 0 } } });
});

after(() => child && child.kill());

describe('scene material and sheets over the http listener', () => {
  it('an upload is handed a storage address on the TLS origin that takes the bytes', async () => {
    const made = await api('/uploads', 'POST', { projectId: 'prj_printemps', contentType: 'image/png', size: 3, name: 'a.png' });
    assert.equal(made.status, 201);
    assert.ok(made.json.data.uploadUrl.startsWith(tlsBase + '/storage/assets/'), made.json.data.uploadUrl);
    const put = await request(made.json.data.uploadUrl, 'PUT', { body: Buffer.from('png'), headers: { 'content-type': 'image/png' } });
    assert.equal(put.status, 200);
    assert.equal((await api('/uploads/complete', 'POST', { assetId: made.json.data.assetId })).status, 200);
    const read = await api('/uploads?ids=' + made.json.data.assetId);
    assert.deepEqual(read.json.data.items, [{ id: made.json.data.assetId, status: 'ready' }]);

    await request(base + '/__control/state', 'POST', { body: { scenes: { stepMs: 50, readyMs: 0, failUploads: 1 } } });
    const ids = [];
    for (let i = 0; i < 2; i += 1) {
      const next = await api('/uploads', 'POST', { projectId: 'prj_printemps', contentType: 'image/png', size: 1 });
      await request(next.json.data.uploadUrl, 'PUT', { body: Buffer.from('p') });
      await api('/uploads/complete', 'POST', { assetId: next.json.data.assetId });
      ids.push(next.json.data.assetId);
    }
    const both = await api('/uploads?ids=' + ids.join(','));
    assert.deepEqual(both.json.data.items.map((x) => x.status), ['failed', 'ready'], 'only the next upload fails');
  });

  it('a ready sheet carries its picture, its views and its asset; the pictures are real PNGs', async () => {
    const cases = [
      { body: { projectId: 'prj_printemps', name: 'Léa', prompt: 'rousse' }, path: '/characters', views: ['face', 'front', 'back'] },
      { body: { projectId: 'prj_printemps', name: 'Port', prompt: 'quai', kind: 'location' }, path: '/characters', views: ['wide', 'reverse'] },
      { body: { projectId: 'prj_printemps', name: 'Moi', kind: 'character', views: [{ view: 'face', assetId: 'ast_given' }] },
        path: '/characters/import', views: ['face'], assetId: 'ast_given' },
    ];
    for (const c of cases) {
      const made = (await api(c.path, 'POST', c.body)).json.data.sheet;
      let sheet = made;
      while (sheet.status !== 'ready') {
        assert.equal(sheet.imageUrl, undefined, 'no picture while drawn');
        await new Promise((resolve) => setTimeout(resolve, 30));
        sheet = (await api('/characters/' + made.id)).json.data.sheet;
      }
      assert.deepEqual(sheet.views.map((v) => v.view), c.views, c.body.name);
      assert.equal(sheet.imageUrl, sheet.views[0].imageUrl);
      assert.ok(sheet.imageUrl.startsWith(tlsBase + '/storage/sheets/'), sheet.imageUrl);
      assert.match(sheet.assetId, c.assetId ? new RegExp('^' + c.assetId + '$') : /^ast_/);
      for (const v of sheet.views) {
        const picture = await request(v.imageUrl, 'GET');
        assert.equal(picture.status, 200);
        assert.equal(picture.headers['content-type'], 'image/png');
        assert.deepEqual([...picture.bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
      }
    }
    const listed = (await api('/characters?projectId=prj_printemps')).json.data.sheets;
    assert.ok(listed.every((x) => x.imageUrl && x.imageUrl.startsWith(tlsBase)));
  });
});
