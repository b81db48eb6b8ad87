#!/usr/bin/env node
// Stand-in live watcher for development and tests. It speaks the watcher's
// protocol: one JSON command per line on stdin, one JSON message per line on
// stdout, "ready" first, diagnostics on stderr. Channels are not followed for
// real; the "clip" scenario makes one real live clip (ffmpeg) per added channel.
//
// State: DESKTOP_DATA_DIR/live/state.json {suspended, channels, clips}, written
// whole after every change (a failed write answers its errno code, else
// "channels_save_failed").
//
// Commands (reply {"type":"reply","id","ok":true,...} or ok false with code and
// detail): list, add, update, remove, pause, resume, suspend, resumeAll,
// status, deleteClip, validateClip, clips, stop; an address that is no Twitch,
// Kick or YouTube channel answers "bad_channel". Stand-in only: {"cmd":"say",
// "lines":[text...]} writes each text as one stdout line, then replies.
//
// LIVE_STANDIN_SCENARIO:
//   ok (default)  ready, then answers commands until stdin ends or "stop"
//   never-ready   a line that is not "ready", stderr lines, then waits to be killed
//   exit[:N]      a stderr line, then exit N (default 3) without ready
//   ready-exit    ready, then exit 0
//   script        ready, then the bytes of the file LIVE_STANDIN_SCRIPT written
//                 as they are (noise, invalid UTF-8), then as ok
//   env           ready, then {"type":"env","names":[...],"env":{...}}, then as ok
//   clip          as ok, and each added channel goes live and gives one clip:
//                 project folder, library.json and a "clip-ready" on a real file
//   deaf          ready, then never reads stdin
// LIVE_STANDIN_LEAK=1: a stderr line holding the session token, bare and as a
//   bearer header, at start (reports must mask it).
// LIVE_STANDIN_HELPER=0: no helper. Otherwise a `sleep` child runs in our
//   process group, as an ffmpeg or yt-dlp of the real watcher would; "ready"
//   carries our `pid` and its `helperPid`.

import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import { Library, isObject, readJson, twoDigits, writeJsonAtomic } from './library.mjs';
import { findTools, run } from './media.mjs';
import { out } from './output.mjs';

const PLATFORMS = ['twitch', 'kick', 'youtube'];
const DEFAULT_PER_HOUR = 6;
const IN_PROGRESS = new Set(['fetching', 'queued', 'rendering']);

const env = process.env;
const dataDir = env.DESKTOP_DATA_DIR;
const scenarioText = env.LIVE_STANDIN_SCENARIO || 'ok';
const [scenario, scenarioArg] = scenarioText.split(':');
let helper = null;

function log(text) {
  out.errLine(`[live] ${text}`);
}

function quit(code) {
  if (helper && helper.exitCode === null) helper.kill('SIGKILL');
  process.exit(code);
}

function newId(prefix) {
  return `${prefix}-${crypto.randomBytes(4).toString('hex')}`;
}

// The platform and the display name of a channel address, or null.
function channelOf(url) {
  let u;
  try {
    u = new URL(String(url).trim());
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' && u.protocol !== 'http:') return null;
  const host = u.hostname.toLowerCase().replace(/^(www\.|m\.)/, '');
  const parts = u.pathname.split('/').filter(Boolean).map((p) => decodeURIComponent(p));
  const name = (s) => (s && /^@?[\w.-]{1,60}$/.test(s) ? s : null);
  if (host === 'twitch.tv' || host.endsWith('.twitch.tv')) {
    const n = name(parts[0]);
    return n ? { platform: 'twitch', channel: n.replace(/^@/, '') } : null;
  }
  if (host === 'kick.com' || host.endsWith('.kick.com')) {
    const n = name(parts[0]);
    return n ? { platform: 'kick', channel: n.replace(/^@/, '') } : null;
  }
  if (host === 'youtube.com' || host.endsWith('.youtube.com')) {
    if (parts[0] && parts[0].startsWith('@')) {
      const n = name(parts[0]);
      return n ? { platform: 'youtube', channel: n } : null;
    }
    if (['channel', 'c', 'user'].includes(parts[0])) {
      const n = name(parts[1]);
      return n ? { platform: 'youtube', channel: n } : null;
    }
    return null;
  }
  if (host === 'youtu.be') {
    const n = name(parts[0]);
    return n ? { platform: 'youtube', channel: n } : null;
  }
  return null;
}

class Store {
  constructor(dir) {
    this.file = path.join(dir, 'live', 'state.json');
    const saved = readJson(this.file);
    this.suspended = isObject(saved) && saved.suspended === true;
    this.channels = isObject(saved) && Array.isArray(saved.channels) ? saved.channels.filter(isObject) : [];
    this.clips = isObject(saved) && Array.isArray(saved.clips) ? saved.clips.filter(isObject) : [];
  }

  save() {
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    writeJsonAtomic(this.file, { suspended: this.suspended, channels: this.channels, clips: this.clips });
  }

  channel(id) {
    return this.channels.find((c) => c.id === id);
  }

  clip(id) {
    return this.clips.find((c) => c.id === id);
  }

  shown() {
    return this.channels.map((c) => (this.suspended ? { ...c, state: 'suspended' } : c));
  }
}

class CommandError extends Error {
  constructor(code, detail) {
    super(detail || code);
    this.code = code;
    this.detail = detail === undefined ? null : detail;
  }
}

function saved(store) {
  try {
    store.save();
  } catch (err) {
    throw new CommandError(err && typeof err.code === 'string' ? err.code : 'channels_save_failed', String(err && err.message));
  }
}

function needChannel(store, cmd) {
  const ch = typeof cmd.channelId === 'string' ? store.channel(cmd.channelId) : undefined;
  if (!ch) throw new CommandError('unknown_channel', 'chaîne inconnue');
  return ch;
}

function clampPerHour(v) {
  return Number.isFinite(v) ? Math.min(20, Math.max(1, Math.round(v))) : DEFAULT_PER_HOUR;
}

function clipsByChannel(store, channelId) {
  const result = {};
  for (const ch of store.channels) {
    if (channelId !== undefined && ch.id !== channelId) continue;
    const mine = store.clips
      .filter((c) => c.channelId === ch.id)
      .sort((a, b) => String(b.triggeredAt).localeCompare(String(a.triggeredAt)));
    result[ch.id] = {
      inProgress: mine.filter((c) => IN_PROGRESS.has(c.status)),
      done: mine.filter((c) => !IN_PROGRESS.has(c.status)),
    };
  }
  return result;
}

const handlers = {
  list: (store) => ({ channels: store.shown() }),
  status: (store) => ({ suspended: store.suspended, channels: store.shown() }),

  add: (store, cmd) => {
    const given = isObject(cmd.channel) ? cmd.channel : null;
    const found = given && typeof given.url === 'string' ? channelOf(given.url) : null;
    if (!found) throw new CommandError('bad_channel', 'adresse de chaîne non reconnue');
    const same = store.channels.find((c) => c.platform === found.platform && c.channel.toLowerCase() === found.channel.toLowerCase());
    if (same) return { channel: same };
    const ch = {
      id: newId('ch'),
      url: given.url.trim(),
      channel: found.channel,
      platform: found.platform,
      state: store.suspended ? 'stopped' : 'connecting',
      mode: given.mode === 'direct' ? 'direct' : 'review',
      accountIds: Array.isArray(given.accountIds) ? given.accountIds.filter((a) => typeof a === 'string') : [],
      siteProjectId: typeof given.siteProjectId === 'string' ? given.siteProjectId : null,
      maxPerHour: clampPerHour(given.maxPerHour),
      clipsLastHour: 0,
      semantic: true,
      addedAt: new Date().toISOString(),
    };
    if (typeof given.style === 'string' || isObject(given.style)) ch.style = given.style;
    if (typeof given.language === 'string') ch.language = given.language;
    store.channels.push(ch);
    saved(store);
    later(() => goLive(store, ch.id));
    return { channel: ch };
  },

  update: (store, cmd) => {
    const ch = needChannel(store, cmd);
    const patch = isObject(cmd.patch) ? cmd.patch : {};
    if (patch.maxPerHour !== undefined) ch.maxPerHour = clampPerHour(patch.maxPerHour);
    if (typeof patch.semantic === 'boolean') ch.semantic = patch.semantic;
    saved(store);
    return { channel: ch };
  },

  remove: (store, cmd) => {
    const ch = needChannel(store, cmd);
    store.channels = store.channels.filter((c) => c !== ch);
    store.clips = store.clips.filter((c) => c.channelId !== ch.id);
    saved(store);
    later(() => out.line({ type: 'channels', channels: store.shown(), suspended: store.suspended }));
    return { channelId: ch.id, removed: true };
  },

  pause: (store, cmd) => {
    const ch = needChannel(store, cmd);
    ch.state = 'paused';
    saved(store);
    return { channel: ch };
  },

  resume: (store, cmd) => {
    const ch = needChannel(store, cmd);
    ch.state = 'offline';
    saved(store);
    return { channel: ch };
  },

  suspend: (store) => {
    store.suspended = true;
    saved(store);
    later(() => out.line({ type: 'channels', channels: store.shown(), suspended: true }));
    return { suspended: true, channels: store.shown() };
  },

  resumeAll: (store) => {
    store.suspended = false;
    saved(store);
    later(() => out.line({ type: 'channels', channels: store.shown(), suspended: false }));
    return { suspended: false, channels: store.shown() };
  },

  clips: (store, cmd) => ({ clips: clipsByChannel(store, typeof cmd.channelId === 'string' ? cmd.channelId : undefined) }),

  deleteClip: (store, cmd) => {
    const clip = typeof cmd.clipId === 'string' ? store.clip(cmd.clipId) : undefined;
    if (!clip) throw new CommandError('unknown_clip', 'clip inconnu');
    store.clips = store.clips.filter((c) => c !== clip);
    saved(store);
    later(() => out.line({ type: 'clip-removed', clipId: clip.id, channelId: clip.channelId, projectId: clip.projectId || null }));
    return { clipId: clip.id };
  },

  validateClip: (store, cmd) => {
    const clip = typeof cmd.clipId === 'string' ? store.clip(cmd.clipId) : undefined;
    if (!clip) throw new CommandError('unknown_clip', 'clip inconnu');
    if (clip.status !== 'held') throw new CommandError('not_held', `clip ${clip.status}`);
    clip.status = 'done';
    delete clip.code;
    saved(store);
    later(() => out.line({ type: 'clip', clip }));
    return { clipId: clip.id };
  },

  say: (store, cmd) => {
    for (const line of Array.isArray(cmd.lines) ? cmd.lines : []) out.bytes(Buffer.from(`${line}\n`, 'utf8'));
    return {};
  },
};

// After the reply: the real watcher's messages follow the command's answer.
function later(fn) {
  setImmediate(() => {
    Promise.resolve()
      .then(fn)
      .catch((err) => log(`erreur : ${err && err.stack ? err.stack : err}`));
  });
}

function answer(store, text) {
  let cmd;
  try {
    cmd = JSON.parse(text);
  } catch {
    log(`commande illisible (${text.length} octets)`);
    return;
  }
  if (!isObject(cmd)) {
    log('commande qui n\'est pas un objet');
    return;
  }
  if (cmd.cmd === 'stop') {
    log('arrêt demandé');
    quit(0);
  }
  const id = typeof cmd.id === 'string' ? cmd.id : null;
  const handler = typeof cmd.cmd === 'string' && Object.hasOwn(handlers, cmd.cmd) ? handlers[cmd.cmd] : null;
  try {
    if (!handler) throw new CommandError('unknown_command', `commande inconnue : ${String(cmd.cmd)}`);
    out.line({ type: 'reply', id, ok: true, ...handler(store, cmd) });
  } catch (err) {
    if (!(err instanceof CommandError)) log(`erreur : ${err && err.stack ? err.stack : err}`);
    const code = err instanceof CommandError ? err.code : 'failed';
    const detail = err instanceof CommandError ? err.detail : String(err && err.message);
    out.line({ type: 'reply', id, ok: false, code, detail });
  }
}

// The channel comes online; in the clip scenario it gives one clip.
async function goLive(store, channelId) {
  const ch = store.channel(channelId);
  if (!ch || store.suspended) return;
  if (scenario !== 'clip') {
    ch.state = 'offline';
    saved(store);
    out.line({ type: 'state', channelId, state: 'offline' });
    return;
  }
  ch.state = 'watching';
  saved(store);
  const title = `Live de ${ch.channel}`;
  out.line({ type: 'state', channelId, state: 'watching', title });
  out.line({ type: 'stats', channelId, messages: 120, kept: 12 });
  await makeClip(store, ch, title);
}

async function makeClip(store, ch, streamTitle) {
  const triggeredAt = new Date().toISOString();
  const clip = { id: newId('lc'), channelId: ch.id, status: 'fetching', triggeredAt, ratio: 0, source: 'chat', mood: 'hype', score: 0.82 };
  store.clips.push(clip);
  saved(store);
  out.line({ type: 'clip', clip });
  out.line({ type: 'passage', channelId: ch.id, durationSec: 3, sinceTriggerMs: 40 });

  const started = Date.now();
  const projectId = `live-${Date.now()}-${crypto.randomBytes(2).toString('hex')}`;
  const index = 1;
  const projDir = path.join(dataDir, 'projects', projectId);
  const clipsDir = path.join(projDir, 'clips');
  const mediaDir = path.join(projDir, 'media');
  fs.mkdirSync(clipsDir, { recursive: true });
  fs.mkdirSync(mediaDir, { recursive: true });
  // The recorded passage is the project's source, as a job's video is: the editor cuts from it.
  const passage = path.join(projDir, 'passage.mp4');
  const output = path.join(clipsDir, `clip-${twoDigits(index)}.mp4`);
  const thumbnail = path.join(clipsDir, `clip-${twoDigits(index)}.jpg`);
  Object.assign(clip, { status: 'rendering', ratio: 0.5, projectId, clipIndex: index });
  out.line({ type: 'clip', clip });

  const tools = findTools(env);
  try {
    await run(tools.ffmpeg, [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=duration=3:size=640x360:rate=25',
      '-f', 'lavfi', '-i', 'sine=frequency=660:duration=3', '-shortest',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
      '-c:a', 'aac', '-b:a', '64k', '-movflags', '+faststart', passage,
    ]);
    await run(tools.ffmpeg, [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=duration=3:size=540x960:rate=25',
      '-f', 'lavfi', '-i', 'sine=frequency=660:duration=3', '-shortest',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
      '-c:a', 'aac', '-b:a', '64k', '-movflags', '+faststart', output,
    ]);
    await run(tools.ffmpeg, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-ss', '1', '-i', output, '-frames:v', '1', '-q:v', '5', thumbnail]);
  } catch (err) {
    Object.assign(clip, { status: 'failed', stage: 'render', code: 'render_failed' });
    saved(store);
    out.line({ type: 'clip', clip });
    out.line({ type: 'failed', channelId: ch.id, stage: 'render', code: 'render_failed', detail: String(err.message), platform: ch.platform, clipId: clip.id });
    return;
  }

  const title = `${streamTitle} : le moment fort`;
  const caption = 'Le passage que le chat a adoré';
  const hashtags = ['#live', `#${ch.platform}`];
  writeJsonAtomic(path.join(projDir, 'job.json'), { id: projectId, source: passage, url: ch.url, siteProject: ch.siteProjectId, live: { channelId: ch.id, clipId: clip.id } });
  writeJsonAtomic(path.join(mediaDir, `clip-${twoDigits(index)}.json`), {
    index, output, thumbnail, startSec: 0, endSec: 3, captions: [], segments: [], layers: [], draftVersion: 0,
  });
  new Library(dataDir).update(projectId, () => ({
    id: projectId,
    title,
    source: 'live',
    siteProject: ch.siteProjectId,
    createdAt: triggeredAt,
    status: 'done',
    clips: [{ index, status: 'done', output, thumbnail, title, caption, hashtags, startSec: 0, endSec: 3 }],
  }));

  ch.clipsLastHour = (Number(ch.clipsLastHour) || 0) + 1;
  Object.assign(clip, { status: 'done', ratio: 1, title, thumbnail });
  saved(store);
  out.line({ type: 'clip', clip });
  out.line({
    type: 'clip-ready', channelId: ch.id, projectId, clipIndex: index, clipId: clip.id, title, caption, hashtags, thumbnail,
    accountIds: ch.accountIds, renderMs: Date.now() - started, sinceTriggerMs: Date.now() - Date.parse(triggeredAt), mode: ch.mode,
    channelRemoved: false,
  });
}

function readCommands(store) {
  let pending = Buffer.alloc(0);
  process.stdin.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let nl;
    while ((nl = pending.indexOf(10)) >= 0) {
      const line = pending.subarray(0, nl).toString('utf8').replace(/\r$/, '');
      pending = pending.subarray(nl + 1);
      if (line.trim()) answer(store, line);
    }
  });
  process.stdin.on('end', () => {
    log('entrée fermée');
    quit(0);
  });
}

function main() {
  if (!dataDir) {
    log('DESKTOP_DATA_DIR absent');
    quit(2);
  }
  log(`démarrage (pid ${process.pid}, scénario ${scenarioText})`);
  if (env.LIVE_STANDIN_LEAK === '1') {
    const token = env.ZENTORIA_SESSION_TOKEN || '';
    log(`session ${token} · authorization: Bearer ${token}`);
  }
  if (scenario === 'exit') {
    const code = scenarioArg === undefined ? 3 : Number(scenarioArg);
    log(`sortie immédiate (${code})`);
    process.exit(code);
  }
  if (scenario === 'never-ready') {
    out.line({ type: 'notice', code: 'warming_up' });
    log('pas encore prêt');
    setInterval(() => {}, 1 << 30);
    return;
  }

  if (env.LIVE_STANDIN_HELPER !== '0') helper = spawn('sleep', ['1000'], { stdio: 'ignore' });
  const store = new Store(dataDir);
  out.line({
    type: 'ready', channels: store.shown(), suspended: store.suspended, pid: process.pid, helperPid: helper ? helper.pid : null,
    platforms: PLATFORMS,
  });
  if (scenario === 'ready-exit') quit(0);
  if (scenario === 'deaf') {
    setInterval(() => {}, 1 << 30);
    return;
  }
  if (scenario === 'script') {
    try {
      out.bytes(fs.readFileSync(env.LIVE_STANDIN_SCRIPT));
    } catch (err) {
      log(`script illisible : ${err.message}`);
    }
  }
  if (scenario === 'env') {
    const names = Object.keys(env);
    out.line({ type: 'env', names, env: { ...env } });
  }
  readCommands(store);
}

process.on('SIGTERM', () => quit(143));
main();
