// i18n.js: the site texts and the shared tables, read by app.js from the page's globals.
import { SITE_MESSAGES } from './site/index.mjs';
import { AI_BROLL_CREDITS, CREDITS_PER_USD, SUBTITLE_LANGUAGES, SUBTITLE_STYLES } from './tables.mjs';

Object.assign(window, { SITE_MESSAGES, SUBTITLE_LANGUAGES, SUBTITLE_STYLES, CREDITS_PER_USD, AI_BROLL_CREDITS });
