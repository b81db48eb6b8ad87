// desktop-messages.js: the application texts of the eight locales beyond French and English.
import { DESKTOP_MESSAGES } from './desktop/index.mjs';

window.DESKTOP_MESSAGES = DESKTOP_MESSAGES;
