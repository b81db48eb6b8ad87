// Text lookup over the site and application tables, the page's locale, and the error sentences.
import { fill } from '../../common/fill.mjs';
import { LOCALES } from '../../common/locales.mjs';

export { LOCALES };

const LINK_ERRORS = {
  link_refused: 'videos:videoPage.importRefused',
  link_not_video: 'videos:videoPage.importNotVideo',
  link_inaccessible: 'videos:videoPage.importInaccessible',
  link_unavailable: 'videos:videoPage.importUnavailable',
};

// The first preferred language whose primary part is one of ours; French otherwise.
export function pickLocale(languages, supported = LOCALES, fallback = 'fr') {
  for (const tag of languages || []) {
    const primary = String(tag || '').toLowerCase().split('-')[0];
    if (supported.includes(primary)) return primary;
  }
  return fallback;
}

export function browserLanguages(nav) {
  if (!nav) return [];
  if (Array.isArray(nav.languages) && nav.languages.length > 0) return nav.languages;
  return nav.language ? [nav.language] : [];
}

export function knownError(value) {
  if (value === null || value === undefined) return 'unknown';
  const text = typeof value === 'string' ? value : value instanceof Error ? value.message : String(value);
  return /^[a-z_]+$/.test(text) ? text : 'unknown';
}

function isRecord(value) {
  return value !== null && typeof value === 'object';
}

// site: locale -> flat table; desktop: locale -> table (fr and en at least).
export function createI18n({ site, desktop, locale }) {
  const plurals = new Intl.PluralRules(locale);
  const shortDate = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short' });
  const dateTime = new Intl.DateTimeFormat(locale, {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
  const numbers = new Intl.NumberFormat(locale);

  function reduce(value, vars) {
    if (typeof value === 'string') return value;
    if (!isRecord(value)) return undefined;
    const count = Number(vars.count ?? 0);
    const chosen = value[plurals.select(Number.isFinite(count) ? count : 0)];
    return typeof chosen === 'string' ? chosen : typeof value.other === 'string' ? value.other : undefined;
  }

  function lookup(key, vars) {
    const colon = key.indexOf(':');
    const ns = colon < 0 ? key : key.slice(0, colon);
    const rest = colon < 0 ? '' : key.slice(colon + 1);
    let tables;
    if (ns === 'desktop') {
      tables = [desktop[locale] || desktop.en, desktop.en, desktop.fr].map((table) => table && table[rest]);
    } else {
      tables = [site[locale], site.fr].map((table) => table && table[key]);
    }
    for (const value of tables) {
      const text = reduce(value, vars);
      if (typeof text === 'string') return { found: true, text };
    }
    return { found: false, text: rest || key };
  }

  function t(key, vars = {}) {
    const v = vars || {};
    return fill(lookup(String(key), v).text, v);
  }

  function has(key) {
    return lookup(String(key), {}).found;
  }

  // Whether a failure code has a sentence of its own (the link refusals take the site's).
  function hasErrorText(code) {
    return Object.hasOwn(LINK_ERRORS, code) || has('desktop:error.' + code);
  }

  function errorText(code, retryAfter) {
    const link = LINK_ERRORS[code];
    let text;
    if (link) text = t(link);
    else text = has('desktop:error.' + code) ? t('desktop:error.' + code) : t('desktop:error.unknown');
    const wait = Number(retryAfter);
    if (retryAfter !== undefined && retryAfter !== null && Number.isFinite(wait)) {
      text += ' ' + t('desktop:error.retryIn', { minutes: Math.max(1, Math.ceil(wait / 60)) });
    }
    return text;
  }

  function translatePage(root) {
    for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    for (const el of root.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
    for (const el of root.querySelectorAll('[data-t-title]')) el.setAttribute('title', t(el.dataset.tTitle));
  }

  return {
    locale,
    dir: locale === 'ar' ? 'rtl' : 'ltr',
    t,
    has,
    errorText,
    hasErrorText,
    translatePage,
    formatDate: (value) => shortDate.format(new Date(value)),
    formatDateTime: (value) => dateTime.format(new Date(value)),
    n: (value) => (value === null || value === undefined ? '—' : numbers.format(value)),
  };
}

// Sets the page's language and direction once per load.
export function applyLocale(doc, i18n) {
  doc.documentElement.lang = i18n.locale;
  doc.documentElement.dir = i18n.dir;
}
