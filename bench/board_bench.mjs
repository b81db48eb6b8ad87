// Time to draw « Mes vidéos » for a library of 5,000 clips in jsdom: min / median / max.
import { performance } from 'node:perf_hooks';
import { installGlobals, makeDom } from '../tests/ui/page-env.mjs';
import { createI18n } from '../renderer/app/i18n.mjs';
import { desktopTables, useI18n } from '../renderer/app/text.mjs';
import { SITE_MESSAGES } from '../renderer/texts/site/index.mjs';
import { boardHtml, parseLibrary } from '../renderer/app/library.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(), locale: 'fr' }));
const projects = [];
for (let p = 0; p < 500; p++) {
  const clips = [];
  for (let c = 1; c <= 10; c++) clips.push({ index: c, status: 'done', title: 'Clip ' + c, output: `/data/projects/p${p}/clip${c}.mp4` });
  projects.push({ id: 'p' + p, status: 'done', title: 'Vidéo ' + p, createdAt: new Date(1.7e12 + p * 1000).toISOString(), clipsRequested: 10, clips });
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
