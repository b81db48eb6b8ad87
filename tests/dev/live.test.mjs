// The stand-in live watcher run as a real child, the way the core runs it: two pipes, stderr
// apart, its own process group.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const LIVE = path.resolve(HERE, '../../dev/runtime/pipeline/live.mjs');

let root;
let count = 0;

before(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'live-test-'));
});

after(() => {
  fs.rmSync(root, { recursive: true, force: true });
});

function dataDir() {
  const dir = path.join(root, `data-${++count}`);
  fs.mkdirSync(dir);
  return dir;
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX]/.test(stat);
  } catch {
    return false;
  }
}

// One watcher: `next(pred)` waits for a message, `ask(cmd)` sends a command and answers its reply.
function watcher(dir, env = {}) {
  const child = spawn(process.execPath, [LIVE], {
    env: { ...process.env, DESKTOP_DATA_DIR: dir, ZENTORIA_SESSION_TOKEN: 'jeton-de-test', ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  const messages = [];
  const waiters = [];
  let stderr = '';
  let pending = '';
  let ids = 0;
  const settle = () => {
    for (const w of waiters.slice()) {
      const found = messages.slice(w.from).find(w.pred);
      if (found) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(found);
      }
    }
  };
  child.stdout.on('data', (b) => {
    pending += b.toString('utf8');
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      messages.push(JSON.parse(pending.slice(0, nl)));
      pending = pending.slice(nl + 1);
    }
    settle();
  });
  child.stderr.on('data', (b) => {
    stderr += b.toString('utf8');
  });
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const w = {
    child,
    messages,
    exited,
    stderr: () => stderr,
    next(pred, from = 0) {
      return new Promise((resolve) => {
        waiters.push({ pred, from, resolve });
        settle();
      });
    },
    async ask(cmd) {
      const id = `t${++ids}`;
      const from = messages.length;
      child.stdin.write(JSON.stringify({ ...cmd, id }) + '\n');
      return w.next((m) => m.type === 'reply' && m.id === id, from);
    },
    kill() {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    },
  };
  return w;
}

const channel = (url) => ({ url, mode: 'review', accountIds: ['acc-1'], siteProjectId: null, maxPerHour: 6 });

describe('stand-in live watcher', () => {
  it('follows channels of the three platforms and refuses other addresses', async () => {
    const w = watcher(dataDir());
    try {
      const ready = await w.next((m) => m.type === 'ready');
      assert.deepEqual(ready.channels, []);
      assert.equal(ready.suspended, false);
      assert.ok(alive(ready.helperPid));
      const follows = [
        ['https://www.twitch.tv/zentoria_tv', 'twitch', 'zentoria_tv'],
        ['kick.com/x', null],
        ['https://kick.com/Le.Streamer', 'kick', 'Le.Streamer'],
        ['https://m.youtube.com/@chaine', 'youtube', '@chaine'],
        ['https://www.youtube.com/watch?v=abc', null],
        ['https://youtu.be/abc', 'youtube', 'abc'],
        ['https://example.com/twitch.tv/x', null],
        ['ftp://twitch.tv/x', null],
        ['https://twitch.tv/', null],
      ];
      for (const [url, platform, name] of follows) {
        const r = await w.ask({ cmd: 'add', channel: channel(url) });
        if (!platform) {
          assert.deepEqual([r.ok, r.code], [false, 'bad_channel'], url);
          continue;
        }
        assert.equal(r.ok, true, url);
        assert.deepEqual([r.channel.platform, r.channel.channel, r.channel.maxPerHour], [platform, name, 6], url);
      }
      const again = await w.ask({ cmd: 'add', channel: channel('https://twitch.tv/ZENTORIA_TV') });
      const list = await w.ask({ cmd: 'list' });
      assert.equal(list.channels.length, 4);
      assert.equal(again.channel.id, list.channels[0].id);
      assert.equal((await w.ask({ cmd: 'add', channel: 'https://twitch.tv/x' })).code, 'bad_channel');
    } finally {
      w.kill();
    }
  });

  it('answers every command and keeps its channels and suspension across a restart', async () => {
    const dir = dataDir();
    let w = watcher(dir);
    try {
      await w.next((m) => m.type === 'ready');
      const id = (await w.ask({ cmd: 'add', channel: channel('https://twitch.tv/a') })).channel.id;
      await w.next((m) => m.type === 'state' && m.channelId === id);
      const updates = [
        [{ maxPerHour: 40 }, 20],
        [{ maxPerHour: 0 }, 1],
        [{ maxPerHour: 7.4 }, 7],
      ];
      for (const [patch, value] of updates) {
        assert.equal((await w.ask({ cmd: 'update', channelId: id, patch })).channel.maxPerHour, value);
      }
      assert.equal((await w.ask({ cmd: 'update', channelId: id, patch: { semantic: false } })).channel.semantic, false);
      assert.equal((await w.ask({ cmd: 'pause', channelId: id })).channel.state, 'paused');
      assert.equal((await w.ask({ cmd: 'resume', channelId: id })).channel.state, 'offline');
      const unknown = await w.ask({ cmd: 'pause', channelId: 'nope' });
      assert.deepEqual([unknown.ok, unknown.code], [false, 'unknown_channel']);
      assert.equal((await w.ask({ cmd: 'frobnicate' })).code, 'unknown_command');
      for (const cmd of ['deleteClip', 'validateClip']) assert.equal((await w.ask({ cmd, clipId: 'x' })).code, 'unknown_clip');
      const suspended = await w.ask({ cmd: 'suspend' });
      assert.equal(suspended.suspended, true);
      assert.equal(suspended.channels[0].state, 'suspended');
      await w.next((m) => m.type === 'channels' && m.suspended === true);
      assert.deepEqual(Object.keys((await w.ask({ cmd: 'clips' })).clips), [id]);
      assert.deepEqual((await w.ask({ cmd: 'clips', channelId: 'nope' })).clips, {});

      const helper = w.messages[0].helperPid;
      w.child.stdin.write('{"cmd":"stop"}\n');
      assert.deepEqual(await w.exited, { code: 0, signal: null });
      assert.equal(alive(helper), false);

      w = watcher(dir);
      const ready = await w.next((m) => m.type === 'ready');
      assert.equal(ready.suspended, true);
      assert.deepEqual(ready.channels.map((c) => [c.id, c.maxPerHour, c.semantic]), [[id, 7, false]]);
      assert.equal((await w.ask({ cmd: 'resumeAll' })).suspended, false);
      await w.next((m) => m.type === 'channels' && m.suspended === false);
      const from = w.messages.length;
      const removed = await w.ask({ cmd: 'remove', channelId: id });
      assert.deepEqual([removed.ok, removed.channelId], [true, id]);
      assert.deepEqual((await w.next((m) => m.type === 'channels', from)).channels, []);
      w.child.stdin.end();
      assert.equal((await w.exited).code, 0);
    } finally {
      w.kill();
    }
  });

  it('makes a live clip that lands in the library as a real file', async () => {
    const dir = dataDir();
    const w = watcher(dir, { LIVE_STANDIN_SCENARIO: 'clip' });
    try {
      await w.next((m) => m.type === 'ready');
      const id = (await w.ask({ cmd: 'add', channel: channel('https://kick.com/zen') })).channel.id;
      const ready = await w.next((m) => m.type === 'clip-ready');
      assert.equal(ready.channelId, id);
      assert.deepEqual(ready.accountIds, ['acc-1']);
      assert.equal(ready.mode, 'review');
      const library = JSON.parse(fs.readFileSync(path.join(dir, 'library.json'), 'utf8'));
      const project = library.projects.find((p) => p.id === ready.projectId);
      const clip = project.clips.find((c) => c.index === ready.clipIndex);
      assert.equal(clip.status, 'done');
      assert.ok(clip.output.startsWith(path.join(dir, 'projects', ready.projectId) + path.sep));
      assert.ok(fs.statSync(clip.output).size > 0);
      assert.ok(fs.statSync(ready.thumbnail).size > 0);
      const statuses = w.messages.filter((m) => m.type === 'clip').map((m) => m.clip.status);
      assert.deepEqual(statuses, ['fetching', 'rendering', 'done']);

      const made = (await w.ask({ cmd: 'clips', channelId: id })).clips[id];
      assert.deepEqual([made.inProgress.length, made.done.map((c) => c.id)], [0, [ready.clipId]]);
      assert.equal((await w.ask({ cmd: 'validateClip', clipId: ready.clipId })).code, 'not_held');
      await w.ask({ cmd: 'deleteClip', clipId: ready.clipId });
      const gone = await w.next((m) => m.type === 'clip-removed');
      assert.deepEqual(gone, { type: 'clip-removed', clipId: ready.clipId, channelId: id, projectId: ready.projectId });
    } finally {
      w.kill();
    }
  });

  it('plays the failure scenarios', async () => {
    const exit = watcher(dataDir(), { LIVE_STANDIN_SCENARIO: 'exit:7', LIVE_STANDIN_LEAK: '1' });
    assert.deepEqual(await exit.exited, { code: 7, signal: null });
    assert.deepEqual(exit.messages, []);
    assert.match(exit.stderr(), /session jeton-de-test · authorization: Bearer jeton-de-test/);

    const slow = watcher(dataDir(), { LIVE_STANDIN_SCENARIO: 'never-ready' });
    try {
      const first = await slow.next(() => true);
      assert.notEqual(first.type, 'ready');
    } finally {
      slow.kill();
    }

    const env = watcher(dataDir(), { LIVE_STANDIN_SCENARIO: 'env', LIVE_PIPELINE: '/x/pipeline.mjs' });
    try {
      const msg = await env.next((m) => m.type === 'env');
      assert.equal(msg.env.LIVE_PIPELINE, '/x/pipeline.mjs');
      assert.ok(msg.names.includes('DESKTOP_DATA_DIR'));
    } finally {
      env.kill();
    }

    const once = watcher(dataDir(), { LIVE_STANDIN_SCENARIO: 'ready-exit' });
    assert.equal((await once.exited).code, 0);
    assert.equal(once.messages[0].type, 'ready');
  });
});
