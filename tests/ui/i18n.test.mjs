import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { applyLocale, createI18n, knownError, LOCALES, pickLocale } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { EDITOR_MESSAGES } from '../../renderer/texts/editor/index.mjs';
import { SUBTITLE_LANGUAGES, SUBTITLE_STYLES, CREDITS_PER_USD } from '../../renderer/texts/tables.mjs';
import { SUBTITLE_LANGUAGES as COMPOSER_LANGUAGES } from '../../renderer/app/clips/composer.mjs';
import { LANGUAGES as EDITOR_LANGUAGES } from '../../renderer/editor/data/styles.mjs';

const desktop = desktopTables(DESKTOP_MESSAGES);

function i18n(locale, site = SITE_MESSAGES, tables = desktop) {
  return createI18n({ site, desktop: tables, locale });
}

function without(tables, locale, key) {
  const copy = { ...tables, [locale]: { ...tables[locale] } };
  delete copy[locale][key];
  return copy;
}

test('desktop texts fall back to English then French, site texts to French', () => {
  const de = i18n('de', without(SITE_MESSAGES, 'de', 'common:close'), without(desktop, 'de', 'confirm.quit'));
  assert.equal(de.t('desktop:confirm.quit'), 'Quit');
  assert.equal(de.t('common:close'), 'Fermer');
  const noEnglish = i18n('de', SITE_MESSAGES, without(without(desktop, 'de', 'confirm.quit'), 'en', 'confirm.quit'));
  assert.equal(noEnglish.t('desktop:confirm.quit'), 'Quitter');
  // A locale without its own application table reads English.
  const bare = i18n('ja', SITE_MESSAGES, { fr: desktop.fr, en: desktop.en });
  assert.equal(bare.t('desktop:tray.open'), 'Open Zentoria');
  assert.equal(i18n('fr').t('settings:nav.videos'), 'Mes clips');
});

test('a missing text shows its dotted key, never an empty string', () => {
  const fr = i18n('fr');
  assert.equal(fr.t('desktop:error.nothing'), 'error.nothing');
  assert.equal(fr.t('videos:nothing.here'), 'nothing.here');
  assert.equal(fr.t('nocolon'), 'nocolon');
  assert.equal(fr.errorText('nothing'), "La création n'a pas abouti. Réessayez.");
});

test('plural records follow each language’s categories', () => {
  const cases = [
    ['fr', 0, '0 vidéo'],
    ['fr', 1, '1 vidéo'],
    ['fr', 2, '2 vidéos'],
    ['en', 0, '0 videos'],
    ['en', 1, '1 video'],
    ['ja', 1, '1 本の動画'],
    ['ru', 1, '1 видео'],
    ['ru', 3, '3 видео'],
    ['ar', 0, 'لا فيديو'],
    ['ar', 1, 'فيديو واحد'],
    ['ar', 2, 'فيديوهان'],
    ['ar', 3, '3 فيديوهات'],
    ['ar', 11, '11 فيديو'],
  ];
  for (const [locale, count, want] of cases) {
    assert.equal(i18n(locale).t('desktop:videos.count', { count }), want, `${locale} ${count}`);
  }
  const ru = i18n('ru');
  assert.equal(ru.t('videos:jobs.runningCount', { count: 1 }), '1 создание в работе');
  assert.equal(ru.t('videos:jobs.runningCount', { count: 3 }), '3 создания в работе');
  assert.equal(ru.t('videos:jobs.runningCount', { count: 5 }), '5 созданий в работе');
  assert.equal(ru.t('videos:jobs.runningCount', { count: 21 }), '21 создание в работе');
  // No count reads as 0: French "one", and the placeholder stays as written.
  assert.equal(i18n('fr').t('desktop:videos.count'), '{count} vidéo');
});

test('placeholders take their variables; null or absent ones stay literal', () => {
  const fr = i18n('fr');
  assert.equal(fr.t('desktop:settings.version', { version: '0.5.168' }), 'Version 0.5.168');
  assert.equal(fr.t('desktop:settings.version', { version: null }), 'Version {version}');
  assert.equal(fr.t('desktop:settings.version'), 'Version {version}');
  assert.equal(fr.t('desktop:settings.version', { version: 0 }), 'Version 0');
  assert.equal(fr.t('settings:menu.account', { name: '<b>Ana</b>' }), 'Compte de <b>Ana</b>');
});

test('errorText: link refusals, codes, the unknown code and the wait', () => {
  const fr = i18n('fr');
  assert.equal(fr.errorText('link_refused'), SITE_MESSAGES.fr['videos:videoPage.importRefused']);
  assert.equal(fr.errorText('link_not_video'), SITE_MESSAGES.fr['videos:videoPage.importNotVideo']);
  assert.equal(fr.errorText('link_inaccessible'), SITE_MESSAGES.fr['videos:videoPage.importInaccessible']);
  assert.equal(fr.errorText('link_unavailable'), SITE_MESSAGES.fr['videos:videoPage.importUnavailable']);
  assert.equal(fr.errorText('busy'), 'Une création est déjà en cours.');
  assert.equal(fr.errorText('what_is_this'), "La création n'a pas abouti. Réessayez.");
  const waits = [
    [1, 1],
    [30, 1],
    [60, 1],
    [61, 2],
    [3600, 60],
  ];
  for (const [seconds, minutes] of waits) {
    assert.equal(fr.errorText('rate_limited', seconds),
      `Trop de liens d'un coup. Réessayez dans un instant. Réessayez dans ${minutes} min.`, `${seconds} s`);
  }
  assert.equal(i18n('en').errorText('offline', 61), 'No internet connection. Reconnect, then try again. Try again in 2 min.');
});

test('knownError keeps plain codes only', () => {
  assert.equal(knownError('offline'), 'offline');
  assert.equal(knownError('login_timeout'), 'login_timeout');
  assert.equal(knownError('Offline'), 'unknown');
  assert.equal(knownError('pas de réseau'), 'unknown');
  assert.equal(knownError(new Error('disk_full')), 'disk_full');
  assert.equal(knownError(''), 'unknown');
  assert.equal(knownError(null), 'unknown');
});

test('the locale comes from the first supported preferred language; Arabic turns the page', () => {
  assert.equal(pickLocale(['pt-BR', 'es-MX']), 'es');
  assert.equal(pickLocale(['pt-BR']), 'fr');
  assert.equal(pickLocale([]), 'fr');
  assert.equal(pickLocale(['DE-ch', 'en']), 'de');
  const dom = new JSDOM('<html lang="fr"><body></body></html>');
  applyLocale(dom.window.document, i18n(pickLocale(['ar-EG'])));
  assert.equal(dom.window.document.documentElement.lang, 'ar');
  assert.equal(dom.window.document.documentElement.dir, 'rtl');
  applyLocale(dom.window.document, i18n('en'));
  assert.equal(dom.window.document.documentElement.dir, 'ltr');
  assert.equal(i18n('ar').t('common:close'), 'إغلاق');
});

test('formatters and n', () => {
  const fr = i18n('fr');
  assert.equal(fr.n(null), '—');
  assert.equal(fr.n(undefined), '—');
  assert.equal(fr.n(1234.5).replace(/\s/g, ' '), '1 234,5');
  assert.match(fr.formatDate(Date.UTC(2026, 0, 15, 12)), /15 janv/);
});

test('translatePage fills text, labels and titles from the keys', () => {
  const dom = new JSDOM('<p data-t="common:close"></p><button data-t-label="common:cancel" data-t-title="desktop:tray.quit"></button>');
  i18n('en').translatePage(dom.window.document);
  assert.equal(dom.window.document.querySelector('p').textContent, 'Close');
  const b = dom.window.document.querySelector('button');
  assert.equal(b.getAttribute('aria-label'), 'Cancel');
  assert.equal(b.getAttribute('title'), 'Quit Zentoria');
});

test('shared tables', () => {
  assert.equal(SUBTITLE_STYLES.defaultStyleId, 'sub-clean-line');
  assert.ok(SUBTITLE_STYLES.styles.some((s) => s.id === SUBTITLE_STYLES.defaultStyleId));
  assert.equal(CREDITS_PER_USD, 36.5);
});

test('one table of subtitle languages: 99 codes in the service order, for every reader', () => {
  const order = ('fr en es de it pt nl pl sv da nb fi cs ro hu tr id ms vi ru uk el ar he hi zh ja ko th ca hr la mi ' +
    'cy sk lv az sl et br eu is bs sq sw gl sn yo so af oc uz fo ht tk nn mt lb tl mg ln ha jv su haw bg mk mn kk be ' +
    'tg tt ba sr ur fa sd ps yi mr ne sa bn as ta ml te kn pa gu si km lo my bo am hy ka yue').split(' ');
  assert.equal(order.length, 99);
  assert.deepEqual([...SUBTITLE_LANGUAGES], order);
  assert.equal(COMPOSER_LANGUAGES, SUBTITLE_LANGUAGES, 'the composer reads the shared table');
  // The editor's table adds names and scripts to the same codes.
  assert.deepEqual(Object.keys(EDITOR_LANGUAGES), order);
});

function placeholders(value) {
  const texts = typeof value === 'string' ? [value] : Object.values(value);
  return [...new Set(texts.flatMap((text) => text.match(/\{\w+\}/g) || []))].sort();
}

test('every locale of both tables holds every key with the French placeholders', () => {
  const tables = [
    ['site', SITE_MESSAGES],
    ['desktop', desktop],
    ['editor', EDITOR_MESSAGES],
  ];
  for (const [name, table] of tables) {
    assert.deepEqual(Object.keys(table).sort(), [...LOCALES].sort(), name + ' locales');
    const reference = table.fr;
    for (const locale of LOCALES) {
      const own = table[locale];
      assert.deepEqual(Object.keys(own).sort(), Object.keys(reference).sort(), `${name} ${locale} keys`);
      for (const [key, value] of Object.entries(own)) {
        assert.deepEqual(placeholders(value), placeholders(reference[key]), `${name} ${locale} ${key}`);
        if (typeof value !== 'string') {
          assert.equal(typeof value.other, 'string', `${name} ${locale} ${key} has other`);
          const allowed = new Intl.PluralRules(locale).resolvedOptions().pluralCategories;
          for (const category of Object.keys(value)) assert.ok(allowed.includes(category), `${locale} ${key} ${category}`);
        } else {
          assert.notEqual(value.trim(), '', `${name} ${locale} ${key} is empty`);
        }
      }
    }
  }
});

// A key written twice in one table silently keeps the last text; tables merged from two screens
// must not hide one screen's text that way.
test('no table writes a key twice', async () => {
  const { readdirSync, readFileSync } = await import('node:fs');
  const root = new URL('../../renderer/texts/', import.meta.url);
  for (const kind of ['desktop', 'site', 'editor']) {
    for (const name of readdirSync(new URL(kind + '/', root))) {
      if (!name.endsWith('.mjs') || name === 'index.mjs') continue;
      const source = readFileSync(new URL(kind + '/' + name, root), 'utf8');
      const seen = new Set();
      for (const m of source.matchAll(/^\s*(['"])([^'"\n]+)\1\s*:/gm)) {
        assert.ok(!seen.has(m[2]), kind + '/' + name + ' writes ' + m[2] + ' twice');
        seen.add(m[2]);
      }
    }
  }
});
