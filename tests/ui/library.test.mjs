import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeDom } from './page-env.mjs';
import '../../renderer/app/start.mjs'; // the screens above, which the hooks reach up to
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { state } from '../../renderer/app/shell/state.mjs';
import {
  boardHtml, boardModel, classify, clipHref, parseLibrary, projectTitle, savedClips, addSavedClip, siteRows, timeLeft,
} from '../../renderer/app/clips/library.mjs';
import { clipsToSort } from '../../renderer/app/clips/sort.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
state.info = { mediaBase: 'http://127.0.0.1:9/k' };
env.api = () => ({ fileSrc: (path) => 'asset://localhost/' + encodeURIComponent(path) });

const NOW = Date.parse('2026-03-01T12:00:00Z');
const done = (index, more = {}) => ({ index, status: 'done', output: '/p/clip' + index + '.mp4', ...more });
const day = (d) => `2026-01-${String(d).padStart(2, '0')}T00:00:00Z`;

function draw(projects, filter = null, site = null) {
  const host = win.document.createElement('div');
  host.innerHTML = boardHtml(projects, filter, site, NOW);
  return host;
}

const groupIds = (host) => Array.from(host.querySelectorAll('.board-group'), (g) => g.dataset.group);

test('classification: partial, running, unfinished without clips, and the running filter', () => {
  const fixture = [
    { id: 'partial', status: 'partial', createdAt: day(2), clipsRequested: 3, clips: [done(1), { index: 2, status: 'failed' }] },
    { id: 'running', status: 'rendering', createdAt: day(3), clipsRequested: 2, clips: [] },
    { id: 'empty', status: 'failed', createdAt: day(1), clipsRequested: 3, clips: [] },
    { id: 'old', status: 'done', createdAt: '2025-12-01T00:00:00Z', clipsRequested: 1, clips: [done(1)] },
  ];
  const g = classify(parseLibrary(JSON.stringify(fixture)));
  assert.deepEqual(g.running.map((p) => p.id), ['running']);
  assert.deepEqual(g.ready.map((p) => p.id), ['partial', 'old']);
  assert.deepEqual(g.others.map((p) => p.id), ['empty']);

  const host = draw(fixture);
  // Drawn once: a ready group whose header offers « Relancer ».
  assert.equal(host.querySelectorAll('[data-group="partial"]').length, 1);
  assert.ok(host.querySelector('[data-group="partial"] .board-head [data-resume]'));
  // With no finished clip, the same creation is a failed running row with « Relancer ».
  const failed = host.querySelector('[data-group="empty"]');
  assert.ok(failed.classList.contains('is-running'));
  assert.ok(failed.querySelector('.run-card.is-failed [data-resume]'));
  assert.deepEqual(groupIds(host).slice(0, 2), ['running', 'empty']);

  const running = draw(fixture, 'running');
  assert.deepEqual(groupIds(running), ['running']);
  assert.equal(running.querySelectorAll('.clip-card').length, 0);
  assert.deepEqual(parseLibrary('[{"id": 3}, null, {"id": "ok"}]').map((p) => p.id), ['ok']);
});

test('singles gather into « Autres créations » between groups, in time order; batches form one group', () => {
  const fixture = [
    { id: 'g1', status: 'done', createdAt: day(9), clipsRequested: 2, clips: [done(1), done(2)] },
    { id: 's1', status: 'done', createdAt: day(8), clips: [done(1)] },
    { id: 's2', status: 'done', createdAt: day(7), clipsRequested: 1, clips: [done(1)] },
    { id: 'b1', status: 'done', createdAt: day(6), batch: 'B', clips: [done(1)] },
    { id: 'b2', status: 'done', createdAt: day(5), batch: 'B', clips: [done(1), done(2, { thumbnail: '/p/t.jpg' })] },
    { id: 'lone', status: 'done', createdAt: day(4), batch: 'L', clips: [done(1)] },
    { id: 's3', status: 'done', updatedAt: day(3), clips: [done(1)] },
    // Two clips asked, one made: not a single.
    { id: 'half', status: 'partial', createdAt: day(2), clipsRequested: 2, clips: [done(1)] },
  ];
  const model = boardModel(fixture, null, null);
  const shape = model.ready.map((e) => (e.kind === 'others' ? 'others:' + e.items.map((i) => i.project.id).join(',')
    : e.kind === 'batch' ? 'batch:' + e.projects.map((p) => p.id).join(',') : e.project.id));
  assert.deepEqual(shape, ['g1', 'others:s1,s2', 'batch:b1,b2', 'others:lone,s3', 'half']);

  const host = draw(fixture);
  const batch = host.querySelector('.board-group.is-batch');
  assert.equal(batch.querySelector('.group-title').textContent, 'Nettoyage de clips');
  assert.equal(batch.querySelectorAll('.clip-card').length, 3);
  assert.match(batch.querySelector('.group-meta').textContent, /^3 clips · /);
  assert.ok(batch.querySelector('.group-thumb').getAttribute('src').endsWith(encodeURIComponent('/p/t.jpg')));
  const others = host.querySelector('.board-group.is-others');
  assert.equal(others.querySelector('.group-title').textContent, 'Autres créations');
  // Only in « Autres créations » does the card menu offer « Relancer ».
  assert.equal(others.querySelectorAll('.card-menu [data-resume]').length, 2);
  assert.equal(host.querySelector('[data-group="g1"] .card-menu [data-resume]'), null);
  assert.ok(host.querySelector('[data-group="half"] .board-head [data-resume]'));
});

test('local and site creations of one project are mixed newest first', () => {
  const local = [
    { id: 'l1', status: 'done', createdAt: '2026-01-05T00:00:00Z', clipsRequested: 2, clips: [done(1), done(2)] },
    { id: 'l2', status: 'done', createdAt: '2026-01-02T00:00:00Z', clips: [done(1)] },
  ];
  const site = siteRows({
    all: [
      { id: 'r1', title: 'Site groupe', at: '2026-01-04T00:00:00Z', videos: [{ id: 'v1' }, { id: 'v2' }] },
      { id: 'r2', single: true, at: '2026-01-01T00:00:00Z', videos: [{ id: 'v3', title: 'Seule', at: '2026-01-03T00:00:00Z' }] },
      { id: 'r3', running: true, title: 'En route', at: '2026-01-06T00:00:00Z', videos: [] },
      { id: 'r4', running: true, single: true, at: '2026-01-06T00:00:00Z', videos: [] },
    ],
    more: true,
  });
  const host = draw(local, null, site);
  assert.deepEqual(groupIds(host), ['site:r3', 'l1', 'site:r1', 'others:2']);
  const others = host.querySelector('.is-others');
  // Local cards first, then the site's, each with its own title.
  assert.deepEqual(Array.from(others.querySelectorAll('.clip-card'), (c) => c.dataset.project || c.dataset.siteVideo), ['l2', 'v3']);
  assert.ok(host.querySelector('.board-more'));
  // The plain list the stand-in service answers reads as single creations.
  const plain = siteRows({ videos: [{ id: 'x', title: 'Teaser', createdAt: '2026-01-09T00:00:00Z', status: 'ready' }] });
  assert.deepEqual(plain.rows.map((r) => [r.id, r.single, r.running]), [['x', true, false]]);
  assert.deepEqual(groupIds(draw(local, 'running', site)), ['site:r3', 'site:r4']);
  assert.deepEqual(siteRows(null), { rows: [], autos: [], more: false });
});

// The order a plain stable sort gives, newest first: what the board shows, however it gets there.
function plainOrder(projects, site) {
  const byTime = (a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0);
  const time = (p) => (typeof p.createdAt === 'string' && p.createdAt) || (typeof p.updatedAt === 'string' && p.updatedAt) || '1970-01-01T00:00:00.000Z';
  const doneOf = (p) => p.clips.filter((c) => c.status === 'done').length;
  const going = (p) => p.status === 'rendering' || p.status === 'queued';
  const sorted = projects.map((p) => ({ p, time: time(p) })).sort(byTime).map((e) => e.p);
  const ready = sorted.filter((p) => !going(p) && doneOf(p) > 0);
  const batchOf = (p) => (typeof p.batch === 'string' && p.batch && ready.filter((q) => q.batch === p.batch).length >= 2 ? p.batch : null);
  // Each batch at its newest creation, in the order first found.
  const batches = [];
  for (const p of ready) {
    const b = batchOf(p);
    if (b && !batches.some((e) => e.id === 'batch:' + b)) batches.push({ id: 'batch:' + b, time: time(p) });
  }
  // Batches first, then the creations, then the site's: sorted together, equal times keep that order.
  const local = ready.filter((p) => !batchOf(p)).map((p) => ({ id: p.id, time: time(p) }));
  const fromSite = [];
  for (const r of site.rows) {
    if (r.running) continue;
    if (r.single) for (const v of r.videos) fromSite.push({ id: 'site:' + v.id, time: v.at || r.at || '' });
    else fromSite.push({ id: 'site:' + r.id, time: r.at || '' });
  }
  return batches.concat(local, fromSite).sort(byTime).map((e) => e.id);
}

// The ready entries' ids in the order shown, singles of « Autres créations » one by one.
const readyIds = (model) => model.ready.flatMap((e) => (e.kind === 'others' ? e.items : [e])).map((e) => (e.kind === 'batch' ? e.id
  : e.kind === 'site' ? 'site:' + e.row.id : e.kind === 'siteSingle' ? 'site:' + e.video.id : e.project.id));

test('the ready entries come newest first, equal times in list order, whether the list comes sorted, reversed or mixed', () => {
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  // Few distinct times, so that many are equal; batches, site rows, creations being made or without clips.
  const at = (d) => '2026-02-' + String(1 + d).padStart(2, '0') + 'T00:00:00Z';
  for (let round = 0; round < 40; round++) {
    const projects = [];
    const count = 1 + rand(60);
    for (let i = 0; i < count; i++) {
      const clips = rand(5) === 0 ? [] : [done(1)].concat(rand(2) ? [done(2)] : []);
      const p = { id: 'p' + i, status: ['done', 'done', 'partial', 'rendering', 'failed'][rand(5)], clipsRequested: 1 + rand(2), clips };
      if (rand(6) > 0) p.createdAt = at(rand(8));
      else if (rand(2)) p.updatedAt = at(rand(8));
      if (rand(4) === 0) p.batch = 'B' + rand(4);
      projects.push(p);
    }
    if (round % 3 === 0) projects.sort((a, b) => ((a.createdAt || '') < (b.createdAt || '') ? 1 : -1));
    if (round % 3 === 1) projects.sort((a, b) => ((a.createdAt || '') < (b.createdAt || '') ? -1 : 1));
    const site = siteRows({ all: Array.from({ length: rand(5) }, (_, k) => ({
      id: 'r' + k, single: rand(2) === 0, running: rand(5) === 0, at: at(rand(8)),
      videos: Array.from({ length: 1 + rand(2) }, (__, v) => ({ id: 'r' + k + 'v' + v, at: rand(2) ? at(rand(8)) : '' })),
    })) });
    assert.deepEqual(readyIds(boardModel(projects, site, null)), plainOrder(projects, site), 'round ' + round);
    const g = classify(projects);
    const going = projects.filter((p) => p.status === 'rendering');
    assert.deepEqual(new Set(g.running), new Set(going), 'round ' + round);
  }
});

test('large mixed lists of many times come in the order a plain stable sort gives', () => {
  let seed = 11;
  const rand = (n) => {
    seed = (seed * 16807) % 2147483647;
    return seed % n;
  };
  const at = (d) => '2026-' + String(1 + (d % 12)).padStart(2, '0') + '-' + String(1 + (d % 28)).padStart(2, '0') + 'T00:00:00Z';
  for (let round = 0; round < 30; round++) {
    const days = 1 + rand(200);
    const projects = Array.from({ length: 1 + rand(400) }, (_, i) => {
      const p = { id: 'p' + i, status: ['done', 'done', 'partial', 'rendering', 'failed'][rand(5)], clipsRequested: 1 + rand(3),
        clips: rand(6) === 0 ? [] : [done(1)].concat(rand(2) ? [done(2)] : []) };
      if (rand(8) > 0) p.createdAt = at(rand(days));
      else if (rand(2)) p.updatedAt = at(rand(days));
      if (rand(5) === 0) p.batch = 'B' + rand(12);
      return p;
    });
    if (round % 4 === 0) projects.sort((a, b) => ((a.createdAt || '') < (b.createdAt || '') ? 1 : -1));
    const site = siteRows({ all: Array.from({ length: rand(6) }, (_, k) => ({
      id: 'r' + k, single: rand(2) === 0, running: rand(5) === 0, at: at(rand(days)),
      videos: Array.from({ length: 1 + rand(2) }, (__, v) => ({ id: 'r' + k + 'v' + v, at: rand(2) ? at(rand(days)) : '' })),
    })) });
    assert.deepEqual(readyIds(boardModel(projects, site, null)), plainOrder(projects, site), 'round ' + round);
    const byTime = (a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0);
    const going = projects.filter((p) => p.status === 'rendering' || p.status === 'queued');
    const time = (p) => (typeof p.createdAt === 'string' && p.createdAt) || (typeof p.updatedAt === 'string' && p.updatedAt) || '';
    const plainRunning = going.map((p) => ({ p, time: time(p) })).sort(byTime).map((e) => e.p.id);
    assert.deepEqual(classify(projects).running.map((p) => p.id), plainRunning, 'round ' + round);
  }
});

test('cards: publish or sort by kept, missing files, badges, pills and the clip page address', () => {
  const p = {
    id: 'a b/é', status: 'done', createdAt: day(1), clipsRequested: 4, title: 'Talk',
    missingClips: [3],
    clips: [
      done(1, { kept: true, emotion: 'laugh', emotionAsked: true, expiresAt: '2026-03-04T13:00:00Z' }),
      done(2, { emotion: 'sadness', expiresAt: '2026-03-01T15:30:00Z', thumbnail: '/p/2.jpg' }),
      done(3),
      { index: 4, status: 'done' },
    ],
  };
  addSavedClip('/p/clip2.mp4');
  const host = draw([p]);
  const cards = Array.from(host.querySelectorAll('.clip-card'));
  assert.equal(cards.length, 4);
  assert.ok(cards[0].querySelector('[data-publish]') && !cards[0].querySelector('[data-sort-clip]'));
  assert.ok(cards[1].querySelector('[data-sort-clip]') && !cards[1].querySelector('[data-publish]'));
  assert.equal(cards[0].querySelector('.is-emotion').textContent.trim(), '😂 Rire');
  assert.ok(cards[0].querySelector('.is-emotion.is-asked'));
  assert.equal(cards[1].querySelector('.is-emotion'), null, 'an unknown emotion has no badge');
  assert.ok(cards[0].querySelector('.is-new'));
  assert.equal(cards[1].querySelector('.is-new'), null, 'a saved clip is not new');
  assert.ok(!cards[0].querySelector('.clip-left').classList.contains('is-alert'));
  assert.ok(cards[1].querySelector('.clip-left').classList.contains('is-alert'));
  assert.equal(cards[0].querySelector('.clip-title').getAttribute('href'), '#edit/a%20b%2F%C3%A9/1');
  assert.equal(clipHref('x', 2), '#edit/x/2');
  assert.equal(cards[1].querySelector('.clip-title').textContent, 'Talk · clip 2');
  // A picture: no video element before play. No picture: a still that loads nothing yet.
  assert.equal(cards[1].querySelector('video'), null);
  assert.ok(cards[1].querySelector('img.clip-thumb'));
  const still = cards[0].querySelector('video.clip-still');
  assert.equal(still.getAttribute('preload'), 'none');
  assert.equal(still.getAttribute('src'), null);
  for (const missing of [cards[2], cards[3]]) {
    assert.ok(missing.classList.contains('is-missing'));
    assert.equal(missing.querySelector('video, [data-play], [data-export]'), null);
  }
});

test('hostile titles stay text in headers, cards, running cards and site cards', () => {
  const evil = '<img src=x onerror=alert(1)>';
  const projects = [
    { id: 'e1', status: 'done', createdAt: day(2), clipsRequested: 2, title: evil, clips: [done(1, { title: evil }), done(2)] },
    { id: 'e2', status: 'failed', createdAt: day(3), clipsRequested: 2, title: evil, prompt: evil, clips: [] },
  ];
  const host = draw(projects, null, siteRows({ all: [{ id: 's', single: true, videos: [{ id: 'v', title: evil }] }] }));
  assert.equal(host.querySelector('img:not(.clip-thumb):not(.group-thumb)'), null);
  assert.equal(host.querySelector('[data-group="e1"] .group-title').textContent, evil);
  assert.equal(host.querySelector('[data-group="e1"] .clip-title').textContent, evil);
  assert.equal(host.querySelector('[data-group="e1"] .clip-card[data-clip="2"] .clip-title').textContent, evil + ' · clip 2');
  assert.equal(host.querySelector('.run-title').textContent, evil);
  assert.equal(host.querySelector('.is-site .clip-title').textContent, evil);
});

test('project titles, time left and the saved clips', () => {
  const cases = [
    [{ title: '  Mon talk  ' }, 'Mon talk'],
    [{ title: ' ', source: '/home/a/talk.final.mp4' }, 'talk.final'],
    [{ source: { kind: 'file', path: '/v/clip.webm' } }, 'clip'],
    [{ source: '/v/notes.backup12' }, 'notes.backup12'],
    [{}, 'Vidéo'],
  ];
  for (const [p, title] of cases) assert.equal(projectTitle({ id: 'x', ...p }), title, JSON.stringify(p));

  const hour = 3600_000;
  const left = [
    [NOW + 3 * 24 * hour + 5, /^encore 3\s+j/, false],
    [NOW + 24 * hour, /^encore 1\s+j/, true],
    [NOW + 5 * hour + 59 * 60_000, /^encore 5\s+h/, true],
    [NOW + 20_000, /^encore 1\s+min/, true],
    [NOW - hour, /^encore 1\s+min/, true],
  ];
  for (const [at, text, alert] of left) {
    const pill = timeLeft(new Date(at).toISOString(), NOW);
    assert.match(pill.text, text);
    assert.equal(pill.alert, alert, pill.text);
  }
  assert.equal(timeLeft(undefined, NOW), null);
  assert.equal(timeLeft('demain', NOW), null);

  win.localStorage.setItem('zentoria:exported', '{nope');
  assert.equal(savedClips().size, 0);
  for (let i = 0; i < 505; i++) addSavedClip('/c/' + i);
  const saved = savedClips();
  assert.equal(saved.size, 500);
  assert.ok(saved.has('/c/504') && !saved.has('/c/4'));
});

test('the clips to sort and the sort button count', () => {
  const a = { id: 'a', status: 'done', clipsRequested: 5, clips: [done(2), done(1, { kept: true }), { index: 3, status: 'failed', output: '/x' },
    { index: 4, status: 'done' }] };
  const b = { id: 'b', status: 'done', clipsRequested: 2, clips: [done(1), done(2)] };
  assert.deepEqual(clipsToSort([a, b]).map((i) => i.project.id + i.clip.index), ['a2', 'b1', 'b2']);
  const host = draw([b, { ...a, createdAt: day(1) }]);
  assert.equal(host.querySelector('[data-group="b"] [data-sort]').textContent, 'Lancer le tri · 2 clips à trier');
  const allKept = { id: 'k', status: 'done', clipsRequested: 2, clips: [done(1, { kept: true }), done(2, { kept: true })] };
  assert.equal(draw([allKept]).querySelector('[data-sort]'), null);
});
