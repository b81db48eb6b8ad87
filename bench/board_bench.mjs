// Time to draw the first screenful of « Mes vidéos » in jsdom at 500, 5,000 and 50,000 clips
// (creations of 10), through the page's own drawing (the list parsed, the board's order, the
// sections drawn a screenful at a time), beside the parse of the list's text it starts from;
// then a redraw with an unchanged list. min / median / max.
//   node bench/board_bench.mjs [sizes, e.g. 500,5000,50000]
import { performance } from 'node:perf_hooks';
import { installGlobals, makeDom } from '../tests/ui/page-env.mjs';
import '../renderer/app/start.mjs'; // the screens above, which the board's hooks reach up to
import { createI18n } from '../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../renderer/app/shell/text.mjs';
import { SITE_MESSAGES } from '../renderer/texts/site/index.mjs';
import { env } from '../renderer/app/shell/env.mjs';
import { state } from '../renderer/app/shell/state.mjs';
import { renderLibrary } from '../renderer/app/clips/library.mjs';

const sizes = (process.argv[2] || '500,5000,50000').split(',').filter(Boolean).map(Number);
const { win } = makeDom();
installGlobals(win);
// The window watches the end of the board; the first screenful is what this measures.
win.IntersectionObserver = class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(), locale: 'fr' }));
state.info = { mediaBase: 'http://127.0.0.1:40000/0123456789abcdef0123456789abcdef' };
let text = '[]';
const api = {
  libraryList: () => Promise.resolve(text),
  workspaceVideos: () => Promise.resolve(null),
  fileSrc: (path) => 'asset://localhost/' + encodeURIComponent(path),
};
env.api = () => api;
win.location.hash = '#videos';

function library(clips) {
  const projects = [];
  for (let p = 0; p < clips / 10; p++) {
    const list = [];
    for (let c = 1; c <= 10; c++) list.push({ index: c, status: 'done', title: 'Clip ' + c, output: `/data/projects/p${p}/clip${c}.mp4`,
      // Most clips have their picture; one in ten shows a still frame instead.
      thumbnail: c % 10 === 0 ? undefined : `/data/projects/p${p}/clip${c}.jpg`, kept: c % 3 === 0,
      emotion: c % 4 === 0 ? 'hype' : undefined, expiresAt: new Date(1.7e12 + 86400_000 * (c % 5)).toISOString() });
    projects.push({ id: 'p' + p, status: 'done', title: 'Vidéo ' + p, createdAt: new Date(1.7e12 + p * 1000).toISOString(), clipsRequested: 10,
      batch: p % 50 === 0 ? 'b' + Math.floor(p / 100) : undefined, clips: list });
  }
  return JSON.stringify(projects);
}

const f = (x) => x.toFixed(1) + ' ms';
const line = (name, runs) => {
  runs.sort((a, b) => a - b);
  console.log(`${name.padEnd(52)} min ${f(runs[0])}, median ${f(runs[runs.length >> 1])}, max ${f(runs[runs.length - 1])}`);
  return runs[runs.length >> 1];
};

for (const clips of sizes) {
  const rounds = clips >= 50000 ? 5 : 9;
  const parse = [];
  const first = [];
  const again = [];
  for (let i = 0; i < rounds; i++) {
    // A new text each round: the board draws it as a new list.
    text = library(clips).replace('"Vidéo 0"', `"Vidéo 0 (${i})"`);
    const t0 = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - t0);
    const t1 = performance.now();
    await renderLibrary();
    first.push(performance.now() - t1);
    const cards = win.document.querySelectorAll('#board .clip-card').length;
    if (cards === 0 || cards > 100) throw new Error('first screenful of ' + cards + ' cards');
    const t2 = performance.now();
    await renderLibrary();
    again.push(performance.now() - t2);
  }
  const p = line(`JSON.parse of the list, ${clips} clips`, parse);
  const d = line(`  board's first screenful (jsdom)`, first);
  line(`  the same list again`, again);
  console.log(`  ratio first screenful / parse: ${(d / p).toFixed(2)}`);
}
