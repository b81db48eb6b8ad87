// The stand-in pipeline's preview description (--preview-only and after an edit), as the editor reads it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PIPELINE = path.resolve(HERE, '../../dev/runtime/pipeline/pipeline.mjs');

let root;
let SOURCE;
let count = 0;

before(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'pipeline-preview-'));
  SOURCE = path.join(root, 'source.mp4');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=duration=8:size=640x360:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=8', '-shortest',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', SOURCE,
  ]);
});

after(() => fs.rmSync(root, { recursive: true, force: true }));

function run(dir, args) {
  const r = spawnSync(process.execPath, [PIPELINE, ...args], {
    env: { ...process.env, DESKTOP_DATA_DIR: dir, ZENTORIA_SESSION_TOKEN: 'jeton', ZENTORIA_AI: '0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { code: r.status, stdout: r.stdout.toString('utf8'), stderr: r.stderr.toString('utf8') };
}

// A finished one-clip project and the paths of its media folder.
function madeProject(id) {
  const dir = path.join(root, `data-${++count}`);
  fs.mkdirSync(dir);
  const r = run(dir, ['--source', SOURCE, '--project', id, '--clips', '1', '--clip-length', '5']);
  assert.equal(r.code, 0, r.stderr);
  const media = path.join(dir, 'projects', id, 'media');
  const editFile = path.join(media, 'preview-01.json');
  return {
    dir,
    media,
    editFile,
    record: () => JSON.parse(fs.readFileSync(path.join(media, 'clip-01.json'), 'utf8')),
    preview: () => JSON.parse(fs.readFileSync(path.join(media, 'clip-01.preview.json'), 'utf8')),
    previewRun: () => {
      fs.writeFileSync(editFile, '{}');
      return run(dir, ['--project', id, '--edit', '1', '--preview-only', '--edit-file', editFile]);
    },
  };
}

function probe(file) {
  const info = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', file]));
  const v = info.streams.find((s) => s.codec_type === 'video');
  return { width: v.width, height: v.height, duration: Number(info.format.duration), audio: info.streams.some((s) => s.codec_type === 'audio') };
}

const dialogues = (ass) => ass.split('\n').filter((l) => l.startsWith('Dialogue: '));
const assSec = (t) => {
  const [h, m, s] = t.split(':');
  return Number(h) * 3600 + Number(m) * 60 + Number(s);
};

describe('stand-in preview', { concurrency: true }, () => {
  it('writes a proxy, a preview plan and a live base for the clip as it was cut', () => {
    const p = madeProject('p-pv');
    const record = p.record();
    const { startSec, endSec } = record;
    const length = Math.round((endSec - startSec) * 1000) / 1000;
    assert.ok(record.captions.length > 0);
    assert.ok(record.captions.every((c) => c.start >= 0 && c.end <= length + 0.01), 'captions count from the clip start');

    const r = p.previewRun();
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '');
    const preview = p.preview();
    assert.equal(preview.version, 0);
    assert.equal(path.dirname(preview.source), p.media);
    assert.deepEqual(preview.files, [path.join(path.dirname(p.media), 'clips', 'clip-01.jpg')]);
    const proxy = probe(preview.source);
    assert.deepEqual([proxy.width, proxy.height, proxy.audio], [360, 202, true]);
    assert.ok(Math.abs(proxy.duration - 8) < 0.3, `the proxy covers the editor's limits: ${proxy.duration}`);

    const plan = preview.plan;
    assert.deepEqual(
      { version: plan.version, size: plan.size, duration: plan.duration, clip: plan.clip, proxy: plan.proxy },
      { version: 1, size: { width: 1080, height: 1920 }, duration: length, clip: { start: startSec, end: endSec }, proxy: { width: 360, height: 202, offsetSec: 0 } },
    );
    assert.deepEqual(plan.segments, [{ at: 0, end: length, from: startSec, to: endSec, rate: 1, part: 0 }]);
    assert.equal(plan.frame.kind, 'camera');
    assert.deepEqual([plan.frame.aspect, plan.frame.sourceRatio], [[9, 16], 1.778]);
    assert.ok(Array.isArray(plan.frame.path) && plan.frame.path.every((k) => ['t', 'c', 'z', 'y'].every((x) => Number.isFinite(k[x]))));
    assert.deepEqual(plan.fonts, ['Poppins ExtraBold']);
    assert.ok(plan.captionPlace.bottom > 0.5 && plan.captionPlace.bottom < 1);
    for (const key of ['emojis', 'graphics', 'focus', 'hud']) assert.deepEqual(plan[key], [], key);

    // Three words a line, in order, inside the clip.
    const ass = plan.ass.captions;
    assert.match(ass, /^\[Script Info\]\nScriptType: v4\.00\+\nPlayResX: 1080\nPlayResY: 1920\n/);
    assert.match(ass, /\nStyle: Caption,Poppins ExtraBold,/);
    const lines = dialogues(ass);
    assert.equal(lines.length, Math.ceil(record.captions.length / 3));
    const texts = lines.map((l) => l.slice(l.indexOf('}') + 1));
    assert.equal(texts.join(' '), record.captions.map((c) => c.text).join(' '));
    for (const l of lines) {
      const [, start, end] = /^Dialogue: 1,([^,]+),([^,]+),Caption,/.exec(l);
      assert.ok(assSec(start) >= 0 && assSec(start) < assSec(end) && assSec(end) <= length + 0.005, l);
    }

    const live = preview.liveBase;
    assert.deepEqual(live.ctx.media, { startSec, endSec });
    assert.deepEqual(live.cut, { startSec, keep: null, timeline: [], cutSec: length });
    assert.deepEqual([live.clip.id, live.clip.aspect, live.sourceRatio], ['p-pv-1', '9:16', 1.778]);
    assert.equal(live.baseWords.length, record.captions.length);
    assert.deepEqual(live.baseWords[0], {
      text: record.captions[0].text,
      start: Math.round((record.captions[0].start + startSec) * 1000) / 1000,
      end: Math.round((record.captions[0].end + startSec) * 1000) / 1000,
    });
    assert.deepEqual(live.ctx.stored.sourceSize, { width: 640, height: 360 });
    assert.deepEqual([live.ctx.clipComposite, live.ctx.removed, live.ctx.stored.keep], [null, [], null]);
  });

  it('writes the same description again and keeps the proxy it made for that range', () => {
    const p = madeProject('p-again');
    assert.equal(p.previewRun().code, 0);
    const first = fs.readFileSync(path.join(p.media, 'clip-01.preview.json'));
    const proxyStat = fs.statSync(p.preview().source);
    assert.equal(p.previewRun().code, 0);
    assert.deepEqual(fs.readFileSync(path.join(p.media, 'clip-01.preview.json')), first);
    assert.equal(fs.statSync(p.preview().source).mtimeMs, proxyStat.mtimeMs);
  });

  it('takes its version from the draft the clip file was made from', () => {
    const cases = [
      { name: 'an edited clip', change: { draft: { version: 5 }, draftVersion: 5 }, version: 5 },
      { name: 'a version without a draft', change: { draftVersion: 2 }, version: 0 },
      { name: 'a draft without a version', change: { draft: {}, draftVersion: 'x' }, version: 0 },
    ];
    const p = madeProject('p-version');
    const base = p.record();
    for (const c of cases) {
      fs.writeFileSync(path.join(p.media, 'clip-01.json'), JSON.stringify({ ...base, ...c.change }));
      assert.equal(p.previewRun().code, 0, c.name);
      assert.equal(p.preview().version, c.version, c.name);
    }
  });

  it('fails with exit 1 and writes nothing when the clip cannot be previewed', () => {
    const p = madeProject('p-fail');
    const base = p.record();
    const job = JSON.parse(fs.readFileSync(path.join(path.dirname(p.media), 'job.json'), 'utf8'));
    const cases = [
      { name: 'no record', setup: () => fs.rmSync(path.join(p.media, 'clip-01.json')) },
      { name: 'an empty cut', setup: () => fs.writeFileSync(path.join(p.media, 'clip-01.json'), JSON.stringify({ ...base, endSec: base.startSec })) },
      { name: 'the source is gone', setup: () => fs.writeFileSync(path.join(path.dirname(p.media), 'job.json'), JSON.stringify({ ...job, source: path.join(root, 'gone.mp4') })) },
    ];
    for (const c of cases) {
      fs.writeFileSync(path.join(p.media, 'clip-01.json'), JSON.stringify(base));
      fs.writeFileSync(path.join(path.dirname(p.media), 'job.json'), JSON.stringify(job));
      fs.rmSync(path.join(p.media, 'clip-01.preview.json'), { force: true });
      c.setup();
      assert.equal(p.previewRun().code, 1, c.name);
      assert.equal(fs.existsSync(path.join(p.media, 'clip-01.preview.json')), false, c.name);
    }
  });

  it('an edit render writes the request\'s cut, captions and draft into the record and the preview', () => {
    const p = madeProject('p-edit');
    const before = p.record();
    const { startSec, endSec } = before;
    const editFile = path.join(p.media, 'edit-01.json');
    const draft = { version: 2, segments: [{ start: startSec, end: endSec }] };
    const cases = [
      {
        name: 'same cut, captions in source time',
        edit: { startSec, endSec, captions: [{ text: 'Salut', start: startSec + 0.5, end: startSec + 1 }], layers: [], sfx: [], subtitles: null, draft },
        want: { startSec, endSec, captions: [{ text: 'Salut', start: 0.5, end: 1 }] },
      },
      {
        name: 'a new cut takes the transcript again',
        edit: { startSec: startSec + 1, endSec: endSec - 1, layers: [], sfx: [], subtitles: null, draft: { ...draft, version: 3 } },
        want: { startSec: startSec + 1, endSec: endSec - 1 },
      },
    ];
    for (const c of cases) {
      fs.writeFileSync(editFile, JSON.stringify(c.edit));
      const r = run(p.dir, ['--source', SOURCE, '--project', 'p-edit', '--edit', '1', '--edit-file', editFile]);
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      const record = p.record();
      assert.deepEqual([record.startSec, record.endSec], [c.want.startSec, c.want.endSec], c.name);
      assert.deepEqual([record.draft, record.draftVersion], [c.edit.draft, c.edit.draft.version], c.name);
      if (c.want.captions) assert.deepEqual(record.captions, c.want.captions, c.name);
      const len = c.want.endSec - c.want.startSec;
      assert.ok(record.captions.length > 0 && record.captions.every((w) => w.start >= 0 && w.end <= len + 0.01), c.name);
      const preview = p.preview();
      assert.equal(preview.version, c.edit.draft.version, c.name);
      assert.deepEqual(preview.plan.clip, { start: c.want.startSec, end: c.want.endSec }, c.name);
      assert.ok(fs.existsSync(preview.source), c.name);
    }
  });
});
