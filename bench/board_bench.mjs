// Time to draw « Mes vidéos » for a library of 5,000 clips in jsdom: min / median / max.
import { performance } from 'node:perf_hooks';
import { installGlobals, makeDom } from '../tests/ui/page-env.mjs';
import { createI18n } from '../renderer/app/i18n.mjs';
import { desktopTables, useI18n } from '../renderer/app/text.mjs';
import { SITE_MESSAGES } from '../renderer/texts/site/index.mjs';
import { env } from '../renderer/app/env.mjs';
import { state } from '../renderer/app/state.mjs';
import { boardHtml, parseLibrary } from '../renderer/app/library.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(), locale: 'fr' }));
state.info = { mediaBase: 'http://127.0.0.1:40000/0123456789abcdef0123456789abcdef' };
env.api = () => ({ fileSrc: (path) => 'asset://localhost/' + encodeURIComponent(path) });
const projects = [];
for (let p = 0; p < 500; p++) {
  const clips = [];
  for (let c = 1; c <= 10; c++) clips.push({ index: c, status: 'done', title: 'Clip ' + c, output: `/data/projects/p${p}/clip${c}.mp4`,
    // Most clips have their picture; one in ten shows a still frame instead.
    thumbnail: c % 10 === 0 ? undefined : `/data/projects/p${p}/clip${c}.jpg`, kept: c % 3 === 0,
    emotion: c % 4 === 0 ? 'hype' : undefined, expiresAt: new Date(1.7e12 + 86400_000 * (c % 5)).toISOString() });
  projects.push({ id: 'p' + p, status: 'done', title: 'Vidéo ' + p, createdAt: new Date(1.7e12 + p * 1000).toISOString(), clipsRequested: 10,
    batch: p % 50 === 0 ? 'b' + Math.floor(p / 100) : undefined, clips });
}
const text = JSON.stringify(projects);
const runs = [];
for (let i = 0; i < 9; i++) {
  const host = win.document.createElement('div');
  const start = performance.now();
  host.innerHTML = boardHtml(parseLibrary(text), null);
  runs.push(performance.now() - start);
  if (host.querySelectorAll('.clip-card').length !== 5000) throw new Error('wrong card count');
}
const build = [];
for (let i = 0; i < 9; i++) {
  const start = performance.now();
  boardHtml(parseLibrary(text), null);
  build.push(performance.now() - start);
}
build.sort((a, b) => a - b);
runs.sort((a, b) => a - b);
const f = (x) => x.toFixed(1) + ' ms';
console.log(`board markup of 5000 clips (parse + build): min ${f(build[0])}, median ${f(build[4])}, max ${f(build[8])}`);
console.log(`board of 5000 clips (jsdom, parse + draw): min ${f(runs[0])}, median ${f(runs[4])}, max ${f(runs[8])}`);
