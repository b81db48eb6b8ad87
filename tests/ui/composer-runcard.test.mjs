import test from 'node:test';
import assert from 'node:assert/strict';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { localRunCardHtml, runCardModel } from '../../renderer/app/clips/runcard.mjs';

useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const NOW = Date.parse('2026-03-10T14:05:00Z');
const ago = (s) => new Date(NOW - s * 1000).toISOString();
const clips = (n) => Array.from({ length: n }, (_, i) => ({ index: i + 1, status: 'done' }));

test('the running card reads the step, percent and time left of a creation', () => {
  const cases = [
    // project, context, phrase, percent, time left
    [{ status: 'rendering', createdAt: ago(30) }, { mine: true, live: { step: 'download', ratio: 0.1 } },
      'Import de la vidéo…', 10, 'Encore 5 min environ'],
    [{ status: 'rendering', cleanup: true, createdAt: ago(300) }, { mine: true, live: { step: 'transcribe', ratio: 0.5 } },
      'Nettoyage du clip…', 50, 'Encore 5 min environ'],
    [{ status: 'rendering', createdAt: ago(300) }, { mine: true, live: { step: 'select', ratio: 0.25 } },
      'Analyse de la vidéo…', 25, 'Encore 15 min environ'],
    [{ status: 'rendering', clipsRequested: 3, clips: clips(1), createdAt: ago(120) }, { mine: false },
      'Montage des clips : 1 sur 3', 42, 'Encore 3 min environ'],
    [{ status: 'rendering', clipsRequested: 3, clips: clips(1), createdAt: ago(15) }, { mine: false },
      'Montage des clips : 1 sur 3', 42, null],
    [{ status: 'rendering', clipsRequested: 2, clips: clips(2), createdAt: ago(50) }, { mine: false },
      'Montage des clips : 2 sur 2', 99, "Moins d'une minute"],
    [{ status: 'queued', createdAt: ago(100) }, { mine: true, live: { step: 'transcribe', ratio: 0.05 } },
      'Analyse de la vidéo…', 5, null],
    [{ status: 'queued', createdAt: ago(100) }, { mine: false, live: { step: 'render', ratio: 0.9 } },
      'Préparation…', null, null],
    [{ status: 'rendering', clips: clips(1), createdAt: ago(100) }, { mine: false }, 'Montage des clips…', 99,
      "Moins d'une minute"],
    [{ status: 'cancelled', clipsRequested: 3, createdAt: ago(100) }, { mine: false }, 'Annulé.', null, null],
    [{ status: 'failed', createdAt: ago(100) }, { mine: true, live: { step: 'render', ratio: 0.5 } },
      "La création s'est arrêtée.", null, null],
  ];
  for (const [p, context, phrase, percent, left] of cases) {
    const m = runCardModel({ id: 'p1', ...p }, { now: NOW, ...context });
    assert.deepEqual([m.phrase, m.percent, m.left], [phrase, percent, left], JSON.stringify([p, context]));
  }
});

test('the running card: stop only for the job running here, « Relancer » once stopped, outside text as text', () => {
  const hostile = { id: 'p1', status: 'rendering', title: '<img src=x onerror=alert(1)>', prompt: '"><script>x</script>',
    createdAt: '2026-03-10T09:07:00', clips: [] };
  const html = localRunCardHtml(hostile, { mine: true, live: { step: 'prepare', ratio: 0 }, now: NOW });
  assert.ok(!html.includes('<img src=x'));
  assert.ok(!html.includes('<script>'));
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(html.includes('« &quot;&gt;&lt;script&gt;x&lt;/script&gt; »'));
  assert.ok(html.includes('Lancée le 10 mars à 09:07'));
  assert.ok(html.includes('data-stop'));
  assert.ok(!html.includes('data-resume'));
  assert.ok(html.includes('style="width:3%"'), 'the bar is never narrower than 3 %');
  const other = localRunCardHtml({ ...hostile, title: 'A' }, { mine: false, now: NOW });
  assert.ok(!other.includes('data-stop'));
  assert.ok(other.includes('is-indeterminate'));
  const stopped = localRunCardHtml({ ...hostile, status: 'failed' }, { mine: true, now: NOW });
  assert.ok(stopped.includes('data-resume') && !stopped.includes('data-stop') && !stopped.includes('progress'));
  assert.ok(localRunCardHtml({ id: 'p2', status: 'queued', cleanup: true, source: '/h/u/court.mp4' }, { now: NOW })
    .includes('Nettoyage de clips</div><div class="run-title truncate">court.mp4'));
});
