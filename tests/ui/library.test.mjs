import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeDom } from './page-env.mjs';
import { createI18n } from '../../renderer/app/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/text.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { boardHtml, classify, parseLibrary, projectTitle } from '../../renderer/app/library.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(), locale: 'fr' }));

const done = (index) => ({ index, status: 'done', output: '/p/clip' + index + '.mp4' });
const fixture = [
  { id: 'partial', status: 'failed', createdAt: '2026-01-02T00:00:00Z', clipsRequested: 3, clips: [done(1), { index: 2, status: 'failed' }] },
  { id: 'running', status: 'rendering', createdAt: '2026-01-03T00:00:00Z', clipsRequested: 2, clips: [] },
  { id: 'empty', status: 'failed', createdAt: '2026-01-01T00:00:00Z', clips: [] },
  { id: 'old', status: 'done', createdAt: '2025-12-01T00:00:00Z', title: '<img src=x onerror=alert(1)>', clipsRequested: 1, clips: [done(1)] },
];

test('groups: a partial creation with one finished clip is ready and can be relaunched', () => {
  const g = classify(parseLibrary(JSON.stringify(fixture)));
  assert.deepEqual(g.running.map((p) => p.id), ['running']);
  assert.deepEqual(g.ready.map((p) => p.id), ['partial', 'old']);
  assert.deepEqual(g.others.map((p) => p.id), ['empty']);
  const host = win.document.createElement('div');
  host.innerHTML = boardHtml(fixture, null);
  const partial = host.querySelector('[data-group="partial"]');
  assert.ok(partial.querySelector('[data-resume]'));
  assert.equal(host.querySelector('[data-group="old"] [data-resume]'), null);
  assert.equal(host.querySelectorAll('.clip-card').length, 2);
});

test('a hostile title stays text; the running filter shows only the creations being made', () => {
  const host = win.document.createElement('div');
  host.innerHTML = boardHtml(fixture, null);
  assert.equal(host.querySelector('img'), null);
  assert.equal(host.querySelector('[data-group="old"] .board-head').textContent.trim(), '<img src=x onerror=alert(1)>');
  host.innerHTML = boardHtml(fixture, 'running');
  assert.equal(host.querySelectorAll('.clip-card').length, 0);
  assert.equal(projectTitle({ id: 'x', source: '/home/a/talk.mp4' }), 'talk.mp4');
  assert.deepEqual(parseLibrary('[{"id": 3}, null, {"id": "ok"}]').map((p) => p.id), ['ok']);
});
