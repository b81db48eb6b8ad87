// The stand-in pipeline run as a real child, on a real (tiny) video.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PIPELINE = path.resolve(HERE, '../../dev/runtime/pipeline/pipeline.mjs');

let root;
let SOURCE;
let tmpCount = 0;

before(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'pipeline-test-'));
  SOURCE = path.join(root, 'source.mp4');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=duration=8:size=320x240:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=8', '-shortest',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', SOURCE,
  ]);
});

after(() => {
  fs.rmSync(root, { recursive: true, force: true });
});

function dataDir(scenario) {
  const dir = path.join(root, `data-${++tmpCount}`);
  fs.mkdirSync(dir);
  if (scenario) fs.writeFileSync(path.join(dir, 'standin-scenario.json'), JSON.stringify(scenario));
  return dir;
}

function parseLines(buf) {
  return buf.toString('utf8').split('\n').map((l) => l.replace(/\r$/, '').trim()).filter(Boolean).map((l) => {
    try {
      return JSON.parse(l);
    } catch {
      return { raw: l };
    }
  });
}

// Starts the stand-in the way the core does: stdin from /dev/null, two pipes, its
// own process group. `onLine` sees each parsed stdout object as it arrives.
function start(args, { dir, env = {}, onLine } = {}) {
  const child = spawn(process.execPath, [PIPELINE, ...args], {
    env: { ...process.env, DESKTOP_DATA_DIR: dir, ZENTORIA_SESSION_TOKEN: 'jeton', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const chunks = [];
  const errChunks = [];
  let pending = '';
  child.stdout.on('data', (b) => {
    chunks.push(b);
    if (!onLine) return;
    pending += b.toString('latin1');
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const text = Buffer.from(pending.slice(0, nl), 'latin1').toString('utf8').trim();
      pending = pending.slice(nl + 1);
      try {
        onLine(JSON.parse(text), child);
      } catch {
        // not a JSON line
      }
    }
  });
  child.stderr.on('data', (b) => errChunks.push(b));
  const done = new Promise((resolve) => {
    let code;
    let signal;
    let closed = 0;
    const finish = () => {
      if (++closed < 2) return;
      const stdout = Buffer.concat(chunks);
      resolve({ code, signal, stdout, stderr: Buffer.concat(errChunks).toString('utf8'), lines: parseLines(stdout) });
    };
    child.on('exit', (c, s) => {
      code = c;
      signal = s;
      finish();
    });
    child.stdout.on('end', finish);
  });
  return { child, done };
}

const run = (args, opts) => start(args, opts).done;

const jobArgs = (project, ...more) => ['--source', SOURCE, '--project', project, ...more];

function library(dir) {
  return JSON.parse(fs.readFileSync(path.join(dir, 'library.json'), 'utf8'));
}

function project(dir, id) {
  return library(dir).projects.find((p) => p.id === id);
}

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', file]);
  const info = JSON.parse(out);
  const v = info.streams.find((s) => s.codec_type === 'video');
  return { width: v.width, height: v.height, duration: Number(info.format.duration) };
}

function types(lines) {
  return lines.map((l) => l.type || 'raw');
}

function assertNoTempFiles(dir) {
  const left = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(d, e.name));
      else if (/\.tmp(\.|$)/.test(e.name)) left.push(e.name);
    }
  };
  walk(dir);
  assert.deepEqual(left, []);
}

function processGroupOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { state: fields[0], pgrp: Number(fields[2]) };
}

describe('stand-in pipeline', { concurrency: true }, () => {
  it('makes reframed clips, thumbnails, project files and the library', async () => {
    const dir = dataDir();
    const r = await run(jobArgs('p-ok', '--clips', '2', '--clip-length', '5', '--prompt', 'le moment « phrase absente »'), { dir });
    assert.equal(r.code, 0, r.stderr);

    const stages = r.lines.filter((l) => l.type === 'stage');
    assert.deepEqual(stages.map((s) => `${s.step}${s.clipIndex || ''}`),
      ['prepare', 'transcribe', 'select', 'frame1', 'render1', 'frame2', 'render2']);
    const ratios = stages.map((s) => s.ratio);
    assert.deepEqual(ratios, [...ratios].sort((a, b) => a - b));
    assert.ok(ratios.every((x) => x >= 0 && x <= 1));

    const done = r.lines[r.lines.length - 1];
    assert.equal(done.type, 'done');
    assert.equal(done.status, 'done');
    assert.equal(done.code, 0);
    assert.equal(done.clipsRequested, 2);
    assert.equal(typeof done.stats, 'object');
    assert.equal(done.stats.clipsMade, 2);
    assert.deepEqual(done.clips.map((c) => c.index), [1, 2]);
    assert.deepEqual(r.lines.filter((l) => l.type === 'notice'), [{ type: 'notice', code: 'quote_not_found', query: 'phrase absente' }]);

    const projDir = path.join(dir, 'projects', 'p-ok');
    const job = JSON.parse(fs.readFileSync(path.join(projDir, 'job.json'), 'utf8'));
    assert.equal(job.source, SOURCE);
    assert.ok(fs.statSync(path.join(projDir, 'media', 'transcript.json')).size >= 61);

    const p = project(dir, 'p-ok');
    assert.equal(p.status, 'done');
    assert.equal(p.source, SOURCE);
    assert.equal(p.prompt, 'le moment « phrase absente »');
    assert.equal(p.clipsRequested, 2);
    assert.equal(p.canMore, true);
    assert.ok(p.createdAt <= p.updatedAt);
    assert.deepEqual(p.clips.map((c) => [c.index, c.status]), [[1, 'done'], [2, 'done']]);
    for (const c of p.clips) {
      assert.ok(c.output.startsWith(projDir + path.sep));
      const info = probe(c.output);
      assert.deepEqual([info.width, info.height], [540, 960]);
      assert.ok(Math.abs(info.duration - (c.endSec - c.startSec)) < 0.3, `${info.duration} vs ${c.endSec - c.startSec}`);
      assert.deepEqual([...fs.readFileSync(c.thumbnail).subarray(0, 2)], [0xff, 0xd8]);
      assert.ok(fs.existsSync(path.join(projDir, 'media', `clip-0${c.index}.json`)));
    }
    assert.ok(p.clips[0].endSec <= p.clips[1].startSec, 'clips do not overlap');
    assertNoTempFiles(dir);
  });

  it('keeps the other projects and unknown members of library.json', async () => {
    const dir = dataDir();
    fs.writeFileSync(path.join(dir, 'library.json'), JSON.stringify({
      schemaVersion: 1,
      extra: { a: 1 },
      projects: [{ id: 'other', status: 'done', custom: 'x', clips: [] }, 7],
    }));
    const r = await run(jobArgs('p-keep', '--clips', '1', '--clip-length', '5'), { dir });
    assert.equal(r.code, 0, r.stderr);
    const lib = library(dir);
    assert.deepEqual(lib.extra, { a: 1 });
    assert.deepEqual(lib.projects.slice(0, 2), [{ id: 'other', status: 'done', custom: 'x', clips: [] }, 7]);
    assert.equal(lib.projects[2].id, 'p-keep');
  });

  it('honours the range, passage and cleanup flags', async (t) => {
    const cases = [
      { name: 'range', args: ['--clips', '1', '--clip-length', '30', '--from', '2', '--to', '6'], clips: [[2, 6]], requested: 1, canMore: true },
      { name: 'passage', args: ['--clips', '3', '--clip-length', '5', '--passage', '--from', '1.00', '--to', '3.50'], clips: [[1, 3.5]], requested: 1, canMore: true },
      { name: 'cleanup', args: ['--clips', '1', '--clip-length', '30', '--cleanup'], clips: [[0, 8]], requested: 1, canMore: false },
      { name: 'key', args: ['--clips', '2', '--clip-length', 'short', '--to', '4'], clips: [[0, 2], [2, 4]], requested: 2, canMore: true },
      {
        name: 'fewer', args: ['--clips', '5', '--clip-length', '5', '--to', '3'], clips: [[0, 1], [1, 2], [2, 3]], requested: 5, canMore: true,
        notice: { type: 'notice', code: 'fewer_clips', made: 3, asked: 5 },
      },
    ];
    await Promise.all(cases.map((c) => t.test(c.name, async () => {
      const dir = dataDir();
      const r = await run(jobArgs(`p-${c.name}`, ...c.args), { dir });
      assert.equal(r.code, 0, r.stderr);
      const p = project(dir, `p-${c.name}`);
      assert.deepEqual(p.clips.map((x) => [x.startSec, x.endSec]), c.clips);
      assert.equal(p.clipsRequested, c.requested);
      assert.equal(p.canMore, c.canMore);
      assert.equal(p.status, 'done');
      if (c.notice) assert.deepEqual(r.lines.filter((l) => l.type === 'notice'), [c.notice]);
    })));
  });

  it('plays the failure scenarios', async (t) => {
    const cases = [
      {
        name: 'partial',
        scenario: { mode: 'partial' },
        clips: 3,
        exit: 0,
        last: 'done',
        check(r, p) {
          const failed = r.lines.filter((l) => l.type === 'clip-failed');
          assert.deepEqual(failed.map((l) => [l.clipIndex, l.code]), [[2, 'render_failed']]);
          assert.equal(typeof failed[0].detail, 'string');
          const done = r.lines[r.lines.length - 1];
          assert.equal(done.status, 'partial');
          assert.deepEqual(done.clips.map((c) => c.index), [1, 3]);
          assert.equal(p.status, 'partial');
          assert.deepEqual(p.clips.map((c) => [c.index, c.status, typeof c.output]),
            [[1, 'done', 'string'], [2, 'failed', 'undefined'], [3, 'done', 'string']]);
        },
      },
      {
        name: 'all clips fail',
        scenario: { mode: 'partial', failClips: [1] },
        clips: 1,
        exit: 1,
        last: 'done',
        check(r, p) {
          const done = r.lines[r.lines.length - 1];
          assert.equal(done.status, 'failed');
          assert.deepEqual(done.clips, []);
          assert.equal(done.error, 'render_failed');
          assert.equal(p.status, 'failed');
        },
      },
      {
        name: 'error',
        scenario: { mode: 'error', errorCode: 'transcription_quota', retryAfter: 45 },
        clips: 2,
        exit: 1,
        last: 'error',
        check(r, p) {
          const err = r.lines[r.lines.length - 1];
          assert.equal(err.code, 'transcription_quota');
          assert.equal(err.retryAfter, 45);
          assert.equal(typeof err.message, 'string');
          assert.deepEqual(types(r.lines), ['stage', 'stage', 'error']);
          assert.equal(p.status, 'failed');
        },
      },
      {
        name: 'crash',
        scenario: { mode: 'crash', at: 'render', atClip: 2, exitCode: 3 },
        clips: 2,
        exit: 3,
        last: 'stage',
        check(r, p) {
          assert.ok(!r.lines.some((l) => l.type === 'done' || l.type === 'error'));
          assert.equal(p.status, 'rendering');
          assert.deepEqual(p.clips.map((c) => c.status), ['done', 'rendering']);
        },
      },
      {
        name: 'exit130',
        scenario: { mode: 'exit130', at: 'select' },
        clips: 2,
        exit: 130,
        last: 'stage',
        check(r, p) {
          assert.ok(!r.lines.some((l) => l.type === 'done'));
          assert.equal(p.status, 'queued');
          assert.deepEqual(p.clips.map((c) => c.status), ['queued', 'queued']);
        },
      },
    ];
    await Promise.all(cases.map((c) => t.test(c.name, async () => {
      const dir = dataDir(c.scenario);
      const r = await run(jobArgs('p-f', '--clips', String(c.clips), '--clip-length', '5'), { dir });
      assert.equal(r.code, c.exit, r.stderr);
      assert.equal(r.lines[r.lines.length - 1].type, c.last);
      c.check(r, project(dir, 'p-f'));
    })));
  });

  it('refuses what it cannot run with an error line and no project', async (t) => {
    const cases = [
      { name: 'missing source', args: ['--source', path.join(os.tmpdir(), 'nope-none.mp4'), '--project', 'p1'], code: 'source_missing' },
      { name: 'folder source', args: ['--source', os.tmpdir(), '--project', 'p1'], code: 'source_unreadable' },
      { name: 'not a video', args: ['--source', PIPELINE, '--project', 'p1'], code: 'source_unreadable' },
      { name: 'no session', args: jobArgs('p1'), env: { ZENTORIA_SESSION_TOKEN: '  ' }, code: 'session_required' },
      { name: 'project id with a slash', args: jobArgs('../evil'), code: 'project_invalid' },
      { name: 'unknown flag', args: [...jobArgs('p1'), '--frobnicate'], code: 'invalid_arguments' },
      { name: 'flag without value', args: [...jobArgs('p1'), '--clips'], code: 'invalid_arguments' },
      { name: 'clip count out of range', args: [...jobArgs('p1'), '--clips', '21'], code: 'invalid_arguments' },
      { name: 'range beyond the source', args: [...jobArgs('p1'), '--from', '20'], code: 'no_clip_found', project: 'failed' },
    ];
    await Promise.all(cases.map((c) => t.test(c.name, async () => {
      const dir = dataDir();
      const r = await run(c.args, { dir, env: c.env });
      assert.notEqual(r.code, 0);
      const last = r.lines[r.lines.length - 1];
      assert.equal(last.type, 'error');
      assert.equal(last.code, c.code);
      assert.equal(typeof last.message, 'string');
      if (c.project) assert.equal(project(dir, 'p1').status, c.project);
      else assert.equal(fs.existsSync(path.join(dir, 'library.json')), false);
      assert.equal(fs.existsSync(path.join(root, 'evil')), false);
    })));
  });

  it('resumes an unfinished project from its own settings', async () => {
    const dir = dataDir({ mode: 'crash', at: 'render', atClip: 2, once: true });
    const first = await run(jobArgs('p-res', '--clips', '2', '--clip-length', '5'), { dir });
    assert.equal(first.code, 1);
    const clip1 = project(dir, 'p-res').clips[0];
    const before = fs.statSync(clip1.output);

    // « Relancer » sends the project and source only: the count and length are the defaults.
    const r = await run(jobArgs('p-res', '--clips', '1', '--clip-length', '30', '--resume'), { dir });
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(r.lines.filter((l) => l.type === 'stage' && l.clipIndex).map((l) => l.clipIndex), [2, 2]);
    const done = r.lines[r.lines.length - 1];
    assert.equal(done.status, 'done');
    assert.equal(done.clipsRequested, 2);
    assert.deepEqual(done.clips.map((c) => c.index), [1, 2]);
    assert.equal(done.stats.run, 'resume');
    const p = project(dir, 'p-res');
    assert.equal(p.status, 'done');
    assert.deepEqual(p.clips.map((c) => [c.index, c.status, c.startSec, c.endSec]), [[1, 'done', 0, 4], [2, 'done', 4, 8]]);
    assert.equal(fs.statSync(clip1.output).mtimeMs, before.mtimeMs, 'a finished clip is not rendered again');
    const job = JSON.parse(fs.readFileSync(path.join(dir, 'projects', 'p-res', 'job.json'), 'utf8'));
    assert.deepEqual(job.runs.map((x) => x.run), ['new', 'resume']);

    const nothingLeft = await run(jobArgs('p-res', '--resume'), { dir });
    assert.equal(nothingLeft.code, 0, nothingLeft.stderr);
    assert.ok(!nothingLeft.lines.some((l) => l.clipIndex));
    assert.deepEqual(nothingLeft.lines[nothingLeft.lines.length - 1].clips.map((c) => c.index), [1, 2]);
    assert.equal(project(dir, 'p-res').status, 'done');
  });

  it('adds clips in the unused part with --more, then runs out', async () => {
    const dir = dataDir();
    assert.equal((await run(jobArgs('p-more', '--clips', '1', '--clip-length', '30', '--to', '4'), { dir })).code, 0);
    const r = await run(jobArgs('p-more', '--clips', '1', '--clip-length', '30', '--more', '2'), { dir });
    assert.equal(r.code, 0, r.stderr);
    const done = r.lines[r.lines.length - 1];
    assert.equal(done.status, 'done');
    assert.equal(done.clipsRequested, 2);
    assert.deepEqual(done.clips.map((c) => [c.index, c.startSec, c.endSec]), [[2, 4, 6], [3, 6, 8]]);
    const p = project(dir, 'p-more');
    assert.equal(p.clipsRequested, 3);
    assert.equal(p.status, 'done');
    assert.deepEqual(p.clips.map((c) => c.index), [1, 2, 3]);

    const again = await run(jobArgs('p-more', '--more', '2'), { dir });
    assert.equal(again.code, 1);
    assert.equal(again.lines[again.lines.length - 1].code, 'no_free_passage');
    assert.equal(project(dir, 'p-more').status, 'failed');

    const unknown = await run(jobArgs('p-unknown', '--more', '2'), { dir });
    assert.equal(unknown.lines[unknown.lines.length - 1].code, 'not_analysed');
    assert.equal(project(dir, 'p-unknown'), undefined);
  });

  it('re-renders one clip from the edit file and leaves it untouched when that fails', async () => {
    const dir = dataDir();
    assert.equal((await run(jobArgs('p-edit', '--clips', '2', '--clip-length', '5'), { dir })).code, 0);
    const libPath = path.join(dir, 'library.json');
    const lib = library(dir);
    lib.projects[0].clips[0].kept = true;
    fs.writeFileSync(libPath, JSON.stringify(lib));
    const media = path.join(dir, 'projects', 'p-edit', 'media');
    const editFile = path.join(media, 'edit-01.json');
    const draft = { version: 3, segments: [{ start: 1, end: 3 }] };
    fs.writeFileSync(editFile, JSON.stringify({ endSec: 3, startSec: 1, title: 'Nouveau titre', layers: [], sfx: [], subtitles: null, draft }));

    const r = await run(jobArgs('p-edit', '--clips', '1', '--clip-length', '30', '--edit', '1', '--edit-file', editFile), { dir });
    assert.equal(r.code, 0, r.stderr);
    const done = r.lines[r.lines.length - 1];
    assert.equal(done.type, 'done');
    assert.deepEqual(done.clips.map((c) => [c.index, c.startSec, c.endSec]), [[1, 1, 3]]);
    const clip = project(dir, 'p-edit').clips[0];
    assert.deepEqual([clip.status, clip.kept, clip.title, clip.startSec, clip.endSec], ['done', true, 'Nouveau titre', 1, 3]);
    assert.ok(Math.abs(probe(clip.output).duration - 2) < 0.3);
    const record = JSON.parse(fs.readFileSync(path.join(media, 'clip-01.json'), 'utf8'));
    // The host compares the draft's version with the record's to know the file is current.
    assert.deepEqual([record.draft, record.draftVersion], [draft, 3]);
    assert.ok(record.captions.length > 0);
    assert.ok(record.captions.every((c) => c.start >= 0 && c.end <= 2.01 && typeof c.text === 'string'));
    const preview = JSON.parse(fs.readFileSync(path.join(media, 'clip-01.preview.json'), 'utf8'));
    assert.equal(path.dirname(preview.source), media);
    assert.equal(preview.version, 3);
    assert.deepEqual(preview.plan.clip, { start: 1, end: 3 });
    assert.ok(preview.plan.proxy.width > 0 && preview.plan.proxy.height > 0);
    assert.ok(preview.liveBase && preview.liveBase.ctx.media.startSec === 1);
    assert.equal(project(dir, 'p-edit').status, 'done');

    const libBefore = fs.readFileSync(libPath);
    const videoBefore = fs.readFileSync(clip.output);
    fs.writeFileSync(path.join(dir, 'standin-scenario.json'), JSON.stringify({ mode: 'partial', failClips: [1] }));
    const failed = await run(jobArgs('p-edit', '--edit', '1', '--edit-file', editFile), { dir });
    assert.equal(failed.code, 1);
    assert.equal(failed.lines[failed.lines.length - 1].code, 'edit_failed');
    assert.deepEqual(fs.readFileSync(libPath), libBefore);
    assert.deepEqual(fs.readFileSync(clip.output), videoBefore);

    fs.rmSync(path.join(dir, 'standin-scenario.json'));
    const missing = await run(jobArgs('p-edit', '--edit', '9', '--edit-file', editFile), { dir });
    assert.equal(missing.lines[missing.lines.length - 1].code, 'edit_unavailable');
    fs.writeFileSync(editFile, '[1]');
    const bad = await run(jobArgs('p-edit', '--edit', '1', '--edit-file', editFile), { dir });
    assert.equal(bad.lines[bad.lines.length - 1].code, 'edit_invalid');
    assert.deepEqual(fs.readFileSync(libPath), libBefore);
  });

  it('finds a quote in the transcript and writes a preview-only description', async () => {
    const dir = dataDir();
    assert.equal((await run(jobArgs('p-q', '--clips', '1', '--clip-length', '5'), { dir })).code, 0);
    const media = path.join(dir, 'projects', 'p-q', 'media');
    const transcript = JSON.parse(fs.readFileSync(path.join(media, 'transcript.json'), 'utf8'));
    const said = transcript.segments[1].words.slice(1, 4);
    const query = ` ${said.map((w) => w.word.toUpperCase()).join('  ')} `;

    const r = await run(['--project', 'p-q', '--find-quote', query], { dir });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.lines.length, 1);
    assert.equal(r.lines[0].found, true);
    assert.deepEqual(r.lines[0].matches[0], { startSec: said[0].startSec, endSec: said[2].endSec, text: said.map((w) => w.word).join(' ') });

    const none = await run(['--project', 'p-none', '--find-quote', 'bonjour'], { dir });
    assert.equal(none.lines[0].code, 'not_analysed');

    const editFile = path.join(media, 'preview-01.json');
    fs.writeFileSync(editFile, '{}');
    const pv = await run(['--project', 'p-q', '--edit', '1', '--preview-only', '--edit-file', editFile], { dir });
    assert.equal(pv.code, 0, pv.stderr);
    assert.deepEqual(pv.lines, []);
    const preview = JSON.parse(fs.readFileSync(path.join(media, 'clip-01.preview.json'), 'utf8'));
    assert.equal(preview.version, 0);
    assert.match(preview.source, /proxy-01-/);
    const noClip = await run(['--project', 'p-q', '--edit', '5', '--preview-only', '--edit-file', editFile], { dir });
    assert.equal(noClip.code, 1);
  });

  it('mixes noise into an otherwise good run', async () => {
    const dir = dataDir({ mode: 'noise' });
    const r = await run(jobArgs('p-noise', '--clips', '1', '--clip-length', '5'), { dir });
    assert.equal(r.code, 0, r.stderr);
    const text = r.stdout.toString('utf8');
    assert.match(text, /\n\n/);
    assert.match(text, /\n {3}\t \n/);
    assert.match(text, /\r\n/);
    assert.ok(r.lines.some((l) => l.raw === 'stand-in : ligne de texte libre'));
    assert.ok(r.lines.some((l) => Array.isArray(l)));
    assert.ok(r.lines.some((l) => l.raw && l.raw.length === 2500));
    const errLines = r.stderr.split('\n');
    assert.ok(errLines.filter((l) => /diagnostic \d{3}$/.test(l)).length >= 100);
    assert.ok(errLines.some((l) => [...l].length === 2500 && l.startsWith('é')));
    assert.equal(r.lines[r.lines.length - 1].type, 'done');
  });

  it('writes an invalid UTF-8 line and a line over 16 MiB and still finishes', async (t) => {
    const cases = [
      {
        mode: 'invalid-utf8',
        check(stdout) {
          assert.throws(() => new TextDecoder('utf-8', { fatal: true }).decode(stdout));
        },
      },
      {
        mode: 'long-line',
        check(stdout) {
          const lines = stdout.toString('utf8').split('\n');
          const long = lines.find((l) => l.length > 16 * 1024 * 1024);
          assert.ok(long, 'a line over 16 MiB');
          assert.equal(JSON.parse(long).type, 'log');
        },
      },
    ];
    await Promise.all(cases.map((c) => t.test(c.mode, async () => {
      const dir = dataDir({ mode: c.mode });
      const r = await run(jobArgs('p-x', '--clips', '1', '--clip-length', '5'), { dir });
      assert.equal(r.code, 0, r.stderr);
      c.check(r.stdout);
      assert.equal(r.lines[r.lines.length - 1].type, 'done');
    })));
  });

  it('records its argv and environment byte for byte', async () => {
    const dir = dataDir({ record: true });
    const odd = '--prompt avec « guillemets »  et\tblancs ';
    const args = ['--project', 'p-rec', '--find-quote', odd];
    const r = await run(args, { dir, env: { ZENTORIA_AI: '0', WEIRD: 'é=\u00a0x' } });
    assert.equal(r.lines[0].code, 'not_analysed');
    const rec = JSON.parse(fs.readFileSync(path.join(dir, 'standin-record.json'), 'utf8'));
    assert.deepEqual(rec.argv, args);
    assert.deepEqual(rec.argvRaw.map((b) => Buffer.from(b, 'base64').toString('utf8')), args);
    assert.equal(rec.env.DESKTOP_DATA_DIR, dir);
    assert.equal(rec.env.WEIRD, 'é=\u00a0x');
    const envRaw = rec.envRaw.map((b) => Buffer.from(b, 'base64').toString('utf8'));
    assert.ok(envRaw.includes('WEIRD=é=\u00a0x'));
    assert.ok(envRaw.includes('ZENTORIA_AI=0'));
    assert.equal(rec.stdin, '/dev/null');
    assert.equal(rec.pgid, rec.pid, 'started as its own group leader');
  });

  it('exits 130 on SIGTERM mid-run and writes nothing further', async () => {
    const dir = dataDir({ delayMs: { render: 60000 } });
    let sent = false;
    const { done } = start(jobArgs('p-term', '--clips', '2', '--clip-length', '5'), {
      dir,
      onLine(line, child) {
        if (!sent && line.type === 'stage' && line.step === 'frame') {
          sent = true;
          child.kill('SIGTERM');
        }
      },
    });
    const r = await done;
    assert.equal(r.code, 130);
    assert.ok(!r.lines.some((l) => l.type === 'done' || l.type === 'error'));
    const p = project(dir, 'p-term');
    assert.equal(p.status, 'rendering');
    assert.deepEqual(p.clips.map((c) => c.status), ['rendering', 'queued']);
  });

  it('hangs with a grandchild in its process group that only a group kill ends', async () => {
    const dir = dataDir({ mode: 'hang', at: 'transcribe' });
    let grandchild;
    let exited;
    const exitedP = new Promise((resolve) => {
      exited = resolve;
    });
    const { child, done } = start(jobArgs('p-hang', '--clips', '1', '--clip-length', '5'), {
      dir,
      onLine(line, c) {
        if (line.type === 'notice' && line.code === 'hang') {
          grandchild = line.pid;
          c.kill('SIGTERM');
        }
      },
    });
    child.on('exit', (code) => exited(code));
    try {
      assert.equal(await exitedP, 130);
      // The pipeline is gone, its grandchild still holds stdout open.
      const hangFile = JSON.parse(fs.readFileSync(path.join(dir, 'standin-hang.json'), 'utf8'));
      assert.equal(hangFile.grandchild, grandchild);
      assert.equal(processGroupOf(grandchild).pgrp, child.pid);
    } catch (err) {
      // Never leave a sleeper behind to hold the test run open.
      if (grandchild) process.kill(grandchild, 'SIGKILL');
      throw err;
    }
    process.kill(-child.pid, 'SIGKILL');
    const r = await done;
    assert.equal(r.code, 130);
    let state = 'gone';
    try {
      state = processGroupOf(grandchild).state;
    } catch {
      // reaped already
    }
    assert.ok(state === 'gone' || state === 'Z', state);
  });
  it('counts a "no speech" transcript as not transcribed', async () => {
    const dir = dataDir({ noSpeech: true });
    const first = await run(jobArgs('p-mute', '--clips', '1', '--clip-length', '5'), { dir });
    assert.equal(first.code, 0, first.stderr);
    assert.ok(first.lines.some((l) => l.type === 'notice' && l.code === 'no_speech'));
    assert.ok(fs.statSync(path.join(dir, 'projects', 'p-mute', 'media', 'transcript.json')).size >= 61);
    const quote = await run(['--project', 'p-mute', '--find-quote', 'bonjour'], { dir });
    assert.equal(quote.lines[0].code, 'not_analysed');
    const more = await run(jobArgs('p-mute', '--more', '1'), { dir });
    assert.equal(more.lines[more.lines.length - 1].code, 'not_analysed');
  });

  it('never replaces an unreadable library.json', async () => {
    for (const text of ['{"projects": [', '[1, 2]', '']) {
      const dir = dataDir();
      const lib = path.join(dir, 'library.json');
      fs.writeFileSync(lib, text);
      const r = await run(jobArgs('p-unread', '--clips', '1', '--clip-length', '5'), { dir });
      assert.equal(r.code, 1, text);
      assert.equal(r.lines[r.lines.length - 1].code, 'library_unreadable', text);
      assert.equal(fs.readFileSync(lib, 'utf8'), text);
    }
  });

  it('cleans what a killed run left at the next run', async () => {
    const dir = dataDir();
    const clips = path.join(dir, 'projects', 'p-left', 'clips');
    fs.mkdirSync(clips, { recursive: true });
    // A finished child's pid is free: nobody writes that temporary any more.
    const dead = spawn(process.execPath, ['-e', '0']);
    await new Promise((resolve) => dead.on('exit', resolve));
    const leftovers = [path.join(clips, 'clip-01.tmp.mp4'), path.join(clips, 'clip-01.tmp.jpg'),
      path.join(dir, `library.json.${dead.pid}.tmp`)];
    for (const f of leftovers) fs.writeFileSync(f, 'half');
    const r = await run(jobArgs('p-left', '--clips', '1', '--clip-length', '5'), { dir });
    assert.equal(r.code, 0, r.stderr);
    assertNoTempFiles(dir);
  });

  it('asks the service when AI is on, and only then', async () => {
    const gateway = spawn(process.execPath, [path.resolve(HERE, '../../dev/gateway/server.mjs'), '--port', '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    try {
      const base = await new Promise((resolve, reject) => {
        let text = '';
        gateway.stdout.on('data', (b) => {
          text += b.toString('utf8');
          const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(text);
          if (m) resolve(m[1]);
        });
        gateway.on('exit', () => reject(new Error('gateway stand-in ended')));
      });
      const control = async (method, route, body) => {
        const r = await fetch(`${base}/__control/${route}`, {
          method,
          headers: { 'content-type': 'application/json' },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        return (await r.json()).data;
      };
      const cases = [
        { name: 'credits left', ai: '1', pipeline: { wallet: 'ok' }, notice: false, download: false, asked: 1 },
        { name: 'no credits', ai: '1', pipeline: { wallet: 'empty' }, notice: true, download: false, asked: 1 },
        { name: 'link to fetch', ai: '1', pipeline: { download: true }, notice: false, download: true, asked: 1 },
        { name: 'offline', ai: '0', pipeline: { wallet: 'empty' }, notice: false, download: false, asked: 0 },
      ];
      for (const c of cases) {
        await control('POST', 'reset');
        await control('POST', 'state', { pipeline: c.pipeline });
        const dir = dataDir();
        const r = await run(jobArgs('p-ai', '--clips', '1', '--clip-length', '5'),
          { dir, env: { ZENTORIA_AI: c.ai, ZENTORIA_GATEWAY_URL: base } });
        assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
        const notices = r.lines.filter((l) => l.type === 'notice' && l.code === 'wallet_required');
        assert.equal(notices.length, c.notice ? 1 : 0, c.name);
        const steps = r.lines.filter((l) => l.type === 'stage').map((l) => l.step);
        assert.equal(steps.includes('download'), c.download, c.name);
        if (c.download) assert.deepEqual(steps.slice(0, 3), ['prepare', 'download', 'transcribe'], c.name);
        const asked = await control('GET', 'requests?path=/api/desktop/v1/pipeline/run');
        assert.equal(asked.length, c.asked, c.name);
        if (c.asked) assert.equal(asked[0].rawHeaders.find(([n]) => n === 'authorization')[1], 'Bearer jeton');
      }
    } finally {
      gateway.kill();
    }
  });
});
