// The page's shell script (the one the window injects before any page script), run in a fresh
// context beside a stand-in for the window's side of large answers: a list read ahead while the
// page is idle, then asked for by the page.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = fs.readFileSync(path.join(here, '..', '..', 'src', 'shell', 'application.cpp'), 'utf8');
const SHELL_SCRIPT = /kShellScript = R"JS\(([\s\S]*?)\)JS"/.exec(source)[1];

const HEAD = '{"ok":true,"value":';

// The window as the shell sees it: each large answer pushed as bytes just before its reply (or
// kept at an address to fetch), its tag alone when the page holds that text, the stretch that
// changed when it holds an older one. `list` is the library as it stands; `fail` breaks the next
// answer of a kind.
function makePage({ pushed = true } = {}) {
  const sent = [];
  const texts = new Map(); // tag -> envelope text
  const fetched = new Map();
  let tags = 0;
  let next = 0;
  const side = { list: [], fail: null, item: null, held: [] };
  // Replies the test lets go of by hand, when it holds them.
  const holding = [];
  let hold = false;

  function tagOf(text) {
    for (const [tag, t] of texts) if (t === text) return tag;
    const tag = 't' + ++tags;
    texts.set(tag, text);
    return tag;
  }

  function answer(message) {
    const text = HEAD + JSON.stringify(side.list) + '}';
    if (side.fail === 'reply') {
      side.fail = null;
      throw new Error('window gone');
    }
    if (text.length < 64) return text;
    const have = texts.get(message.have);
    const tag = tagOf(text);
    if (have === text) return JSON.stringify({ same: tag });
    if (have !== undefined) {
      let at = 0;
      while (at < have.length && at < text.length && have[at] === text[at]) at++;
      let end = 0;
      while (end < have.length - at && end < text.length - at && have[have.length - 1 - end] === text[text.length - 1 - end]) end++;
      const delta = { base: message.have, at, cut: have.length - at - end, put: text.slice(at, text.length - end) };
      if (side.item !== null) Object.assign(delta, { index: side.item, item: JSON.stringify(side.list[side.item]) });
      side.item = null;
      return JSON.stringify({ delta, tag });
    }
    const token = 'k' + ++next;
    if (message.push) {
      const bytes = side.fail === 'bytes' ? null : new TextEncoder().encode(text);
      if (side.fail === 'bytes') side.fail = null;
      win.__zentoriaShellAnswer(token, bytes);
      return JSON.stringify({ push: token, tag });
    }
    fetched.set(token, text);
    return JSON.stringify({ ref: token, tag });
  }

  // Large parses the page makes, by length: what each step costs it.
  const parses = [];
  const json = {
    parse: (text) => {
      if (text.length > 1000) parses.push(text.length);
      return JSON.parse(text);
    },
    stringify: JSON.stringify,
  };
  const win = {
    JSON: json,
    TextDecoder,
    setTimeout,
    clearTimeout,
    console,
    fetch: (url) => {
      if (side.fail === 'fetch') {
        side.fail = null;
        return Promise.reject(new TypeError('Load failed'));
      }
      const token = url.split('/').pop();
      const body = fetched.get(token);
      fetched.delete(token);
      return Promise.resolve({ ok: body !== undefined, text: () => Promise.resolve(body) });
    },
    webkit: {
      messageHandlers: {
        zentoria: {
          postMessage(text) {
            const message = JSON.parse(text);
            sent.push(message);
            const reply = () => Promise.resolve().then(() => answer(message));
            if (!hold) return reply();
            return new Promise((resolve, reject) => holding.push(() => reply().then(resolve, reject)));
          },
        },
      },
    },
  };
  if (pushed) win.__zentoriaShellAnswersPushed = true;
  win.window = win;
  vm.runInContext(SHELL_SCRIPT, vm.createContext(win));
  const shell = win.__ZENTORIA_SHELL__;
  return {
    shell,
    side,
    sent,
    parses,
    list: () => shell.invoke('library_list', {}),
    ahead: () => shell.readAhead('library_list', {}),
    asks: () => sent.filter((m) => m.cmd === 'library_list'),
    // Replies wait from now until let go of.
    holdReplies: () => { hold = true; },
    letGo: () => { hold = false; holding.splice(0).forEach((go) => go()); },
  };
}

const plain = (value) => JSON.parse(JSON.stringify(value));

function library(n) {
  return Array.from({ length: n }, (_, i) => ({ id: 'p' + i, title: 'source ' + i, clips: [{ index: 1, caption: 'c'.repeat(200) }] }));
}

test('a list read ahead answers the first call from the text it left, as the library stands at the call', async (t) => {
  const cases = [
    ['unchanged', () => {}, null],
    ['one creation retitled', (list) => { list[3].title = 'changé'; }, 3],
    ['a creation added in front', (list) => { list.unshift({ id: 'new', title: 'nouvelle', clips: [] }); }, null],
    ['a creation removed', (list) => { list.splice(5, 1); }, null],
  ];
  for (const [name, change, item] of cases) {
    await t.test(name, async () => {
      for (const pushed of [true, false]) {
        const page = makePage({ pushed });
        page.side.list = library(20);
        assert.equal(await page.ahead(), true);
        // Read ahead, the text is kept as it came: the page parsed nothing of it yet.
        assert.deepEqual(page.parses, []);
        change(page.side.list);
        page.side.item = item;
        const asked = page.asks().length;
        const value = await page.list();
        assert.deepEqual(plain(value), page.side.list, pushed ? 'pushed' : 'fetched');
        // The call asked against the text read ahead, and got no whole list.
        const call = page.asks()[asked];
        assert.equal(typeof call.have, 'string');
        assert.equal(page.asks().length, asked + 1);
        // Later calls follow on from it: unchanged, then changed inside one creation.
        assert.deepEqual(plain(await page.list()), page.side.list);
        page.side.list[0].title = 'encore';
        page.side.item = 0;
        assert.deepEqual(plain(await page.list()), page.side.list);
        assert.equal(page.shell.answerTag(value) !== null, true);
      }
    });
  }
});

test('a call made while the list is read ahead joins it: the list comes over once', async () => {
  const page = makePage();
  page.side.list = library(20);
  page.holdReplies();
  const ahead = page.ahead();
  const first = page.list();
  const second = page.list();
  // The calls wait for the read ahead instead of asking beside it.
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(page.asks().length, 1);
  // The library changes before the read ahead's answer is read: the calls still get it as it is.
  page.letGo();
  page.side.list[2].title = 'changé entre-temps';
  assert.equal(await ahead, true);
  const [a, b] = await Promise.all([first, second]);
  assert.deepEqual(plain(a), page.side.list);
  assert.deepEqual(plain(b), page.side.list);
  assert.notEqual(a, b);
  const asks = page.asks();
  assert.equal(asks.filter((m) => !m.have).length, 1, 'the whole list asked once');
  assert.equal(asks.slice(1).every((m) => typeof m.have === 'string'), true);
});

test('a read ahead gives way to what the page does, and a failed one leaves the call as it was', async (t) => {
  await t.test('once a page', async () => {
    const page = makePage();
    page.side.list = library(20);
    assert.equal(await page.ahead(), true);
    assert.equal(await page.ahead(), false);
    assert.equal(page.asks().length, 1);
  });
  await t.test('not while a call asks for the same answer', async () => {
    const page = makePage();
    page.side.list = library(20);
    const call = page.list();
    assert.equal(await page.ahead(), false);
    assert.deepEqual(plain(await call), page.side.list);
    assert.equal(page.asks().length, 1);
  });
  await t.test('not once the page holds it', async () => {
    const page = makePage();
    page.side.list = library(20);
    await page.list();
    assert.equal(await page.ahead(), false);
    assert.equal(page.asks().length, 1);
  });
  await t.test('a small answer, sent whole, is not kept', async () => {
    const page = makePage();
    page.side.list = [];
    assert.equal(await page.ahead(), false);
    assert.deepEqual(plain(await page.list()), []);
    assert.equal(page.asks()[1].have, undefined);
  });
  for (const fail of ['reply', 'bytes']) {
    await t.test('failed: ' + fail, async () => {
      const page = makePage();
      page.side.list = library(20);
      page.side.fail = fail;
      assert.equal(await page.ahead(), false);
      // The call asks for the whole list, as a page that never read ahead does.
      assert.deepEqual(plain(await page.list()), page.side.list);
      assert.equal(page.asks()[1].have, undefined);
      assert.equal(page.asks()[1].push, true);
    });
  }
});

test('a large answer whose fetch fails outright ends its call as lost, and the next call asks whole', async () => {
  const page = makePage({ pushed: false });
  page.side.list = library(20);
  page.side.fail = 'fetch';
  await assert.rejects(page.list(), (err) => err === 'command answer lost');
  assert.deepEqual(plain(await page.list()), page.side.list);
  assert.equal(page.asks()[1].have, undefined);
});
