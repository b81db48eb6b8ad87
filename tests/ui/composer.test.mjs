import test from 'node:test';
import assert from 'node:assert/strict';
import {
  addRange,
  chainRanges,
  cleanupOf,
  clock,
  fitRange,
  fitSize,
  linkSource,
  moveRange,
  rangeSections,
  rangeShown,
  removeRange,
  takeImages,
  withReferences,
  readLengthKey,
  readStyle,
  readSubtitles,
  takeLink,
  youtubeThumbnail,
} from '../../renderer/app/clips/clipkit.mjs';
import { applyMessage, barWidth, cleanReport, failJob, failureReport, newJob, runProgress } from '../../renderer/app/clips/jobstate.mjs';
import { answerBody, briefNeeded, sendState, startBody } from '../../renderer/app/clips/brief.mjs';
import { createI18n, knownError } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables } from '../../renderer/app/shell/text.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import fr from '../../renderer/texts/site/fr.mjs';

const i18n = createI18n({ site: { ...SITE_MESSAGES, fr }, desktop: desktopTables(), locale: 'fr' });
const hasText = (code) => i18n.has('desktop:error.' + code);

test('links in typed and pasted text', () => {
  const cases = [
    ['voir https://youtu.be/abcdef1 svp', false, { url: 'https://youtu.be/abcdef1', text: 'voir svp' }],
    ['voir https://youtu.be/abcdef1', false, null],
    ['voir https://youtu.be/abcdef1', true, { url: 'https://youtu.be/abcdef1', text: 'voir ' }],
    ['(https://x.com/a/b?c=1). ', false, { url: 'https://x.com/a/b?c=1', text: '( ' }],
    ['  https://a.fr/v»,  puis', true, { url: 'https://a.fr/v', text: 'puis' }],
    ['ftp://a.fr/v file:///etc/passwd javascript:alert(1) ', true, null],
    ['<https://a.fr/x>', true, { url: 'https://a.fr/x', text: '< >' }],
  ];
  for (const [text, atOnce, want] of cases) assert.deepEqual(takeLink(text, atOnce), want, text);
});

test('link source names and YouTube thumbnails', () => {
  const sources = [
    ['https://www.tiktok.com/@a/video/1', 'TikTok'],
    ['https://youtu.be/x', 'YouTube'],
    ['https://www.youtube-nocookie.com/embed/x', 'YouTube'],
    ['https://fb.watch/x', 'Facebook'],
    ['twitch-clip:abc', 'Twitch'],
    ['https://clips.twitch.tv/x', 'Twitch'],
    ['https://drive.google.com/file/d/1', 'Google Drive'],
    ['https://www.example.org/v.mp4', 'example.org'],
    ['not a url', 'not a url'],
  ];
  for (const [url, name] of sources) assert.equal(linkSource(url), name, url);
  const thumbs = [
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg'],
    ['https://m.youtube.com/shorts/abc_DEF', 'https://i.ytimg.com/vi/abc_DEF/hqdefault.jpg'],
    ['https://youtu.be/abcdef', 'https://i.ytimg.com/vi/abcdef/hqdefault.jpg'],
    ['https://youtu.be/abc', null],
    ['https://www.youtube.com/watch?v=a"b<c>d', null],
    ['https://evil.com/watch?v=dQw4w9WgXcQ', null],
  ];
  for (const [url, want] of thumbs) assert.equal(youtubeThumbnail(url), want, url);
});

test('clock, stored settings and the cleanup decision', () => {
  assert.deepEqual([0, 9.4, 59.6, 61, 3599, 3600, 3725].map(clock), ['0:00', '0:09', '1:00', '1:01', '59:59', '1:00:00', '1:02:05']);
  assert.equal(readLengthKey('huge'), 'auto');
  assert.deepEqual(readStyle({ id: 'boxed', accentColor: '#abcdef', emojis: 'yes', maxWords: 13 }),
    { id: 'boxed', accentColor: '#ABCDEF', emojis: false, keywords: false, maxWords: null });
  assert.equal(readStyle({ id: 'nope' }).id, 'classic');
  assert.equal(readStyle({ accentColor: 'red' }).accentColor, '#FFE500');
  assert.equal(readSubtitles({ display: 'word', look: { position: 'middle' } }).look, undefined);
  assert.equal(readSubtitles({ display: 'x' }), null);
  const file = { kind: 'file', path: '/v.mp4' };
  assert.equal(cleanupOf({ attachment: file, batchSize: 0, durationSec: 180, single: null }), true);
  assert.equal(cleanupOf({ attachment: file, batchSize: 0, durationSec: 180, single: 'long' }), false);
  assert.equal(cleanupOf({ attachment: file, batchSize: 0, durationSec: 181, single: null }), false);
  assert.equal(cleanupOf({ attachment: file, batchSize: 0, durationSec: NaN, single: null }), false);
  assert.equal(cleanupOf({ attachment: file, batchSize: 2, durationSec: 900, single: 'long' }), true);
  assert.equal(cleanupOf({ attachment: null, batchSize: 0, durationSec: 10, single: 'clips' }), false);
});

test('ranges of clips chain over the clips asked', () => {
  const one = addRange([], 5);
  assert.deepEqual(one.map((r) => [r.from, r.to]), [[1, 3], [4, null]]);
  const two = addRange(one, 5);
  assert.deepEqual(two.map((r) => [r.from, r.to]), [[1, 3], [4, 4], [5, null]]);
  assert.deepEqual(chainRanges([{ to: 9 }, { to: null }], 3).map((r) => [r.from, r.to]), [[1, 2], [3, null]]);
  assert.equal(fitRange({ start: 0, end: 120 }, 120.7), null);
  assert.equal(fitRange({ start: 10, end: 35 }, 100), null);
  assert.deepEqual(fitRange({ start: 10, end: 40 }, 100), { start: 10, end: 40 });
  assert.equal(fitRange({ start: 10, end: 140 }, 100), null);
});

test('the part to cut: handles keep 30 s between them, stay in the video, the whole video is none', () => {
  const cases = [
    // range, length, handle, value, expected
    [null, 120, 'start', 10, { start: 10, end: 120 }],
    [null, 120, 'start', 100, { start: 90, end: 120 }],
    [null, 120.9, 'end', 200, null],
    [{ start: 10, end: 120 }, 120, 'end', 20, { start: 10, end: 40 }],
    [{ start: 10, end: 60 }, 120, 'start', -5, { start: 0, end: 60 }],
    [{ start: 10, end: 120 }, 120, 'start', -5, null],
    [{ start: 0, end: 60 }, 120, 'start', 0, { start: 0, end: 60 }],
    [{ start: 20, end: 60 }, 120, 'start', 'abc', { start: 0, end: 60 }],
    [{ start: 20, end: 60 }, 120, 'end', 59.6, { start: 20, end: 60 }],
    [null, 30, 'start', 5, null],
    [null, 31, 'start', 1, { start: 1, end: 31 }],
    [null, 31, 'start', 2, { start: 1, end: 31 }],
  ];
  for (const [range, length, handle, value, want] of cases) {
    assert.deepEqual(moveRange(range, length, handle, value), want, JSON.stringify([range, length, handle, value]));
  }
  const base = { attachment: { kind: 'file', path: '/v.mp4' }, cleanup: false, running: false };
  const shown = [
    [{ durationSec: 30 }, false],
    [{ durationSec: 30.9 }, false],
    [{ durationSec: 31 }, true],
    [{ durationSec: 31, cleanup: true }, false],
    [{ durationSec: 31, running: true }, false],
    [{ durationSec: null }, false],
    [{ durationSec: 600, attachment: null }, false],
  ];
  for (const [over, want] of shown) assert.equal(rangeShown({ ...base, ...over }), want, JSON.stringify(over));
});

test('ranges of clips become sections, and reference pictures join every section', () => {
  const ranges = addRange([], 10);
  ranges[1].subtitleLanguage = 'en';
  assert.deepEqual(rangeSections(ranges, false), [
    { from: 1, to: 3, referenceIds: [] },
    { from: 4, to: null, referenceIds: [], subtitleLanguage: 'en' },
  ]);
  assert.equal(rangeSections(ranges, true), null);
  assert.equal(rangeSections([], false), null);
  assert.deepEqual(removeRange(addRange(ranges, 10), 1, 10).map((r) => [r.from, r.to]), [[1, 3], [4, null]]);
  assert.deepEqual(removeRange(ranges, 0, 10), []);
  assert.deepEqual(withReferences(null, ['r1', 'r1', 'r2']), [{ from: 1, to: null, referenceIds: ['r1', 'r2'] }]);
  assert.deepEqual(withReferences(rangeSections(ranges, false), ['a', 'b', 'c', 'd']).map((s) => s.referenceIds),
    [['a', 'b', 'c'], ['a', 'b', 'c']]);
  assert.equal(withReferences(null, []), null);
});

test('reference pictures: three types, three at most; JPEG never enlarged', () => {
  const f = (type) => ({ type, name: 'x' });
  const cases = [
    [0, [f('image/png'), f('image/webp'), f('image/jpeg')], 3, false],
    [0, [f('image/gif'), f('image/svg+xml'), f('image/png')], 1, false],
    [2, [f('image/png'), f('image/png')], 1, true],
    [3, [f('image/jpeg')], 0, true],
    [3, [f('text/plain')], 0, false],
  ];
  for (const [held, files, taken, refused] of cases) {
    const got = takeImages(held, files);
    assert.deepEqual([got.taken.length, got.refused], [taken, refused], JSON.stringify([held, files.map((x) => x.type)]));
  }
  assert.deepEqual(fitSize(3840, 2160, 1920), { width: 1920, height: 1080 });
  assert.deepEqual(fitSize(1000, 4000, 1920), { width: 480, height: 1920 });
  assert.deepEqual(fitSize(640, 480, 1920), { width: 640, height: 480 });
});

test('failure codes, their causes and the retry delay', () => {
  assert.equal(knownError('Render1'), 'unknown');
  assert.equal(knownError('render_failed'), 'render_failed');
  const job = newJob({});
  job.step = 'select';
  failJob(job, 'render_failed', null, hasText);
  assert.equal(job.error.code, 'render_failed');
  failJob(job, 'unknown', null, hasText);
  assert.equal(job.error.code, 'selection_failed');
  failJob(job, 'Bad-Code', null, hasText);
  assert.equal(job.code, 'unknown');
  assert.equal(i18n.errorText('busy', 30), 'Une création est déjà en cours. Réessayez dans 1 min.');
  assert.equal(i18n.errorText('busy', 61), 'Une création est déjà en cours. Réessayez dans 2 min.');
  assert.equal(i18n.errorText('link_refused'), 'Ce lien a été refusé. Essayez une autre vidéo.');
  assert.equal(i18n.errorText('no_such_code'), "La création n'a pas abouti. Réessayez.");
});

test('a recorded job moves the card through its stages to its end', () => {
  const job = newJob({});
  const seen = [];
  const messages = [
    { type: 'stage', step: 'transcribe', ratio: 0.1 },
    { type: 'stage', step: 'render', ratio: 0.5, clipIndex: 2 },
    { type: 'notice', code: 'no_speech' },
    { type: 'notice', code: 'no_speech' },
    { type: 'clip-failed', clipIndex: 3 },
    { type: 'done', status: 'partial', clips: [{}, {}], clipsRequested: 5, code: 0 },
    { type: 'exit', code: 0 },
  ];
  let last;
  for (const m of messages) {
    last = applyMessage(job, m, hasText);
    seen.push([job.stage.key, barWidth(job.ratio)]);
  }
  assert.deepEqual(seen.slice(0, 2), [['desktop:step.transcribe', 10], ['desktop:step.render', 50]]);
  assert.equal(job.stage.clip, undefined);
  assert.deepEqual(job.stage, { key: 'desktop:create.partial', made: 2, asked: 5 });
  assert.equal(job.ratio, 1);
  assert.equal(job.viewLink, true);
  assert.equal(job.notes.length, 2);
  assert.equal(last.finished, true);
  assert.equal(barWidth(0), 4);

  const wallet = newJob({});
  assert.equal(applyMessage(wallet, { type: 'notice', code: 'wallet_required' }, hasText).wallet, true,
    'the credit gauge is asked to draw attention');
  assert.equal(applyMessage(wallet, { type: 'notice', code: 'fewer_clips' }, hasText).wallet, false);
  assert.deepEqual(wallet.notes, [{ key: 'desktop:create.noAiImages' }]);

  const bare = newJob({});
  applyMessage(bare, { type: 'exit' }, hasText);
  assert.equal(bare.outcome, 'failed');
  assert.equal(bare.error.code, 'prepare_failed');

  const err = newJob({});
  const fx = applyMessage(err, { type: 'error', code: 'transcription_quota', stage: 'transcribe', retryAfter: 90 }, hasText);
  applyMessage(err, { type: 'exit' }, hasText);
  assert.equal(err.error.code, 'transcription_quota');
  assert.equal(err.error.retryAfter, 90);
  assert.deepEqual(err.stage, { key: 'desktop:create.failedAt', step: 'transcribe' });
  assert.equal(fx.session, false);

  const cancelled = newJob({});
  cancelled.outcome = 'cancelled';
  applyMessage(cancelled, { type: 'done', status: 'done', clips: [] }, hasText);
  applyMessage(cancelled, { type: 'exit' }, hasText);
  assert.equal(cancelled.stage.key, 'desktop:create.ready');
});

test('the failure report carries no address, e-mail or home folder name', () => {
  const job = newJob({});
  failJob(job, 'render_failed', { report: 'ffmpeg /home/claire/v.mp4 https://x.io/a?t=1 claire@mail.fr C:\\Users\\claire\\x' }, hasText);
  const text = failureReport(job, { version: '1.0', os: 'Linux', now: 0, source: 'fichier .mp4' });
  assert.ok(!/claire|x\.io|@/.test(text), text);
  assert.match(text, /^code: render_failed\nstep: prepare\nversion: 1\.0\nos: Linux\ndate: 1970-01-01T00:00:00\.000Z\nsource: fichier \.mp4\n\n/);
  assert.equal(cleanReport('see http://a/b'), 'see [lien]');
});

test('the running card: percent and time left of a creation', () => {
  const now = Date.parse('2026-01-01T10:10:00Z');
  const project = { createdAt: '2026-01-01T10:00:00Z', clipsRequested: 4, clips: [{ status: 'done' }] };
  const p = runProgress(project, null, now);
  assert.equal(p.step, 'clips');
  assert.equal(p.percent, 31.25);
  assert.ok(Math.abs(p.left - (600 * 68.75) / 31.25) < 1e-6);
  const early = runProgress({ createdAt: new Date(now - 10_000).toISOString(), clips: [] }, { step: 'select', ratio: 0.5 }, now);
  assert.deepEqual([early.step, early.percent, early.left], ['analysis', 50, null]);
  assert.equal(runProgress({ clips: [] }, null, now).percent, null);
});

test('the brief: when it runs, what it sends and a required question blocking the send', () => {
  assert.equal(briefNeeded({ prompt: ' ', cleanup: false, signedIn: true }), false);
  assert.equal(briefNeeded({ prompt: 'drôle', cleanup: true, signedIn: true }), false);
  assert.equal(briefNeeded({ prompt: 'drôle', cleanup: false, signedIn: false }), false);
  assert.equal(briefNeeded({ prompt: 'drôle', cleanup: false, signedIn: true }), true);
  const body = startBody({ attachment: { kind: 'file', path: '/h/a/talk.mp4' }, clipLengthKey: 'short', clipCount: null,
    subtitleLanguage: '', subtitles: null, durationSec: 61.6 }, 'x'.repeat(2500));
  assert.equal(body.text.length, 2000);
  assert.deepEqual(body.options, { clipLength: 'short' });
  assert.deepEqual(body.source, { name: 'talk.mp4', durationSec: 62 });
  const sections = [{ from: 1, to: 3, referenceIds: [] }, { from: 4, to: null, referenceIds: [] }];
  const counted = (over) => startBody({ attachment: { kind: 'link', url: 'https://youtu.be/abcdef1' },
    clipLengthKey: 'auto', clipCount: 4, subtitleLanguage: 'de', subtitles: { display: 'word' }, ...over }, 'x').options;
  assert.deepEqual(counted({}), { subtitleLanguage: 'de', clipLength: 'auto', clipCount: 4, subtitles: { display: 'word' } });
  assert.deepEqual(counted({ sections }), { subtitleLanguage: 'de', clipLength: 'auto', subtitles: { display: 'word' }, sections },
    'a count is not sent beside ranges');
  const qs = [{ id: 'q1', question: 'Ton ?', required: true, choices: [{ id: 'a' }] }, { id: 'q2', question: 'Durée ?' }];
  let s = sendState(qs, {}, null);
  assert.equal(s.disabled, true);
  assert.deepEqual(s.missing, ['Ton ?']);
  s = sendState(qs, { q1: { choiceIds: ['a'], text: '' } }, null);
  assert.deepEqual([s.disabled, s.label], [false, 'create:brief.continue']);
  assert.equal(sendState([{ id: 'q', question: 'x' }], {}, null).label, 'create:brief.skip');
  assert.deepEqual(answerBody(qs, { q1: { choiceIds: ['a'], text: '  ' }, q2: { choiceIds: [], text: ' 30 s ' } }),
    { answers: [{ questionId: 'q1', choiceIds: ['a'] }, { questionId: 'q2', text: '30 s' }] });
});
