// The editor page inside the whole interface: the routes that reach it, job messages routed to it
// while a re-export runs, the composer held busy meanwhile, and the updater's view of its work.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { state } from '../../renderer/app/shell/state.mjs';
import { lostWork } from '../../renderer/app/update/update.mjs';
import { PRELOAD_DELAY_MS, PROBE_MS, editing } from '../../renderer/app/editor/editorhost.mjs';

const { win } = makeDom();
installGlobals(win);
Object.defineProperty(globalThis, 'crypto', { value: globalThis.crypto, configurable: true });
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);

const mounts = [];
const library = [{ id: 'p', title: 'Ma vidéo', status: 'done', clips: [{ index: 1, status: 'done', kept: true, title: 'Un', output: '/p/1.mp4' }] }];
const fake = makeApi({
  sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  appInfo: { version: '0.5.168', mediaBase: 'http://127.0.0.1:9/k' },
  libraryList: () => JSON.stringify(library),
  clipEditState: () => ({ clip: { startSec: 10, endSec: 40, captions: [] }, source: '/v/talk.mp4', draft: null, preview: null, layout: null, planned: false }),
  editJob: (projectId) => ({ projectId }),
  startJob: () => ({ projectId: 'q' }),
  filePreview: () => ({ ok: true, durationSec: 60, image: null }),
});
env.api = () => fake.api;
const jobs = () => fake.calls.filter((c) => c.name === 'editJob');

async function go(hash) {
  // jsdom fires hashchange from a timer of its own.
  const changed = new Promise((resolve) => win.addEventListener('hashchange', resolve, { once: true }));
  win.location.hash = hash;
  await changed;
  await settleAll(10);
  clock.advance(PROBE_MS);
  await settleAll(10);
}

function jobMessage(m) {
  fake.emit('onJobMessage', m);
}

test('routes, the way back, job messages while a re-export runs, and the queue behind a creation job', async () => {
  await start();
  await settleAll();
  // The editor script is not asked for at start, only once the clips board has settled.
  clock.advance(PRELOAD_DELAY_MS * 3);
  assert.equal(win.document.querySelector('script[src="editor.js"]'), null, 'no editor script at start');
  await go('#videos');
  clock.advance(PRELOAD_DELAY_MS);
  await settleAll(10);
  const script = win.document.querySelector('script[src="editor.js"]');
  assert.ok(script, 'the board asks for the editor script');
  win.ZENTORIA_EDITOR = {
    mount(element, options) {
      const m = { options, unmounted: false };
      mounts.push(m);
      return () => {
        m.unmounted = true;
      };
    },
  };
  script.dispatchEvent(new win.Event('load'));

  // An old address becomes the edit address, in place; the way back is « Créer ».
  await go('#creer');
  const steps = win.history.length;
  await go('#clip/p/1');
  assert.equal(win.location.hash, '#edit/p/1');
  assert.equal(win.history.length, steps + 1);
  assert.equal(mounts.length, 1);
  assert.equal(mounts[0].options.backHref, '#creer');
  assert.ok($('bar-filters').querySelector('a.is-current[href="#creer"]'), 'the places mark Créer');
  assert.equal(lostWork(), true, 'the open editor counts for the updater');

  mounts[0].options.onRender({ version: 1, segments: [{ start: 10, end: 30 }] }, []);
  await go('#videos');
  assert.equal(mounts[0].unmounted, true);
  assert.equal(jobs().length, 1);
  assert.equal(state.running, true);
  assert.ok($('run').classList.contains('is-busy'), 'the composer shows the re-export as its job');

  // Back on the clip: its messages reach the pill; the exit ends it for everyone.
  await go('#edit/p/1');
  const pill = $('view-edit').querySelector('.edit-pill');
  jobMessage({ type: 'stage', step: 'render', ratio: 0.5 });
  assert.equal(pill.querySelector('.edit-pill-percent').textContent, '50 %');
  assert.equal($('job-card').hidden, true, 'the composer keeps its card for its own jobs');
  jobMessage({ type: 'done', status: 'done', code: 0, cancelled: false });
  jobMessage({ type: 'exit', code: 0 });
  clock.advance(0);
  await settleAll();
  assert.equal(editing.active, false);
  assert.equal(state.running, false);
  assert.equal($('run').classList.contains('is-busy'), false);
  assert.equal(pill.hidden, true);

  // A draft left while a creation job runs waits for that job's end, then runs as the job.
  mounts[1].options.onRender({ version: 2, segments: [{ start: 10, end: 30 }] }, []);
  jobMessage({ type: 'stage', step: 'transcribe', ratio: 0.1 });
  assert.equal(state.running, true);
  await go('#videos');
  assert.equal(jobs().length, 1, 'not beside a creation job');
  assert.equal(lostWork(), true, 'a waiting draft counts for the updater');
  jobMessage({ type: 'exit', code: 0 });
  clock.advance(0);
  await settleAll();
  assert.equal(jobs().length, 2);
  assert.equal(state.running, true, 'every listener saw the old exit before the re-export counted as running');

  // One re-export after another: the next one still counts as the running job.
  await go('#edit/p/1');
  mounts[2].options.onRender({ version: 3, segments: [{ start: 11, end: 30 }] }, []);
  await go('#videos');
  jobMessage({ type: 'done', status: 'done', code: 0, cancelled: false });
  jobMessage({ type: 'exit', code: 0 });
  clock.advance(0);
  await settleAll();
  assert.equal(jobs().length, 3);
  assert.equal(state.running, true);
  assert.equal(editing.active, true);
  jobMessage({ type: 'done', status: 'done', code: 0, cancelled: false });
  jobMessage({ type: 'exit', code: 0 });
  clock.advance(0);
  await settleAll();
  assert.equal(state.running, false);
  assert.equal(lostWork(), false);
});
