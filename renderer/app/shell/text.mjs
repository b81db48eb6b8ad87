// The page's text functions, bound once at load to the tables and the locale.
import { createI18n } from './i18n.mjs';
import en from '../../texts/desktop/en.mjs';
import fr from '../../texts/desktop/fr.mjs';

let current = null;

export function desktopTables(others) {
  return Object.assign({ fr, en }, others || {});
}

export function useI18n(instance) {
  current = instance;
  return instance;
}

export function setupI18n(site, desktopMessages, locale) {
  return useI18n(createI18n({ site: site || {}, desktop: desktopTables(desktopMessages), locale }));
}

export const t = (key, vars) => current.t(key, vars);
export const has = (key) => current.has(key);
export const errorText = (code, retryAfter) => current.errorText(code, retryAfter);
export const hasErrorText = (code) => current.hasErrorText(code);
export const locale = () => current.locale;
export const n = (value) => current.n(value);
export const translatePage = (root) => current.translatePage(root);
