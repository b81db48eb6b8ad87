// The test scenario (standin-scenario.json) and the record of what we were given
// (standin-record.json). The format is described at the top of pipeline.mjs.
import fs from 'node:fs';
import path from 'node:path';
import { isObject, writeJsonAtomic } from './library.mjs';

export const MODES = new Set(['ok', 'partial', 'error', 'crash', 'exit130', 'hang', 'orphan', 'noise', 'invalid-utf8', 'long-line']);
export const STEPS = ['prepare', 'download', 'transcribe', 'select', 'frame', 'render', 'done'];

const DEFAULT_AT = { error: 'transcribe', crash: 'render', exit130: 'render', hang: 'render', orphan: 'prepare', 'invalid-utf8': 'transcribe', 'long-line': 'transcribe' };
const ORPHAN_HOLDS = new Set(['both', 'stderr']);

export class ScenarioError extends Error {}

export function readScenario(dataDir) {
  const file = path.join(dataDir, 'standin-scenario.json');
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return normalise({});
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ScenarioError('standin-scenario.json : JSON illisible');
  }
  if (!isObject(value)) throw new ScenarioError('standin-scenario.json : objet attendu');
  if (value.once === true) fs.rmSync(file, { force: true });
  return normalise(value);
}

function normalise(s) {
  const mode = s.mode === undefined ? 'ok' : s.mode;
  if (!MODES.has(mode)) throw new ScenarioError(`standin-scenario.json : mode « ${mode} » inconnu`);
  const at = s.at === undefined ? DEFAULT_AT[mode] || 'render' : s.at;
  if (!STEPS.includes(at)) throw new ScenarioError(`standin-scenario.json : étape « ${at} » inconnue`);
  return {
    mode,
    at,
    atClip: Number.isInteger(s.atClip) ? s.atClip : undefined,
    noise: mode === 'noise' || s.noise === true,
    failClips: Array.isArray(s.failClips) ? s.failClips.filter(Number.isInteger) : undefined,
    errorCode: typeof s.errorCode === 'string' ? s.errorCode : 'transcription_quota',
    errorMessage: typeof s.errorMessage === 'string' ? s.errorMessage : 'trop de transcriptions en ce moment',
    retryAfter: s.retryAfter === null ? undefined : typeof s.retryAfter === 'number' ? s.retryAfter : 30,
    errorFields: isObject(s.errorFields) ? s.errorFields : {},
    exitCode: Number.isInteger(s.exitCode) ? s.exitCode : undefined,
    delayMs: s.delayMs,
    noSpeech: s.noSpeech === true,
    notices: Array.isArray(s.notices) ? s.notices : [],
    stderrLines: Number.isInteger(s.stderrLines) ? s.stderrLines : 100,
    longLineBytes: Number.isInteger(s.longLineBytes) ? s.longLineBytes : 17 * 1024 * 1024,
    ignoreTerm: s.ignoreTerm === true,
    orphanHolds: ORPHAN_HOLDS.has(s.orphanHolds) ? s.orphanHolds : 'both',
    orphanDetached: s.orphanDetached === true,
    record: s.record === true,
    previewHang: s.previewHang === true,
    progressLines: Number.isInteger(s.progressLines) && s.progressLines > 0 ? s.progressLines : 0,
  };
}

export function delayFor(scenario, step) {
  const d = scenario.delayMs;
  if (typeof d === 'number') return d;
  if (isObject(d) && typeof d[step] === 'number') return d[step];
  return 0;
}

// Splits a NUL-separated /proc file into base64 entries (bytes kept exactly).
function procEntries(file) {
  let buf;
  try {
    buf = fs.readFileSync(file);
  } catch {
    return [];
  }
  const parts = [];
  let start = 0;
  for (let i = 0; i < buf.length; i++) {
    if (buf[i] === 0) {
      parts.push(buf.subarray(start, i).toString('base64'));
      start = i + 1;
    }
  }
  if (start < buf.length) parts.push(buf.subarray(start).toString('base64'));
  return parts;
}

function link(p) {
  try {
    return fs.readlinkSync(p);
  } catch {
    return null;
  }
}

function processGroup() {
  try {
    const stat = fs.readFileSync('/proc/self/stat', 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[2]);
  } catch {
    return null;
  }
}

export function writeRecord(dataDir) {
  const cmdline = procEntries('/proc/self/cmdline');
  writeJsonAtomic(path.join(dataDir, 'standin-record.json'), {
    argv: process.argv.slice(2),
    // Counted from the end: node options before the script would shift the start.
    argvRaw: cmdline.slice(cmdline.length - (process.argv.length - 2)),
    env: { ...process.env },
    envRaw: procEntries('/proc/self/environ'),
    execPath: process.execPath,
    script: process.argv[1],
    cwd: process.cwd(),
    pid: process.pid,
    ppid: process.ppid,
    pgid: processGroup(),
    stdin: link('/proc/self/fd/0'),
    stdout: link('/proc/self/fd/1'),
    stderr: link('/proc/self/fd/2'),
  });
}
