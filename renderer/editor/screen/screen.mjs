// The editor screen: its style sheets and the pieces it hosts, around the screen itself.
import { addStyle } from '../render/style.mjs';
import screenCss from './css/screen.css';
import timelineCss from './css/timeline.css';
import toolsCss from './css/tools.css';
import * as slots from './screen-slots.mjs';
import { mountEditorScreen } from './screen-app.mjs';

export function mountScreen(element, { t, texts, locale, clipId, backHref, actions }) {
  addStyle('screen', screenCss);
  addStyle('timeline', timelineCss);
  addStyle('tools', toolsCss);
  return mountEditorScreen(element, { t, texts, locale, clipId, backHref, actions: actions || {}, slots });
}
