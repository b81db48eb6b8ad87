// app.js: binds the texts to the page's language and starts the interface.
import { applyLocale, browserLanguages, pickLocale } from './shell/i18n.mjs';
import { start } from './start.mjs';
import { setupI18n } from './shell/text.mjs';

if (!window.SITE_MESSAGES || !window.DESKTOP_MESSAGES) throw new Error('text tables missing');
const i18n = setupI18n(window.SITE_MESSAGES, window.DESKTOP_MESSAGES, pickLocale(browserLanguages(navigator)));
applyLocale(document, i18n);
start();
