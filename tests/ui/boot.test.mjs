import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { makeClock, makeDom, RENDERER, INDEX_HTML } from './page-env.mjs';
import { inlineScripts, scriptHash } from '../../renderer/inline-scripts.mjs';

const BRIDGE = fs.readFileSync(path.join(RENDERER, 'bridge.js'), 'utf8');

// The page with the real bridge script run inside it, timers on a manual clock.
function bootPage({ languages = ['fr-FR'], withShell = true } = {}) {
  const { win, jsdomErrors } = makeDom({ languages, runScripts: 'dangerously' });
  const clock = makeClock();
  Object.assign(win, {
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
  });
  const logged = [];
  win.console.error = (...args) => logged.push(args);
  if (withShell) {
    win.__ZENTORIA_SHELL__ = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.resolve(() => {}),
      convertFileSrc: (p) => p,
    };
  }
  const run = (source) => {
    const s = win.document.createElement('script');
    s.textContent = source;
    win.document.body.appendChild(s);
  };
  run(BRIDGE);
  const $ = (id) => win.document.getElementById(id);
  return { win, clock, logged, run, $, jsdomErrors };
}

test('the boot screen shows before any script and speaks the browser language', () => {
  const cases = [
    [['de-CH', 'en'], 'Zentoria wird geöffnet…'],
    [['pt-BR'], 'Ouverture de Zentoria…'],
    [['en-US'], 'Opening Zentoria…'],
    [['ar'], 'جارٍ فتح Zentoria…'],
  ];
  for (const [languages, text] of cases) {
    const page = bootPage({ languages });
    assert.equal(page.$('boot').hidden, false);
    assert.equal(page.$('boot-text').textContent, text, languages.join());
    assert.equal(page.$('boot-actions').hidden, true);
  }
});

test('done hides the boot screen; a later failure changes nothing', () => {
  const page = bootPage();
  page.win.zentoriaBoot.done();
  assert.equal(page.$('boot').hidden, true);
  page.win.zentoriaBoot.fail(new Error('late'));
  page.clock.advance(60000);
  assert.equal(page.$('boot-actions').hidden, true);
  assert.equal(page.logged.length, 0);
});

test('fail turns the boot screen into the error screen with retry and reset', () => {
  const page = bootPage({ languages: ['ar'] });
  page.win.zentoriaBoot.fail(new Error('broken'));
  assert.equal(page.$('boot').hidden, false);
  assert.equal(page.$('boot-text').textContent, 'تعذّر عرض Zentoria.');
  assert.equal(page.$('boot-retry-text').textContent, 'إعادة المحاولة');
  assert.match(page.$('boot-reset').getAttribute('aria-label'), /^إعادة ضبط العرض\n/);
  assert.equal(page.$('boot-reset').title, page.$('boot-reset').getAttribute('aria-label'));
  assert.equal(page.$('boot-actions').hidden, false);
  assert.equal(page.win.document.documentElement.dir, 'rtl');
  assert.equal(page.logged[0][0], '[démarrage]');
});

test('the start times out after 30 seconds', () => {
  const page = bootPage({ languages: ['en'] });
  page.clock.advance(29999);
  assert.equal(page.$('boot-actions').hidden, true);
  page.clock.advance(1);
  assert.equal(page.$('boot-actions').hidden, false);
  assert.equal(page.$('boot-text').textContent, 'Zentoria could not be displayed.');
  assert.deepEqual(page.logged[0], ['[démarrage]', 'timeout']);
});

test('a script that throws while loading, or a rejection nobody handles, reaches the error screen', () => {
  const page = bootPage();
  page.run('throw new Error("app.js broke")');
  assert.equal(page.$('boot-actions').hidden, false);
  assert.match(String(page.logged[0][1]), /app\.js broke/);

  const other = bootPage({ withShell: false });
  // Without the shell API the bridge's own second part throws, and the boot controller stays.
  assert.equal(other.$('boot-actions').hidden, false);

  // jsdom has no unhandled-rejection event; the controller's listener is called as the engine would.
  const third = bootPage();
  const event = new third.win.Event('unhandledrejection');
  event.reason = 'no_reply';
  third.win.dispatchEvent(event);
  assert.equal(third.$('boot-actions').hidden, false);
  assert.deepEqual(third.logged[0], ['[démarrage]', 'no_reply']);
});

test('retry reloads; reset clears both storages first', () => {
  const page = bootPage();
  page.win.localStorage.setItem('zentoria.style', '{"a":1}');
  page.win.localStorage.setItem('create.mode', '"ai"');
  page.win.sessionStorage.setItem('x', '1');
  page.win.zentoriaBoot.fail('x');
  page.$('boot-retry').click();
  assert.equal(page.win.localStorage.length, 2, 'retry keeps the choices');
  const reloads = () => page.jsdomErrors.filter((m) => /navigation/i.test(m)).length;
  assert.equal(reloads(), 1);
  page.$('boot-reset').click();
  assert.equal(page.win.localStorage.length, 0);
  assert.equal(page.win.sessionStorage.length, 0);
  assert.equal(reloads(), 2);
});

// The page as it is staged and the window parses it: the bridge written into the head runs
// before the body exists.
function headPage({ languages = ['fr-FR'], withShell = true, bodyScript = '' } = {}) {
  const invoked = [];
  const shellSetup = withShell
    ? '<script>window.__ZENTORIA_SHELL__ = { invoke: (c) => { window.__invoked.push(c); return Promise.resolve(null); },' +
      ' listen: () => Promise.resolve(() => {}), convertFileSrc: (p) => p };</script>'
    : '';
  const html = inlineScripts(INDEX_HTML, { 'bridge.js': BRIDGE })
    .html.replace(/<script src=[^>]+><\/script>/g, '')
    .replace('<script data-src="bridge.js">', shellSetup + '<script data-src="bridge.js">')
    .replace('</body>', bodyScript + '</body>');
  assert.ok(html.indexOf(BRIDGE) < html.indexOf('<body'), 'the bridge is a head script');
  const virtualConsole = new VirtualConsole();
  const logged = [];
  virtualConsole.on('error', (...args) => logged.push(args));
  const dom = new JSDOM(html, {
    url: 'http://localhost/index.html',
    runScripts: 'dangerously',
    virtualConsole,
    beforeParse(win) {
      win.__invoked = invoked;
      Object.defineProperty(win.navigator, 'languages', { value: languages, configurable: true });
    },
  });
  const $ = (id) => dom.window.document.getElementById(id);
  return { win: dom.window, $, invoked, logged };
}

const loaded = (win) =>
  new Promise((resolve) => {
    if (win.document.readyState !== 'loading') setTimeout(resolve, 0);
    else win.document.addEventListener('DOMContentLoaded', () => setTimeout(resolve, 0));
  });

test('run from the head, the bridge speaks to the core at once and still dresses the boot screen', async () => {
  const page = headPage({ languages: ['en-GB'] });
  await loaded(page.win);
  assert.deepEqual(page.invoked, ['renderer_alive']);
  assert.equal(page.$('boot-text').textContent, 'Opening Zentoria…');
  assert.equal(page.$('boot-actions').hidden, true);
  page.win.zentoriaBoot.done();
  assert.equal(page.$('boot').hidden, true);
  page.win.close();

  // A failure before the body exists (no shell API) shows once the boot screen is there.
  const bare = headPage({ withShell: false });
  await loaded(bare.win);
  assert.equal(bare.$('boot-actions').hidden, false);
  assert.equal(bare.$('boot-text').textContent, "Zentoria n'a pas pu s'afficher.");
  bare.win.close();

  // A body script that fails while loading reaches the error screen as before.
  const broken = headPage({ bodyScript: '<script>throw new Error("app.js broke")</script>' });
  await loaded(broken.win);
  assert.equal(broken.$('boot-actions').hidden, false);
  broken.win.close();
});

test('the staged page carries the bridge in its head, its hash alone added to the page policy', () => {
  const { html, hashes } = inlineScripts(INDEX_HTML, { 'bridge.js': BRIDGE });
  assert.deepEqual(hashes, [scriptHash(BRIDGE)]);
  assert.ok(!html.includes('<script src="bridge.js">'));
  const at = html.indexOf('<script data-src="bridge.js">' + BRIDGE + '</script>');
  assert.ok(at > 0 && at < html.indexOf('<link rel="stylesheet"'), 'before the style sheet');
  const policy = (page) => /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(page)[1].split('; ');
  const before = policy(INDEX_HTML);
  const after = policy(html);
  assert.equal(after.length, before.length);
  after.forEach((d, i) => assert.equal(d, d.startsWith('script-src ') ? before[i] + ' ' + hashes[0] : before[i]));
  // The hash is that of the page's text: sha256 over UTF-8, base64.
  assert.equal(scriptHash('alert(1)'), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");

  // What would end the element early, be changed by the parser or weaken the policy stops the build.
  const refused = [
    ['a closing tag in the text', INDEX_HTML, { 'bridge.js': 'x = "</SCRIPT>";' }],
    ['a comment opening in the text', INDEX_HTML, { 'bridge.js': 'x = "<!--";' }],
    ['a carriage return', INDEX_HTML, { 'bridge.js': 'x = 1;\r\n' }],
    ['a script the page does not load', INDEX_HTML, { 'nothing.js': 'x = 1;' }],
    ['a page without a policy', INDEX_HTML.replace(/<meta http-equiv[^>]*>/, ''), { 'bridge.js': 'x = 1;' }],
    ['a policy open to every inline script',
      INDEX_HTML.replace("script-src 'self'", "script-src 'self' 'unsafe-inline'"), { 'bridge.js': 'x = 1;' }],
  ];
  for (const [what, page, scripts] of refused) assert.throws(() => inlineScripts(page, scripts), Error, what);
});
