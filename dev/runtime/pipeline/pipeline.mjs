#!/usr/bin/env node
// Stand-in clip pipeline for development and tests. It plays the shipped one:
// same command line, environment, stdout line protocol, exit codes, project
// folder and library.json, but the "transcript" is made up and the passage
// choice is a plain split of the source. The clips are real (ffmpeg).
//
//   node pipeline.mjs --source F --project ID --clips N --clip-length L [...]
//   node pipeline.mjs --project ID --find-quote TEXT
//   node pipeline.mjs --project ID --edit N --preview-only --edit-file F
//
// Files: media/clip-NN.json (the record: startSec, endSec, captions {text, start,
// end} counted from the clip's start, layers, sfx, subtitles, camera, and after an
// edit draft + draftVersion = the edit's draft and its version), plan-N.json, and
// clip-NN.preview.json written by --preview-only and after each edit render (its
// format, with the proxy video beside it, is described in preview.mjs). An edit
// (--edit N) takes the request's startSec/endSec (at least MIN_CLIP_SEC long,
// inside the source), its captions when the cut is the same, and its layers, sfx,
// subtitles, titles and anchor into the record.
//
// Exit codes: 0 done or partial; 1 failed, error or crash; 2 unusable command
// line, environment or scenario; 130 on SIGTERM or SIGINT (nothing more is
// written, the core settles the library).
//
// Scenario: DESKTOP_DATA_DIR/standin-scenario.json, a JSON object, every member
// optional; a missing file means {"mode": "ok"}. An unreadable one is refused
// (exit 2) so that a test never silently runs the wrong scenario.
//   mode         "ok" | "partial" | "error" | "crash" | "exit130" | "hang" |
//                "orphan" | "noise" | "invalid-utf8" | "long-line"
//     partial      clips of `failClips` (default: even indices) fail with a
//                  "clip-failed" line; "done" follows ("partial", or "failed"
//                  with exit 1 when none was made). In edit mode: error edit_failed.
//     error        at `at` (default "transcribe"): the project is marked
//                  "failed", then {"type":"error", code: errorCode (default
//                  "transcription_quota"), message: errorMessage, retryAfter
//                  (default 30; null leaves it out), ...errorFields}; exit
//                  `exitCode` (default 1)
//     crash        at `at` (default "render"): a stack line on stderr, exit
//                  `exitCode` (default 1), no "done"; the library keeps
//                  "queued"/"rendering"
//     exit130      at `at` (default "render"): exit 130, no "done"
//     hang         at `at` (default "render"): starts a node grandchild in our
//                  process group that inherits stdout, writes
//                  standin-hang.json {"pid", "grandchild"}, prints
//                  {"type":"notice","code":"hang","pid":grandchild} and waits
//                  (1000 s, then exit 1; the grandchild sleeps as long).
//                  SIGTERM still exits 130 and leaves the grandchild running:
//                  only a group kill ends it.
//     orphan       an ok run that, at `at` (default "prepare"), starts a node
//                  grandchild that inherits our stdout and stderr
//                  (`orphanHolds` "stderr": stderr only) and sleeps, writes
//                  standin-orphan.json {"pid", "grandchild"}, prints
//                  {"type":"notice","code":"orphan","pid":grandchild}, then
//                  goes on, prints "done" and exits 0 leaving the grandchild
//                  holding the pipes. `orphanDetached` true: it runs in a
//                  session of its own, out of reach of a group kill.
//     noise        an ok run that, after the first stage line, prints blank and
//                  blank-only lines, plain text, a JSON array, number and string,
//                  a padded stage line, a 2,500-character text line, an unknown
//                  type, `stderrLines` (default 100) stderr lines and a stderr
//                  line of 2,500 "é"; then every second JSON line ends in CRLF.
//                  `"noise": true` adds the same to any other mode.
//     invalid-utf8 at `at` (default "transcribe") a stdout line with bytes
//                  FF FE C3, then the run goes on (stdout EPIPE is ignored)
//     long-line    at `at` (default "transcribe") one {"type":"log","pad":...}
//                  line of `longLineBytes` (default 17 MiB) written in chunks
//   at           "prepare" | "transcribe" | "select" | "frame" | "render" |
//                "done": the first checkpoint at or after this step fires
//   atClip       with at "frame"/"render": only at this clip index
//   delayMs      number, or {step: ms}: wait before each stage line
//   ignoreTerm   true: SIGTERM is ignored (SIGINT still exits 130)
//   noSpeech     true: an empty transcript (not "transcribed") and a
//                "no_speech" notice
//   notices      extra notice lines after "select": codes or whole objects
//   once         true: the file is deleted when read (the next run is "ok")
//   progressLines  n: after the first stage line, n stage lines in one burst
//                (the "transcribe" step, ratio rising), for measuring events
//   previewHang  true: a preview run never answers, whatever the mode: it
//                starts the hang grandchild in our group, writes
//                standin-hang.json and waits (as hang; SIGTERM is ignored, so
//                only a kill of the group ends it). Other runs follow the mode.
//   record       true: write standin-record.json (format in scenario.mjs:
//                argv, argvRaw and envRaw as base64 of the exact bytes, env,
//                cwd, pid, ppid, pgid, stdin/stdout/stderr link targets)
// In quote and preview runs, error/crash/exit130/hang/orphan fire at once.

import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { ArgError, parseArgs } from './args.mjs';
import { Library, LibraryError, isObject, readJson, twoDigits, writeJsonAtomic } from './library.mjs';
import { CHILDREN, OUT_HEIGHT, OUT_WIDTH, TEMP_FILES, ToolError, findTools, probeSource, renderClip } from './media.mjs';
import { out } from './output.mjs';
import { MIN_CLIP_SEC, baseIntervals, planClips, r3, subtract } from './plan.mjs';
import { STEPS, ScenarioError, delayFor, readScenario, writeRecord } from './scenario.mjs';
import { findQuote, makeTranscript, wordsBetween } from './transcript.mjs';
import { makeProxy, previewDescription, proxyRange, recordCaptions } from './preview.mjs';

const STARTED = Date.now();
const TRANSCRIBED_MIN_BYTES = 61;
const CLEANUP_MAX_SEC = 180;
const HANG_SEC = 1000;
// Modes that act at a checkpoint; all but "orphan" end the run badly.
const CHECKPOINT_MODES = new Set(['error', 'crash', 'exit130', 'hang', 'orphan', 'invalid-utf8', 'long-line']);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class JobError extends Error {
  constructor(code, message, exitCode = 1) {
    super(message);
    this.code = code;
    this.exitCode = exitCode;
  }
}

function errorLine(code, message, extra = {}) {
  out.line({ type: 'error', code, message, ...extra });
}

function quit(code) {
  process.exit(code);
}

function fileSize(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return -1;
  }
}

// What a run killed with SIGKILL left: its clip temporaries, and library temporaries of
// processes that are gone. Only one job runs at a time, so nothing here is still being written.
function removeLeftovers(dataDir, clipsDir) {
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch (err) {
      return err.code === 'EPERM';
    }
  };
  let names = [];
  try {
    names = fs.readdirSync(clipsDir);
  } catch {
    // no clips folder yet
  }
  for (const name of names) if (/\.tmp\.(mp4|jpg)$/.test(name)) fs.rmSync(path.join(clipsDir, name), { force: true });
  try {
    names = fs.readdirSync(dataDir);
  } catch {
    names = [];
  }
  for (const name of names) {
    const m = /^library\.json\.(\d+)\.tmp$/.exec(name);
    if (m && Number(m[1]) !== process.pid && !alive(Number(m[1]))) fs.rmSync(path.join(dataDir, name), { force: true });
  }
}

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Record captions are counted from the clip's start ({text, start, end}).
function clipCaptions(words, startSec) {
  return words.map((w) => ({ text: w.word, start: r3(w.startSec - startSec), end: r3(w.endSec - startSec) }));
}

// An edit's captions (sent only for the same cut) are in source time when they come from
// the editor's words; a draft found again on opening sends the record's own, counted from
// the clip's start. A changed cut takes the transcript's words again.
function editCaptions(edit, prev, startSec, endSec, sameCut, transcript) {
  if (sameCut && Array.isArray(edit.captions)) {
    const list = edit.captions.filter((c) => isObject(c) && typeof c.text === 'string' && Number.isFinite(c.start) && Number.isFinite(c.end));
    const sourceTime = list.length > 0 && list.every((c) => c.start >= startSec - 0.01);
    return list.map((c) => ({
      text: c.text,
      start: r3(sourceTime ? c.start - startSec : c.start),
      end: r3(sourceTime ? c.end - startSec : c.end),
    }));
  }
  if (sameCut && Array.isArray(prev.captions)) return prev.captions;
  return clipCaptions(transcript ? wordsBetween(transcript, startSec, endSec) : [], startSec);
}

class Job {
  constructor(opts, dataDir, scenario) {
    this.opts = opts;
    this.dataDir = dataDir;
    this.scenario = scenario;
    this.run = opts.mode;
    this.id = opts.project !== undefined ? opts.project : `local-${Date.now()}`;
    this.projDir = path.join(dataDir, 'projects', this.id);
    this.mediaDir = path.join(this.projDir, 'media');
    this.clipsDir = path.join(this.projDir, 'clips');
    this.lib = new Library(dataDir);
    this.tools = findTools(process.env);
    this.fired = false;
    this.noiseDone = false;
    // Set once this run owns the project's statuses: a failure marks it "failed".
    this.claimed = false;
  }

  async stage(step, ratio, clipIndex) {
    const wait = delayFor(this.scenario, step);
    if (wait > 0) await sleep(wait);
    const line = { type: 'stage', step, ratio: r3(ratio) };
    if (clipIndex) line.clipIndex = clipIndex;
    out.line(line);
    if (this.scenario.progressLines && !this.progressDone) {
      this.progressDone = true;
      const n = this.scenario.progressLines;
      for (let i = 0; i < n; i++) out.line({ type: 'stage', step: 'transcribe', ratio: r3(i / n) });
    }
    if (this.scenario.noise && !this.noiseDone) {
      this.noiseDone = true;
      printNoise(this.scenario);
    }
  }

  async checkpoint(step, clipIndex) {
    const s = this.scenario;
    if (this.fired || !CHECKPOINT_MODES.has(s.mode)) return;
    const order = STEPS.indexOf(step);
    const at = STEPS.indexOf(s.at);
    if (order < at) return;
    if (step !== 'done' && s.atClip !== undefined && (s.at === 'frame' || s.at === 'render')) {
      if (step !== s.at || clipIndex !== s.atClip) return;
    }
    this.fired = true;
    switch (s.mode) {
      case 'error':
        this.markFailed();
        errorLine(s.errorCode, s.errorMessage, {
          ...(s.retryAfter !== undefined ? { retryAfter: s.retryAfter } : {}),
          ...s.errorFields,
        });
        quit(s.exitCode !== undefined ? s.exitCode : 1);
        break;
      case 'crash':
        out.log(`TypeError: Cannot read properties of undefined (reading 'segments') at ${step}`);
        quit(s.exitCode !== undefined ? s.exitCode : 1);
        break;
      case 'exit130':
        quit(130);
        break;
      case 'hang':
        await this.hang();
        break;
      case 'orphan':
        this.orphan();
        break;
      case 'invalid-utf8':
        out.bytes(Buffer.concat([
          Buffer.from('{"type":"notice","code":"', 'utf8'),
          Buffer.from([0xff, 0xfe, 0xc3]),
          Buffer.from('"}\n', 'utf8'),
        ]));
        break;
      case 'long-line':
        printLongLine(s.longLineBytes);
        break;
    }
  }

  // "For ever" is HANG_SEC, so that a test run that died leaves no sleeper for good.
  hang() {
    const child = spawn(process.execPath, ['-e', `setTimeout(() => {}, ${HANG_SEC * 1000})`], {
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    writeJsonAtomic(path.join(this.dataDir, 'standin-hang.json'), { pid: process.pid, grandchild: child.pid });
    out.line({ type: 'notice', code: 'hang', pid: child.pid });
    setTimeout(() => quit(1), HANG_SEC * 1000);
    return new Promise(() => {});
  }

  // Left behind on purpose: the core must end the job once we have exited.
  orphan() {
    const s = this.scenario;
    const child = spawn(process.execPath, ['-e', `setTimeout(() => {}, ${HANG_SEC * 1000})`], {
      stdio: ['ignore', s.orphanHolds === 'both' ? 'inherit' : 'ignore', 'inherit'],
      detached: s.orphanDetached,
    });
    child.unref();
    writeJsonAtomic(path.join(this.dataDir, 'standin-orphan.json'), { pid: process.pid, grandchild: child.pid });
    out.line({ type: 'notice', code: 'orphan', pid: child.pid });
  }

  markFailed() {
    if (!this.claimed) return;
    this.lib.update(this.id, (p) => {
      if (!p) return null;
      p.status = 'failed';
      for (const c of Array.isArray(p.clips) ? p.clips : []) {
        if (isObject(c) && (c.status === 'queued' || c.status === 'rendering')) c.status = 'failed';
      }
      return p;
    });
  }

  requireSession() {
    const token = process.env.ZENTORIA_SESSION_TOKEN;
    if (!token || !token.trim()) throw new JobError('session_required', 'aucune session : reconnectez-vous');
  }

  async openSource() {
    if (this.opts.source === undefined) throw new JobError('source_missing', 'aucune vidéo source (--source)');
    this.source = path.resolve(this.opts.source);
    let st;
    try {
      st = fs.statSync(this.source);
    } catch {
      throw new JobError('source_missing', `vidéo source introuvable : ${this.opts.source}`);
    }
    if (!st.isFile()) throw new JobError('source_unreadable', `la source n'est pas un fichier : ${this.opts.source}`);
    try {
      this.info = await probeSource(this.tools, this.source);
    } catch (err) {
      if (err instanceof ToolError && err.missing) throw new JobError('install_broken', err.message);
      throw new JobError('source_unreadable', `la vidéo ne se lit pas : ${err.message}`);
    }
    out.log(`source ${this.info.width}x${this.info.height}, ${this.info.durationSec.toFixed(2)} s`);
  }

  jobFile() {
    return path.join(this.projDir, 'job.json');
  }

  settingsFromArgs() {
    const o = this.opts;
    const launch = isObject(o.launch) ? o.launch : {};
    const s = {
      clips: o.cleanup || o.passage ? 1 : o.clips,
      clipLength: o.clipLength,
      clipLengthKey: o.clipLengthKey,
      cleanup: o.cleanup,
      passage: o.passage,
      from: o.cleanup ? undefined : o.from,
      to: o.cleanup ? undefined : o.to,
      sections: Array.isArray(launch.sections) ? launch.sections : undefined,
      subtitles: isObject(launch.subtitles) ? launch.subtitles : undefined,
      prompt: o.prompt,
      language: o.language,
      subtitleLanguage: o.subtitleLanguage,
      style: o.style,
      aiBroll: o.aiBroll,
      batch: o.batch,
      montageFrom: o.montageFrom,
      siteProject: o.siteProject,
    };
    for (const k of Object.keys(s)) if (s[k] === undefined) delete s[k];
    return s;
  }

  // job.json keeps the settings of the first run; resume and more go on with them.
  writeJob(settings) {
    const old = readJson(this.jobFile());
    const prev = isObject(old) && this.run !== 'new' ? old : {};
    const runs = Array.isArray(prev.runs) ? prev.runs : [];
    runs.push({ run: this.run, at: new Date().toISOString(), argv: process.argv.slice(2) });
    writeJsonAtomic(this.jobFile(), {
      ...prev,
      id: this.id,
      source: this.source,
      siteProject: settings.siteProject,
      createdAt: prev.createdAt || new Date().toISOString(),
      settings,
      durationSec: r3(this.info.durationSec),
      width: this.info.width,
      height: this.info.height,
      runs,
    });
  }

  transcriptFile() {
    return path.join(this.mediaDir, 'transcript.json');
  }

  // A "no speech" transcript is over the size threshold but holds nothing to reuse.
  transcribed() {
    if (fileSize(this.transcriptFile()) < TRANSCRIBED_MIN_BYTES) return false;
    const t = readJson(this.transcriptFile());
    return isObject(t) && Array.isArray(t.segments) && t.segments.length > 0;
  }

  // With ZENTORIA_AI "1" the service is asked what this run may do: it may have the source
  // fetched first (a "download" step) or refuse the paid AI work ("wallet_required"). Offline,
  // or when the service does not answer, the run goes on without it.
  async askService() {
    const base = process.env.ZENTORIA_GATEWAY_URL;
    if (process.env.ZENTORIA_AI !== '1' || !base) return;
    let status = 0;
    let body = null;
    try {
      const answer = await fetch(`${base}/api/desktop/v1/pipeline/run`, {
        method: 'POST',
        headers: {
          authorization: `Bearer ${(process.env.ZENTORIA_SESSION_TOKEN || '').trim()}`,
          'x-device-id': process.env.ZENTORIA_DEVICE_ID || '',
          'content-type': 'application/json',
        },
        body: JSON.stringify({ projectId: this.id, run: this.run }),
        signal: AbortSignal.timeout(10000),
      });
      status = answer.status;
      body = await answer.json().catch(() => null);
    } catch {
      out.log('service injoignable : suite sans IA');
      return;
    }
    const code = isObject(body) && isObject(body.error) ? body.error.code : undefined;
    if (code === 'wallet_required') {
      out.line({ type: 'notice', code: 'wallet_required' });
      return;
    }
    if (status < 400 && isObject(body) && isObject(body.data) && body.data.download === true) {
      await this.stage('download', 0.05);
    }
  }

  async runJob() {
    this.requireSession();
    this.lib.check();
    removeLeftovers(this.dataDir, this.clipsDir);
    await this.stage('prepare', 0.02);
    await this.openSource();

    let project = this.run === 'new' ? undefined : this.lib.project(this.id);
    if (this.run === 'resume' && !project) {
      out.log(`projet ${this.id} absent de la bibliothèque : nouvelle création`);
      this.run = 'new';
    }
    const stored = readJson(this.jobFile());
    let settings = this.run !== 'new' && isObject(stored) && isObject(stored.settings) ? stored.settings : this.settingsFromArgs();
    if (this.run === 'more') {
      if (!project || !this.transcribed()) throw new JobError('not_analysed', 'pas de transcription réutilisable pour ce projet');
      if (project.cleanup === true || settings.cleanup) throw new JobError('finished_clip', 'un clip déjà fini ne donne pas d\'autres clips');
      // « + Clips » may bring its own sections (reference pictures).
      const fresh = this.settingsFromArgs();
      settings = { ...settings, sections: fresh.sections };
    }

    fs.mkdirSync(this.mediaDir, { recursive: true });
    fs.mkdirSync(this.clipsDir, { recursive: true });
    this.writeJob(settings);
    const now = new Date().toISOString();
    project = this.lib.update(this.id, (p) => {
      if (this.run === 'new' || !p) {
        const fresh = {
          id: this.id,
          status: 'queued',
          source: this.source,
          title: path.basename(this.source).replace(/\.[A-Za-z0-9]{2,5}$/, ''),
          prompt: settings.prompt,
          clipsRequested: settings.clips,
          clipLength: settings.clipLength,
          cleanup: settings.cleanup === true,
          batch: settings.batch,
          siteProject: settings.siteProject,
          canMore: settings.cleanup !== true,
          durationSec: r3(this.info.durationSec),
          createdAt: now,
          clips: [],
        };
        for (const k of Object.keys(fresh)) if (fresh[k] === undefined) delete fresh[k];
        return fresh;
      }
      p.status = 'queued';
      if (!Array.isArray(p.clips)) p.clips = [];
      return p;
    });
    this.claimed = true;
    await this.checkpoint('prepare');
    await this.askService();

    await this.stage('transcribe', 0.1);
    let transcript = this.run !== 'new' && this.transcribed() ? readJson(this.transcriptFile()) : undefined;
    if (!isObject(transcript)) {
      transcript = makeTranscript(this.info.durationSec, settings.language || 'fr', { speech: !this.scenario.noSpeech });
      writeJsonAtomic(this.transcriptFile(), transcript);
    }
    this.transcript = transcript;
    if (!Array.isArray(transcript.segments) || transcript.segments.length === 0) out.line({ type: 'notice', code: 'no_speech' });
    await this.checkpoint('transcribe');

    await this.stage('select', 0.25);
    const todo = this.plan(project, settings);
    await this.checkpoint('select');

    const results = [];
    for (let k = 0; k < todo.length; k++) {
      results.push(await this.makeClip(todo[k], k, todo.length, settings));
    }
    await this.checkpoint('done');
    this.finish(results);
  }

  // Decides the clips of this run, puts them in the library as "queued" and
  // prints the notices of the choice.
  plan(project, settings) {
    const dur = this.info.durationSec;
    const existing = (Array.isArray(project.clips) ? project.clips : [])
      .filter((c) => isObject(c) && Number.isInteger(c.index) && c.index >= 0);
    const hasRange = (c) => typeof c.startSec === 'number' && typeof c.endSec === 'number' && c.endSec > c.startSec;
    const live = (c) => c.status === 'done' || c.status === 'queued' || c.status === 'rendering';
    let todo = [];
    let wanted = 0;

    if (this.run === 'resume') {
      todo = existing.filter((c) => hasRange(c) && !(c.status === 'done' && typeof c.output === 'string' && isFile(c.output)))
        .map((c) => ({ index: c.index, startSec: c.startSec, endSec: c.endSec }));
      wanted = Math.max(0, (Number.isInteger(project.clipsRequested) ? project.clipsRequested : settings.clips) - existing.filter(hasRange).length);
    } else if (this.run === 'more') {
      wanted = this.opts.more;
    } else {
      wanted = settings.clips;
    }

    if (wanted > 0) {
      let intervals;
      let length = settings.clipLength;
      if (settings.cleanup) {
        if (dur > CLEANUP_MAX_SEC) throw new JobError('cleanup_too_long', `la vidéo dure ${Math.round(dur)} s (3 min au plus)`);
        intervals = [[0, dur]];
        length = dur;
      } else if (settings.passage) {
        intervals = [[settings.from, Math.min(settings.to, dur)]];
        length = Infinity;
      } else {
        intervals = this.run === 'more' ? baseIntervals({ sections: settings.sections }, dur) : baseIntervals(settings, dur);
      }
      const used = existing.filter((c) => hasRange(c) && (this.run !== 'more' || live(c))).map((c) => [c.startSec, c.endSec]);
      let next = existing.reduce((m, c) => Math.max(m, c.index), 0) + 1;
      // Clip numbers stop at 99: the editor addresses clips 1..99.
      const picked = planClips(subtract(intervals, used), Math.min(wanted, Math.max(0, 100 - next)), length);
      for (const p of picked) todo.push({ index: next++, ...p });
      const finished = existing.some((c) => c.status === 'done');
      if (todo.length === 0 && !(this.run === 'resume' && finished)) {
        if (this.run === 'more') throw new JobError('no_free_passage', 'tous les passages de cette vidéo ont déjà donné un clip');
        throw new JobError('no_clip_found', `aucun passage d'au moins ${MIN_CLIP_SEC} s dans la partie demandée`);
      }
      if (picked.length < wanted) out.line({ type: 'notice', code: 'fewer_clips', made: picked.length, asked: wanted });
    }

    const quote = typeof settings.prompt === 'string' ? /[«"“]\s*([^»"”]+?)\s*[»"”]/.exec(settings.prompt) : null;
    if (quote && findQuote(this.transcript, quote[1]).length === 0) {
      out.line({ type: 'notice', code: 'quote_not_found', query: quote[1] });
    }
    for (const n of this.scenario.notices) out.line(isObject(n) ? { type: 'notice', ...n } : { type: 'notice', code: String(n) });

    const titles = new Map(todo.map((t) => [t.index, this.clipTitle(t)]));
    this.lib.update(this.id, (p) => {
      if (!p) return null;
      if (!Array.isArray(p.clips)) p.clips = [];
      for (const t of todo) {
        let clip = p.clips.find((c) => isObject(c) && c.index === t.index);
        if (!clip) {
          clip = { index: t.index, title: titles.get(t.index), startSec: t.startSec, endSec: t.endSec, createdAt: new Date().toISOString() };
          p.clips.push(clip);
        }
        clip.status = 'queued';
      }
      if (this.run === 'more') p.clipsRequested = (Number.isInteger(p.clipsRequested) ? p.clipsRequested : 0) + todo.length;
      return p;
    });
    out.log(`${todo.length} clip(s) à faire : ${todo.map((t) => `${t.index}@${t.startSec}-${t.endSec}`).join(', ')}`);
    return todo;
  }

  clipTitle(t) {
    const words = wordsBetween(this.transcript, t.startSec, t.endSec).slice(0, 5).map((w) => w.word);
    if (words.length === 0) return `Clip ${t.index}`;
    const text = words.join(' ');
    return text[0].toUpperCase() + text.slice(1);
  }

  clipPaths(index) {
    const nn = twoDigits(index);
    return {
      output: path.join(this.clipsDir, `clip-${nn}.mp4`),
      thumbnail: path.join(this.clipsDir, `clip-${nn}.jpg`),
      record: path.join(this.mediaDir, `clip-${nn}.json`),
      plan: path.join(this.mediaDir, `plan-${index}.json`),
      preview: path.join(this.mediaDir, `clip-${nn}.preview.json`),
    };
  }

  failsByScenario(index) {
    if (this.scenario.mode !== 'partial') return false;
    const list = this.scenario.failClips;
    return list ? list.includes(index) : index % 2 === 0;
  }

  async makeClip(t, k, total, settings) {
    const share = 0.7 / total;
    const base = 0.28 + share * k;
    this.lib.updateClip(this.id, t.index, (clip, p) => {
      p.status = 'rendering';
      clip.status = 'rendering';
    });
    await this.stage('frame', base, t.index);
    await this.checkpoint('frame', t.index);
    await this.stage('render', base + share / 2, t.index);
    await this.checkpoint('render', t.index);

    const paths = this.clipPaths(t.index);
    let detail;
    if (this.failsByScenario(t.index)) {
      detail = `rendu du clip ${t.index} refusé par le scénario de test`;
    } else {
      try {
        await renderClip(this.tools, this.source, t.startSec, t.endSec, paths.output, paths.thumbnail);
      } catch (err) {
        detail = err.stderr ? `${err.message} : ${err.stderr.split('\n').slice(-3).join(' | ')}` : err.message;
      }
    }
    if (detail !== undefined) {
      out.log(`clip ${t.index} : ${detail}`);
      this.lib.updateClip(this.id, t.index, (clip) => {
        clip.status = 'failed';
        delete clip.output;
        delete clip.thumbnail;
      });
      out.line({ type: 'clip-failed', clipIndex: t.index, code: 'render_failed', detail });
      return { index: t.index, ok: false };
    }

    const words = wordsBetween(this.transcript, t.startSec, t.endSec);
    const caption = words.map((w) => w.word).join(' ');
    writeJsonAtomic(paths.record, {
      index: t.index,
      source: this.source,
      output: paths.output,
      thumbnail: paths.thumbnail,
      startSec: t.startSec,
      endSec: t.endSec,
      width: OUT_WIDTH,
      height: OUT_HEIGHT,
      captions: clipCaptions(words, t.startSec),
      segments: [],
      layers: [],
      // The editor's own subtitle settings start empty; the job's style and language stay apart.
      subtitles: null,
      style: settings.style || null,
      language: settings.subtitleLanguage || settings.language || null,
      camera: [{ t: 0, c: 0.5, z: 1, y: 0.5 }],
      draftVersion: 0,
    });
    // A plain montage plan: no layout (the frame follows the camera), nothing placed.
    writeJsonAtomic(paths.plan, {
      version: 1,
      inputs: { plan: { layout: null, startSec: t.startSec, endSec: t.endSec } },
      layout: null,
      camera: [{ t: 0, c: 0.5, z: 1, y: 0.5 }],
      keep: null,
      timeline: [],
      montage: {},
    });
    this.lib.updateClip(this.id, t.index, (clip) => {
      Object.assign(clip, {
        status: 'done',
        output: paths.output,
        thumbnail: paths.thumbnail,
        startSec: t.startSec,
        endSec: t.endSec,
        caption,
        hashtags: ['#clip', '#zentoria'],
        emotion: ['joy', 'hype', 'surprise', 'laugh'][t.index % 4],
        emotionAsked: false,
      });
      if (typeof clip.title !== 'string') clip.title = this.clipTitle(t);
    });
    return { index: t.index, ok: true };
  }

  finish(results) {
    const project = this.lib.update(this.id, (p) => {
      if (!p) return null;
      const clips = (Array.isArray(p.clips) ? p.clips : []).filter(isObject);
      const done = clips.filter((c) => c.status === 'done').length;
      p.status = clips.length > 0 && done === clips.length ? 'done' : done > 0 ? 'partial' : 'failed';
      return p;
    }) || {};
    const all = (Array.isArray(project.clips) ? project.clips : []).filter(isObject);
    const made = this.run === 'more' ? results.filter((r) => r.ok).map((r) => r.index) : null;
    const clips = all
      .filter((c) => c.status === 'done' && (made === null || made.includes(c.index)))
      .sort((a, b) => a.index - b.index)
      .map((c) => ({ index: c.index, status: c.status, output: c.output, thumbnail: c.thumbnail, startSec: c.startSec, endSec: c.endSec, title: c.title }));
    const failedNow = results.filter((r) => !r.ok).length;
    const asked = this.run === 'more' ? this.opts.more : project.clipsRequested;
    let status;
    if (this.run === 'more') status = failedNow === 0 ? 'done' : clips.length > 0 ? 'partial' : 'failed';
    else status = project.status;
    const line = {
      type: 'done',
      status,
      code: status === 'failed' ? 1 : 0,
      clips,
      clipsRequested: asked,
      cancelled: false,
      stats: {
        run: this.run,
        clipsRequested: asked,
        clipsMade: results.length - failedNow,
        clipsFailed: failedNow,
        sourceSec: r3(this.info.durationSec),
        elapsedMs: Date.now() - STARTED,
      },
    };
    if (status === 'failed') line.error = 'render_failed';
    out.line(line);
    quit(status === 'failed' ? 1 : 0);
  }

  readEditFile() {
    const edit = readJson(this.opts.editFile);
    if (!isObject(edit)) throw new JobError('edit_invalid', `fichier d'édition illisible : ${this.opts.editFile}`);
    return edit;
  }

  // Re-renders one clip. The library and the clip stay as they were unless the
  // new render succeeded: a cancelled edit must not turn a done clip into a
  // cancelled one.
  async runEdit() {
    const n = this.opts.edit;
    this.requireSession();
    await this.stage('prepare', 0.05);
    const edit = this.readEditFile();
    const project = this.lib.project(this.id);
    const clip = project && Array.isArray(project.clips) ? project.clips.find((c) => isObject(c) && c.index === n) : undefined;
    if (!clip) throw new JobError('edit_unavailable', `clip ${n} introuvable dans le projet ${this.id}`);
    await this.openSource();
    await this.checkpoint('prepare');
    const transcript = readJson(this.transcriptFile());
    this.transcript = isObject(transcript) ? transcript : undefined;

    const dur = this.info.durationSec;
    let startSec = typeof clip.startSec === 'number' ? clip.startSec : 0;
    let endSec = typeof clip.endSec === 'number' ? clip.endSec : Math.min(dur, 30);
    if (typeof edit.startSec === 'number' && typeof edit.endSec === 'number'
      && edit.startSec >= 0 && edit.endSec - edit.startSec >= MIN_CLIP_SEC && edit.endSec <= dur + 0.05) {
      startSec = r3(edit.startSec);
      endSec = r3(Math.min(edit.endSec, dur));
    }

    await this.stage('render', 0.5, n);
    await this.checkpoint('render', n);
    const paths = this.clipPaths(n);
    if (this.failsByScenario(n)) {
      out.line({ type: 'clip-failed', clipIndex: n, code: 'edit_failed', detail: 'rendu refusé par le scénario de test' });
      throw new JobError('edit_failed', `le clip ${n} n'a pas pu être mis à jour`);
    }
    fs.mkdirSync(this.clipsDir, { recursive: true });
    try {
      await renderClip(this.tools, this.source, startSec, endSec, paths.output, paths.thumbnail);
    } catch (err) {
      out.log(`édition du clip ${n} : ${err.message} ${err.stderr || ''}`);
      throw new JobError('edit_failed', `le clip ${n} n'a pas pu être mis à jour`);
    }
    await this.checkpoint('done');

    const record = readJson(paths.record);
    const prev = isObject(record) ? record : { index: n, source: this.source };
    // The host compares the draft's version with the record's draftVersion to know
    // whether the file is up to date; an edit without a draft counts one more.
    const draft = isObject(edit.draft) ? edit.draft : edit;
    const draftVersion = isObject(edit.draft)
      ? (Number.isFinite(edit.draft.version) ? edit.draft.version : 0)
      : (Number.isInteger(prev.draftVersion) ? prev.draftVersion : 0) + 1;
    const sameCut = Math.abs(startSec - prev.startSec) < 0.01 && Math.abs(endSec - prev.endSec) < 0.01;
    const next = {
      ...prev,
      output: paths.output,
      thumbnail: paths.thumbnail,
      startSec,
      endSec,
      captions: editCaptions(edit, prev, startSec, endSec, sameCut, this.transcript),
      draft,
      draftVersion,
    };
    for (const key of ['layers', 'sfx']) if (Array.isArray(edit[key])) next[key] = edit[key];
    if ('subtitles' in edit && (edit.subtitles === null || isObject(edit.subtitles))) next.subtitles = edit.subtitles;
    if (Array.isArray(edit.titles)) next.titles = edit.titles;
    if (isObject(edit.anchor)) next.anchor = edit.anchor;
    writeJsonAtomic(paths.record, next);
    // The clip is made: a preview that cannot be written only leaves the editor to ask again.
    try {
      await this.writePreview(n, next);
    } catch (err) {
      if (!(err instanceof JobError)) throw err;
      fs.rmSync(paths.preview, { force: true });
      out.log(`aperçu du clip ${n} : ${err.message}`);
    }
    const updated = this.lib.updateClip(this.id, n, (c) => {
      c.output = paths.output;
      c.thumbnail = paths.thumbnail;
      c.startSec = startSec;
      c.endSec = endSec;
      if (typeof edit.title === 'string') c.title = edit.title;
      if (typeof edit.caption === 'string') c.caption = edit.caption;
      if (Array.isArray(edit.hashtags) && edit.hashtags.every((h) => typeof h === 'string')) c.hashtags = edit.hashtags;
      c.editedAt = new Date().toISOString();
    });
    const c = updated.clips.find((x) => isObject(x) && x.index === n);
    out.line({
      type: 'done',
      status: 'done',
      code: 0,
      clips: [{ index: n, status: c.status, output: c.output, thumbnail: c.thumbnail, startSec, endSec, title: c.title }],
      clipsRequested: 1,
      cancelled: false,
      stats: { run: 'edit', clipsRequested: 1, clipsMade: 1, clipsFailed: 0, sourceSec: r3(dur), elapsedMs: Date.now() - STARTED },
    });
    quit(0);
  }

  // The preview description of clip n cut at the record's bounds (format in preview.mjs).
  async writePreview(n, record) {
    const job = readJson(this.jobFile());
    const source = isObject(job) && typeof job.source === 'string' ? job.source : this.source;
    if (typeof source !== 'string' || !isFile(source)) throw new JobError('source_missing', `vidéo source introuvable pour l'aperçu du clip ${n}`);
    if (!this.info || this.source !== source) {
      this.source = source;
      try {
        this.info = await probeSource(this.tools, source);
      } catch (err) {
        throw new JobError('source_unreadable', `la vidéo ne se lit pas : ${err.message}`);
      }
    }
    const paths = this.clipPaths(n);
    const range = proxyRange(this.info, record.startSec, record.endSec);
    fs.mkdirSync(this.mediaDir, { recursive: true });
    let proxy;
    try {
      proxy = await makeProxy(this.tools, source, this.info, this.mediaDir, n, range.from, range.to);
    } catch (err) {
      throw new JobError('preview_failed', `proxy du clip ${n} : ${err.message} ${err.stderr || ''}`);
    }
    const captions = recordCaptions(record);
    const words = captions.length > 0
      ? captions.map((c) => ({ text: c.text, start: r3(c.start + record.startSec), end: r3(c.end + record.startSec) }))
      : (this.transcript ? wordsBetween(this.transcript, record.startSec, record.endSec) : [])
        .map((w) => ({ text: w.word, start: w.startSec, end: w.endSec }));
    let title = `Clip ${n}`;
    try {
      const p = this.lib.project(this.id);
      const c = p && Array.isArray(p.clips) ? p.clips.find((x) => isObject(x) && x.index === n) : undefined;
      if (c && typeof c.title === 'string') title = c.title;
    } catch {
      // an unreadable library only costs the title
    }
    writeJsonAtomic(paths.preview, previewDescription({
      projectId: this.id,
      index: n,
      record,
      words,
      info: this.info,
      proxy,
      thumbnail: isFile(paths.thumbnail) ? paths.thumbnail : null,
      version: 'draft' in record && Number.isFinite(record.draftVersion) ? record.draftVersion : 0,
      title,
      style: typeof record.style === 'string' ? record.style : null,
      language: typeof record.language === 'string' ? record.language : 'fr',
    }));
  }

  // Preview-only: the core gives us no output channel, only the exit status counts.
  async runPreview() {
    if (this.scenario.previewHang) await this.hang();
    await this.checkpoint('done');
    const n = this.opts.edit;
    const edit = readJson(this.opts.editFile);
    const record = readJson(this.clipPaths(n).record);
    if (!isObject(edit) || !isObject(record) || !Number.isFinite(record.startSec) || !(record.endSec > record.startSec)) {
      out.log(`aperçu du clip ${n} impossible : fichier d'édition ou clip-${twoDigits(n)}.json illisible`);
      quit(1);
    }
    const transcript = readJson(this.transcriptFile());
    this.transcript = isObject(transcript) ? transcript : undefined;
    await this.writePreview(n, record);
    quit(0);
  }

  async runQuote() {
    await this.checkpoint('done');
    const query = this.opts.findQuote.trim();
    if (this.scenario.noise) {
      out.bytes(Buffer.from('recherche en cours…\n[1,2,3]\n\n', 'utf8'));
    }
    if (!this.transcribed()) {
      errorLine('not_analysed', 'pas de transcription pour ce projet');
      quit(1);
    }
    const matches = findQuote(readJson(this.transcriptFile()), query);
    out.line({ type: 'quote', query, found: matches.length > 0, matches });
    if (this.scenario.noise) out.line({ type: 'quote', query: 'second', found: false, matches: [] });
    quit(0);
  }

  async main() {
    try {
      if (this.run === 'quote') await this.runQuote();
      else if (this.run === 'preview') await this.runPreview();
      else if (this.run === 'edit') await this.runEdit();
      else await this.runJob();
    } catch (caught) {
      const err = caught instanceof LibraryError ? new JobError('library_unreadable', caught.message) : caught;
      if (!(err instanceof JobError)) throw err;
      try {
        this.markFailed();
      } catch (again) {
        if (!(again instanceof LibraryError)) throw again;
      }
      out.log(`${err.code} : ${err.message}`);
      errorLine(err.code, err.message);
      quit(err.exitCode);
    }
  }
}

function printNoise(s) {
  out.bytes(Buffer.from([
    '',
    '   \t ',
    '\r',
    'stand-in : ligne de texte libre',
    '[1,"deux",{"type":"stage","step":"bogus"}]',
    '42',
    '"texte"',
    '   {"type":"stage","step":"prepare","ratio":0.03}  \t',
    'x'.repeat(2500),
    '{"type":"oddity","detail":"type inconnu"}',
    '',
  ].join('\n'), 'utf8'));
  for (let i = 1; i <= s.stderrLines; i++) out.log(`diagnostic ${String(i).padStart(3, '0')}`);
  out.errLine('é'.repeat(2500));
  out.crlf = true;
}

function printLongLine(total) {
  const head = Buffer.from('{"type":"log","pad":"', 'utf8');
  const tail = Buffer.from('"}\n', 'utf8');
  let left = Math.max(0, total - head.length - tail.length);
  out.bytes(head);
  const chunk = Buffer.alloc(1 << 20, 'a');
  while (left > 0) {
    const n = Math.min(left, chunk.length);
    out.bytes(chunk.subarray(0, n));
    left -= n;
  }
  out.bytes(tail);
}

async function main() {
  const dataDir = process.env.DESKTOP_DATA_DIR;
  if (!dataDir) {
    errorLine('install_broken', 'DESKTOP_DATA_DIR absent de l\'environnement');
    quit(2);
  }
  let scenario;
  try {
    scenario = readScenario(dataDir);
  } catch (err) {
    if (!(err instanceof ScenarioError)) throw err;
    errorLine('scenario_invalid', err.message);
    quit(2);
  }
  const stop = (signal) => {
    if (signal === 'SIGTERM' && (scenario.ignoreTerm || (scenario.previewHang && process.argv.includes('--preview-only')))) return;
    for (const child of CHILDREN) child.kill('SIGKILL');
    for (const file of TEMP_FILES) fs.rmSync(file, { force: true });
    process.exit(130);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (scenario.record) writeRecord(dataDir);

  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    if (!(err instanceof ArgError)) throw err;
    out.log(err.message);
    errorLine(err.code, err.message);
    quit(2);
  }
  await new Job(opts, dataDir, scenario).main();
}

main().catch((err) => {
  out.log(err && err.stack ? err.stack : String(err));
  errorLine('unknown', err && err.message ? err.message : String(err));
  process.exit(1);
});
