// The trail of a detail page: a round back button, the links from the top level to the
// parent, then the page's own name.
import { escapeHtml, putHtml } from './dom.mjs';
import { icon } from './icons.mjs';
import { nav } from './state.mjs';
import { t } from './text.mjs';

// Where the back button goes: history only when the page before is exactly the parent, so two
// pages never send each other back and forth.
export function backMove(navState, target) {
  const fragment = String(target || '').replace(/^#/, '');
  return navState.pagesSeen > 1 && navState.previousHash === fragment ? 'history' : 'go';
}

export function goBack(target) {
  if (backMove(nav, target) === 'history') window.history.back();
  else window.location.hash = String(target).startsWith('#') ? target : '#' + target;
}

// crumbs: [{label, href}] from the top level to the parent (the back button's target).
export function pageTrail({ crumbs, current }) {
  const target = crumbs.length ? crumbs[crumbs.length - 1].href : '#videos';
  const el = document.createElement('nav');
  el.className = 'page-trail';
  el.setAttribute('aria-label', t('desktop:trail.label'));
  let html = '<button type="button" class="trail-back" data-back title="' + escapeHtml(t('videos:sort.back')) + '" aria-label="' +
    escapeHtml(t('videos:sort.back')) + '">' + icon('back') + '</button><ol class="trail-list">';
  for (const crumb of crumbs) {
    html += '<li><a class="trail-link" href="' + escapeHtml(crumb.href) + '">' + escapeHtml(crumb.label) + '</a>' +
      '<span class="trail-sep" aria-hidden="true">›</span></li>';
  }
  html += '<li class="trail-current" aria-current="page">' + escapeHtml(current) + '</li></ol>';
  putHtml(el, html);
  el.querySelector('[data-back]').addEventListener('click', () => goBack(target));
  return el;
}
