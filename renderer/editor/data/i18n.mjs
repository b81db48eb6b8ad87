// The editor's text lookup: its own tables, the chosen language, then English, then French.
import { fill } from '../../common/fill.mjs';
import { LOCALES } from '../../common/locales.mjs';
import { EDITOR_MESSAGES } from '../../texts/editor/index.mjs';

export function editorLocale(locale) {
  return LOCALES.includes(locale) ? locale : 'fr';
}

// t(key, vars): plural entries ({one, other, …}) choose by vars.count; a missing key shows itself.
export function editorTexts(locale, tables = EDITOR_MESSAGES) {
  const lang = editorLocale(locale);
  const plurals = new Intl.PluralRules(lang);
  const numbers = new Intl.NumberFormat(lang);
  const order = [tables[lang], tables.en, tables.fr];
  function pick(value, vars) {
    if (typeof value === 'string') return value;
    if (value === null || typeof value !== 'object') return undefined;
    const count = Number(vars.count ?? 0);
    const chosen = value[plurals.select(Number.isFinite(count) ? count : 0)];
    return typeof chosen === 'string' ? chosen : typeof value.other === 'string' ? value.other : undefined;
  }
  function t(key, vars = {}) {
    const v = vars || {};
    // The count that picks the plural form shows in the language's number format.
    const shown = typeof v.count === 'number' && Number.isFinite(v.count) ? { ...v, count: numbers.format(v.count) } : v;
    for (const table of order) {
      const text = table && pick(table[key], v);
      if (typeof text === 'string') return fill(text, shown);
    }
    return String(key);
  }
  return {
    locale: lang,
    dir: lang === 'ar' ? 'rtl' : 'ltr',
    t,
    n: (value) => (value === null || value === undefined ? '—' : numbers.format(value)),
  };
}
