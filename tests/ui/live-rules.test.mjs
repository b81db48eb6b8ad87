import test from 'node:test';
import assert from 'node:assert/strict';
import {
  addRecord,
  captionOf,
  drawable,
  engineCause,
  followErrorKind,
  followFailure,
  linkPlatform,
  offeredAccounts,
  parseRecords,
  placeClip,
  postsOutcome,
  recordFor,
  recordOf,
  stateOf,
  stepPerHour,
} from '../../renderer/app/live/liverules.mjs';

test('a pasted link lights the logo of its platform only', () => {
  const cases = [
    ['https://www.twitch.tv/zentoria_tv', 'twitch'],
    ['twitch.tv/abc', 'twitch'],
    ['http://m.twitch.tv/abc?x=1', 'twitch'],
    ['https://kick.com/someone', 'kick'],
    ['https://WWW.YouTube.com/@chan', 'youtube'],
    ['https://m.youtube.com/channel/UC1', 'youtube'],
    ['https://youtu.be/abc', 'youtube'],
    ['https://example.com/twitch.tv', null],
    ['https://nottwitch.tv/abc', null],
    ['https://youtu.be.evil.test/x', null],
    ['', null],
    ['   ', null],
  ];
  for (const [link, want] of cases) assert.equal(linkPlatform(link), want, link);
});

test('a follow failure gives its code, its detail and the kind of text shown', () => {
  const withDetail = Object.assign(new Error('ENOSPC'), { detail: 'disque plein' });
  const cases = [
    [new Error('bad_channel'), 'bad_channel', null, 'bad_channel'],
    [new Error('session_required'), 'session_required', null, 'session'],
    [new Error('timeout'), 'timeout', null, 'timeout'],
    [Object.assign(new Error('live_slow'), { detail: 'start' }), 'live_slow', 'start', 'timeout'],
    [new Error('not_running'), 'not_running', null, 'engine'],
    [new Error('stopped'), 'stopped', null, 'engine'],
    [withDetail, 'ENOSPC', 'disque plein', 'disk'],
    [new Error('channels_save_failed'), 'channels_save_failed', null, 'disk'],
    [new Error('unknown_thing'), 'unknown_thing', null, 'add'],
    [new TypeError("Cannot read properties of undefined (reading 'id')"), 'renderer_error',
      "TypeError: Cannot read properties of undefined (reading 'id')", 'add'],
    [new Error('9lives'), 'renderer_error', 'Error: 9lives', 'add'],
    [new Error('a'.repeat(61)), 'renderer_error', ('Error: ' + 'a'.repeat(61)).slice(0, 300), 'add'],
    [new Error('x'.repeat(400) + ' y'), 'renderer_error', ('Error: ' + 'x'.repeat(400)).slice(0, 300), 'add'],
    ['plain text', 'renderer_error', 'Error: plain text', 'add'],
  ];
  for (const [err, code, detail, kind] of cases) {
    const got = followFailure(err);
    assert.equal(got.code, code, String(err));
    assert.equal(got.detail, detail, String(err));
    assert.equal(followErrorKind(got.code), kind, String(err));
  }
  assert.equal(followFailure(new Error('a'.repeat(60))).code, 'a'.repeat(60));
});

test('the engine box names the cause and a short code', () => {
  const cases = [
    ['live_missing', 'live.cause.live_missing', 'live_missing'],
    ['live_spawn', 'live.cause.live_spawn', 'live_spawn'],
    ['live_exited', 'live.cause.live_exited', 'live_exited'],
    ['stopped', 'live.cause.live_exited', 'live_exited'],
    ['live_slow', 'live.cause.live_slow', 'live_slow'],
    ['timeout', 'live.cause.live_slow', 'live_slow'],
    ['état verrouillé', null, 'état verrouillé'],
    ['z'.repeat(50), null, 'z'.repeat(40)],
  ];
  for (const [error, key, code] of cases) assert.deepEqual(engineCause(error), { key, code }, error);
});

test('the hourly limit steps stay within 1 to 20', () => {
  const cases = [
    [{}, 1, 7], [{}, -1, 5], [{ maxPerHour: 1 }, -1, 1], [{ maxPerHour: 20 }, 1, 20],
    [{ maxPerHour: 19 }, 1, 20], [{ maxPerHour: 2 }, -1, 1], [{ maxPerHour: 55 }, 1, 20],
    [{ maxPerHour: -4 }, -1, 1], [{ maxPerHour: 'x' }, 1, 7], [{ maxPerHour: 4.6 }, 1, 6],
  ];
  for (const [channel, step, want] of cases) assert.equal(stepPerHour(channel, step), want, JSON.stringify([channel, step]));
});

test('the state of a channel row', () => {
  const status = { a: { state: 'watching' }, b: { state: 'weird' } };
  const cases = [
    [{ id: 'a', state: 'offline' }, false, 'watching'],
    [{ id: 'a', state: 'paused' }, false, 'paused'],
    [{ id: 'a', state: 'suspended' }, false, 'suspended'],
    [{ id: 'a', state: 'offline' }, true, 'suspended'],
    [{ id: 'b', state: 'offline' }, false, 'idle'],
    [{ id: 'c', state: 'connecting' }, false, 'connecting'],
    [{ id: 'c', state: 'sleeping' }, false, 'idle'],
    [{ id: 'c' }, false, 'idle'],
  ];
  for (const [channel, suspended, want] of cases) assert.equal(stateOf(channel, { suspended, status }), want, JSON.stringify(channel));
  assert.deepEqual(
    drawable([{ id: 'a', channel: 'x' }, { id: 'b', channel: '' }, { id: 'c' }, { id: 4, channel: 'y' }, null, { id: 'd', channel: '  ' }]).map((c) => c.id),
    ['a']
  );
});

test('local clip records: read back, built from a ready clip, newest first and capped', () => {
  assert.deepEqual(parseRecords('nope'), []);
  assert.deepEqual(parseRecords([null, 3, { projectId: 7 }, { projectId: 'p', id: 'p#1' }]), [{ projectId: 'p', id: 'p#1' }]);
  assert.equal(parseRecords(Array.from({ length: 70 }, (_, i) => ({ projectId: 'p' + i }))).length, 60);

  assert.equal(captionOf(' Le passage ', ['#live', 'twitch', ' ', '#']), 'Le passage #live #twitch #');
  assert.equal(captionOf('', ['a']), '#a');
  assert.equal(captionOf('x'.repeat(2500), []).length, 2000);

  const rec = recordOf({ projectId: 'p1', clipIndex: 2, clipId: 'lc-1', channelId: 'ch', title: 't'.repeat(300), caption: 'c',
    hashtags: 'not a list', accountIds: 'x', thumbnail: '' }, 42);
  assert.deepEqual(rec, { id: 'p1#2', clipId: 'lc-1', channelId: 'ch', projectId: 'p1', clipIndex: 2, title: 't'.repeat(200),
    caption: 'c', thumbnail: null, accountIds: [], at: 42, status: 'pending' });

  let list = [];
  for (let i = 0; i < 61; i++) list = addRecord(list, { id: 'p' + i + '#1', projectId: 'p' + i });
  assert.equal(list.length, 60);
  assert.equal(list[0].id, 'p60#1');
  assert.equal(list.at(-1).id, 'p1#1');
  list = addRecord(list, { id: 'p5#1', projectId: 'p5', status: 'published' });
  assert.equal(list.filter((r) => r.id === 'p5#1').length, 1);
  assert.equal(list[0].status, 'published');

  assert.equal(recordFor(list, { id: 'zz', projectId: 'p5', clipIndex: 1 }).id, 'p5#1');
  assert.equal(recordFor([{ id: 'q#3', clipId: 'lc-9' }], { id: 'lc-9' }).id, 'q#3');
  assert.equal(recordFor(list, { id: 'zz' }), null);
});

test('a changed clip moves between being made and made, newest first', () => {
  let entry = placeClip(undefined, { id: 'a', status: 'fetching', triggeredAt: '2026-01-01T10:00:00Z' });
  entry = placeClip(entry, { id: 'b', status: 'queued', triggeredAt: '2026-01-01T11:00:00Z' });
  entry = placeClip(entry, { id: 'c', status: 'rendering', triggeredAt: 'garbage' });
  assert.deepEqual(entry.inProgress.map((c) => c.id), ['b', 'a', 'c']);
  entry = placeClip(entry, { id: 'a', status: 'done', triggeredAt: '2026-01-01T10:00:00Z' });
  entry = placeClip(entry, { id: 'b', status: 'held', triggeredAt: '2026-01-01T11:00:00Z' });
  assert.deepEqual(entry.inProgress.map((c) => c.id), ['c']);
  assert.deepEqual(entry.done.map((c) => c.id), ['b', 'a']);
});

test('publishing outcome and offered accounts', () => {
  assert.equal(postsOutcome([{ state: 'published' }, { state: 'processing' }]), 'published');
  assert.equal(postsOutcome([{ state: 'published' }, { state: 'failed' }]), 'failed');
  assert.equal(postsOutcome([{ state: 'queued', error: 'quota' }]), 'failed');

  const posting = {
    available: { tiktok: true, youtube: true, instagram: false },
    accounts: [
      { id: 'a', platform: 'tiktok', connected: true, projectIds: ['p1'] },
      { id: 'b', platform: 'youtube', connected: true, projectIds: ['p2'] },
      { id: 'c', platform: 'instagram', connected: true, projectIds: ['p1'] },
      { id: 'd', platform: 'youtube', connected: false, projectIds: ['p1'] },
    ],
  };
  assert.deepEqual(offeredAccounts(posting, 'p1').map((a) => a.id), ['a']);
  assert.deepEqual(offeredAccounts(posting, null).map((a) => a.id), ['a', 'b']);
  const older = { available: posting.available, accounts: posting.accounts.map(({ projectIds, ...a }) => a) };
  assert.deepEqual(offeredAccounts(older, 'p1').map((a) => a.id), ['a', 'b']);
});
