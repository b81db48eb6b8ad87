// The site view laid over the interface's empty frame: shown on site pages, hidden on the
// interface's own screens, kept on the frame when the window changes, and stepped aside under
// the bar's menus and the dialogs.
import { $ } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { SITE_PAGES } from '../shell/routes.mjs';
import { errorMessage, frameBounds, log, siteStepAside, toast } from '../shell/services.mjs';
import { nav, workspace } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';

// On Linux the two views can only sit one above the other: the site view steps aside under menus.
export function viewsInColumn() {
  return /Linux/.test(navigator.userAgent);
}

// On Windows the site view would get a hole cut out under an open menu instead.
export function viewHoles() {
  return /Windows/.test(navigator.userAgent);
}

function failed(err) {
  log('page du site : ' + errorMessage(err));
}

function send(call) {
  Promise.resolve()
    .then(call)
    .catch(failed);
}

export function sitePath(page) {
  if (typeof page === 'string' && page.startsWith('/')) return page;
  const path = Object.prototype.hasOwnProperty.call(SITE_PAGES, page) ? SITE_PAGES[page] : '/dashboard';
  const data = workspace.data;
  const current = data && typeof data.currentId === 'string' && data.currentId !== '' ? data.currentId : null;
  if (current === null || page === 'nouveau') return path;
  return path + '?projectId=' + encodeURIComponent(current);
}

function openMenu() {
  for (const id of ['project-menu', 'gauge-menu', 'account-menu']) {
    const el = $(id);
    if (el && !el.hidden) return el;
  }
  return null;
}

// The frame's box; elsewhere than Linux and Windows an open menu shortens it from one side.
export function siteBounds() {
  const b = frameBounds();
  if (viewsInColumn() || viewHoles()) return b;
  const menu = openMenu();
  if (!menu) return b;
  const r = menu.getBoundingClientRect();
  if (r.left + r.width / 2 > b.x + b.width / 2) {
    return { ...b, width: Math.max(0, Math.round(r.left - 16 - b.x)) };
  }
  const left = Math.round(r.right + 16);
  return { ...b, x: left, width: Math.max(0, b.x + b.width - left) };
}

function menuHole(menu) {
  let x = 0;
  let y = 0;
  for (let el = menu; el; el = el.offsetParent) {
    x += el.offsetLeft;
    y += el.offsetTop;
  }
  const frame = frameBounds();
  return { x: x - frame.x, y: y - frame.y, width: menu.offsetWidth, height: menu.offsetHeight };
}

function setLoading(visible) {
  const loading = document.querySelector('#site-frame .site-loading');
  if (loading) loading.style.visibility = visible ? '' : 'hidden';
}

export function showSite(page) {
  const shown = page === null || page === undefined ? null : page;
  const main = document.querySelector('[data-chrome="page"]');
  if (main) main.hidden = shown !== null;
  const frame = $('site-frame');
  if (frame) frame.hidden = shown === null;
  if (shown === null) {
    const was = nav.sitePage;
    nav.sitePage = null;
    if (was !== null) send(() => env.api().siteHide());
    return;
  }
  nav.sitePage = shown;
  setLoading(true);
  send(() => env.api().siteShow(sitePath(shown), siteBounds()));
}

export function siteAside(aside) {
  siteStepAside(aside === true);
}

export function siteMakeRoom(open) {
  if (viewsInColumn()) {
    siteAside(open === true);
    return;
  }
  if (nav.sitePage === null) return;
  if (viewHoles()) {
    const menu = open ? openMenu() : null;
    send(() => env.api().siteClip(menu ? menuHole(menu) : null));
  } else {
    send(() => env.api().siteBounds(siteBounds()));
  }
}

// The window was resized or changed scale.
export function placeSite() {
  if (nav.sitePage === null) return;
  send(() => env.api().siteBounds(siteBounds()));
}

let wired = false;

export function wireSite() {
  if (wired) return;
  wired = true;
  const frame = $('site-frame');
  if (frame && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      if (nav.sitePage === null) return;
      placeSite();
      if (viewHoles() && workspace.open !== null) siteMakeRoom(true);
    }).observe(frame);
  }
  env.api().onSiteDownload((payload) => {
    toast(t(payload && payload.ok === true ? 'desktop:videos.savedShort' : 'desktop:error.export_failed'));
  });
}
