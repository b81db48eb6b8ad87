// Routing by the address fragment, the side bar, the top bar's places and the phone tab bar.
import { $, escapeHtml, putHtml } from './dom.mjs';
import { env } from './env.mjs';
import { icon } from './icons.mjs';
import { above } from '../shell/hooks.mjs';
import {
  LUMORA_PATH,
  PLACES,
  placeFor,
  recordVisit,
  resolveRoute,
  rewriteOf,
  siteHash,
  sitePathFor,
  under,
} from './routes.mjs';
import { nav, state, workspace } from './state.mjs';
import { t } from './text.mjs';

const screens = { settings: () => {}, videos: () => {}, videosDrawn: () => null, videosEarly: () => {}, closeAccountMenu: () => {} };

// Screens that routing draws register here (settings, library, account menu).
export function onRoute(hooks) {
  Object.assign(screens, hooks);
}

let currentView = 'creer';
// A switch to a board with nothing to show yet keeps the screen before it up to this long, until
// the list has answered: the board then comes with its cards, not empty first.
export const BOARD_HOLD_MS = 150;
// Counts the switches, so a held one is dropped once another is asked.
let routeSeq = 0;
let routed = false;
// Whether the main area is scrolled off its top, seen from its scroll events: putting it back
// lays the page out at once, which a screen just switched to and already at the top can skip.
let pageScrolled = true;

export function currentFragment() {
  return window.location.hash.replace(/^#/, '');
}

function lumoraEntries() {
  const data = workspace.data;
  if (!data || !data.lumora) return [];
  const entries = [
    {
      id: 'discover',
      hash: siteHash(LUMORA_PATH + '/decouvrir'),
      label: 'lumora:subnav.discover',
      icon: 'compass',
      lit: (p) => under(p, LUMORA_PATH + '/decouvrir'),
    },
    {
      id: 'dashboard',
      hash: '#lumora',
      label: 'lumora:subnav.dashboard',
      icon: 'chart',
      lit: (p) =>
        p === LUMORA_PATH || ['gains', 'soumissions', 'profil'].some((s) => under(p, LUMORA_PATH + '/' + s)),
    },
  ];
  if (data.brand) {
    entries.push({
      id: 'campaigns',
      hash: siteHash(LUMORA_PATH + '/campagnes'),
      label: 'lumora:subnav.campaigns',
      icon: 'megaphone',
      lit: (p) => under(p, LUMORA_PATH + '/campagnes') || under(p, LUMORA_PATH + '/createurs'),
    });
  }
  return entries;
}

function sidePlaces() {
  return PLACES.filter((p) => !p.top && (p.id !== 'project' || workspace.data !== null));
}

function placeLink(place, cls) {
  const current = nav.place === place.id;
  return (
    '<a class="' + cls + (current ? ' is-current' : '') + '" href="' + place.hash + '"' +
    (current ? ' aria-current="page"' : '') + ' title="' + escapeHtml(t(place.label)) + '">' +
    icon(place.icon, 'size-5') + '<span class="side-label">' + escapeHtml(t(place.label)) + '</span></a>'
  );
}

function lumoraLinks(cls) {
  const path = nav.sitePage === null ? '' : sitePathFor(nav.sitePage);
  return lumoraEntries()
    .map((e) => {
      const lit = path !== '' && e.lit(path);
      return (
        '<a class="' + cls + (lit ? ' is-current' : '') + '" href="' + e.hash + '"' +
        (lit ? ' aria-current="page"' : '') + ' data-lumora="' + e.id + '">' + icon(e.icon, 'size-4') +
        '<span class="side-label">' + escapeHtml(t(e.label)) + '</span></a>'
      );
    })
    .join('');
}

function lumoraButton(cls, id) {
  const lit = nav.place === 'lumora';
  return (
    '<button type="button" id="' + id + '" class="' + cls + (lit ? ' is-current' : '') + '" aria-expanded="' +
    (id === 'side-lumora' ? nav.lumoraOpen : nav.lumoraSheet) + '" title="' + escapeHtml(t('settings:nav.lumora')) +
    '">' + icon('lumora', 'size-5') + '<span class="side-label">' + escapeHtml(t('settings:nav.lumora')) +
    '</span>' + (id === 'side-lumora' ? icon('chevronEnd', 'size-4 side-chevron') : '') + '</button>'
  );
}

export function renderPlaces() {
  const hasLumora = lumoraEntries().length > 0;
  let side = sidePlaces().map((p) => placeLink(p, 'side-link')).join('');
  if (hasLumora) {
    side += lumoraButton('side-link', 'side-lumora');
    if (nav.lumoraOpen) side += '<div class="side-sub">' + lumoraLinks('side-link') + '</div>';
  }
  putHtml($('side-nav'), side);

  const tabs = PLACES.filter((p) => p.id !== 'project' || workspace.data !== null);
  let bar = tabs.map((p) => placeLink(p, 'tab')).join('');
  if (hasLumora) bar += lumoraButton('tab', 'tab-lumora');
  putHtml($('tabbar'), bar);
  let sheet = document.getElementById('tab-sheet');
  if (hasLumora && nav.lumoraSheet) {
    if (!sheet) {
      sheet = document.createElement('div');
      sheet.id = 'tab-sheet';
      sheet.className = 'tab-sheet';
      $('tabbar').after(sheet);
    }
    putHtml(sheet, lumoraLinks('menu-item'));
  } else if (sheet) {
    sheet.remove();
  }

  // On Linux the site view spans the whole width under the bar and covers the side bar.
  const places = $('bar-places');
  const linuxSite = nav.sitePage !== null && /Linux/.test(navigator.userAgent);
  // Covered, the side bar must not show through while the site view steps aside for a menu or a dialog.
  $('sidebar').classList.toggle('is-covered', linuxSite);
  if (linuxSite) {
    let html = sidePlaces().map((p) => placeLink(p, 'pill')).join('');
    if (hasLumora) html += lumoraButton('pill', 'bar-lumora');
    putHtml(places, html);
    places.hidden = false;
  } else {
    putHtml(places, '');
    places.hidden = true;
  }
}

function filterSwitch(screen) {
  const running = screen === 'videos' && state.filter === 'running';
  const all = screen === 'videos' && !running;
  const sortLit = screen === 'trier';
  return (
    '<nav class="switch" aria-label="' + escapeHtml(t('videos:jobs.filters')) + '">' +
    '<a href="#videos" data-filter="all" class="' + (all ? 'is-current' : '') + '" title="' +
    escapeHtml(t('videos:jobs.all')) + '" aria-label="' + escapeHtml(t('videos:jobs.all')) + '">' +
    icon('grid') + '</a>' +
    '<a href="#videos" data-filter="running" class="' + (running ? 'is-current' : '') + '" title="' +
    escapeHtml(t('videos:jobs.running')) + '" aria-label="' + escapeHtml(t('videos:jobs.running')) + '">' +
    icon('clock') + '</a></nav>' +
    '<a href="#trier" class="pill' + (sortLit ? ' is-current' : '') + '">' + icon('swipe') +
    '<span>' + escapeHtml(t('videos:sort.launch')) + '</span></a>'
  );
}

export function renderFilters(screen, at) {
  let html = PLACES.filter((p) => p.top)
    .map((p) => {
      const current = p.id === at;
      return (
        '<a class="pill' + (current ? ' is-current' : '') + '" href="' + p.hash + '"' +
        (current ? ' aria-current="page"' : '') + '>' + icon(p.icon) + '<span>' + escapeHtml(t(p.label)) +
        '</span></a>'
      );
    })
    .join('');
  const library = screen === 'videos' || screen === 'trier';
  if (library) html += '<span class="bar-gap"></span>' + filterSwitch(screen);
  putHtml($('bar-filters'), html);
  const row = $('bar-filters-m-row');
  putHtml(row, library ? filterSwitch(screen) : '');
  row.hidden = !library;
}

// Puts the project selector in the side bar from 640 px, after the phone logo below that.
// On Linux a site page covers the side bar, so the selector moves to the top bar meanwhile.
export function placeSwitcher() {
  const box = $('project-box');
  if (!box) return;
  const covered = nav.sitePage !== null && /Linux/.test(navigator.userAgent);
  const wide = window.matchMedia('(min-width: 640px)').matches && !covered;
  const home = wide ? $('side-project') : $('bar-logo');
  if (wide) {
    if (box.parentElement !== home) home.appendChild(box);
  } else if (box.previousElementSibling !== home) {
    home.after(box);
  }
}

function filterScreen(view) {
  if (view === 'creer' && nav.sitePage === null) return 'creer';
  if (nav.place === 'videos') return nav.sitePage !== null ? nav.sitePage : view;
  return null;
}

export function route() {
  const fragment = currentFragment();
  const rewrite = rewriteOf(fragment);
  if (rewrite !== null) {
    history.replaceState(null, '', '#' + rewrite);
    route();
    return;
  }
  recordVisit(nav, fragment);
  const seq = ++routeSeq;
  const { sitePage, view, edit } = resolveRoute(fragment);
  let askBoard = sitePage === null && view === 'videos';
  if (askBoard && routed && currentView !== 'videos' && nav.sitePage === null) {
    screens.videos();
    askBoard = false;
    const drawn = screens.videosDrawn();
    if (drawn) {
      holdSwitch(seq, drawn, () => showRoute(fragment, sitePage, view, edit, false));
      return;
    }
  }
  showRoute(fragment, sitePage, view, edit, askBoard);
}

function holdSwitch(seq, drawn, show) {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    if (seq === routeSeq) show();
  };
  const timer = env.setTimeout(go, BOARD_HOLD_MS);
  drawn.then(() => {
    env.clearTimeout(timer);
    go();
  });
}

function showRoute(fragment, sitePage, view, edit, askBoard) {
  routed = true;
  currentView = view;
  for (const section of document.querySelectorAll('[data-view]')) {
    section.hidden = sitePage !== null || section.dataset.view !== view;
  }
  above.showSite(sitePage);
  nav.sitePage = sitePage;
  // The board asks for its list first: the core reads it while the rest of the screen switches.
  if (askBoard) screens.videos();

  nav.place = placeFor({ fragment, sitePage, view, editOrigin: nav.editOrigin });
  nav.lumoraSheet = false;
  if (nav.place === 'lumora') nav.lumoraOpen = true;
  renderPlaces();

  $('account-button').classList.toggle('is-filled', view === 'reglages' && sitePage === null);
  screens.closeAccountMenu();
  above.closeBarMenus();
  above.renderBar();
  above.loadWorkspace(false);

  renderFilters(filterScreen(view), nav.place);

  if (sitePage === null && view === 'creer') above.renderLive();
  if (sitePage === null && view === 'edit') above.renderEditor(edit.projectId, edit.clipIndex);
  else above.unmountEditor();
  if (sitePage === null && view === 'reglages') screens.settings();

  const page = document.querySelector('[data-chrome="page"]');
  if (page && pageScrolled) {
    page.scrollTop = 0;
    pageScrolled = false;
  }
  window.scrollTo(0, 0);
}

export function viewShown() {
  return currentView;
}

function onFilterClick(event) {
  const link = event.target.closest('[data-filter]');
  if (!link) return;
  state.filter = link.dataset.filter === 'running' ? 'running' : null;
  if (currentFragment() === 'videos') {
    renderFilters('videos', nav.place);
    screens.videos();
  }
}

function closeSheet() {
  if (!nav.lumoraSheet) return;
  nav.lumoraSheet = false;
  renderPlaces();
}

export function wireNavigation() {
  window.addEventListener('hashchange', route);
  // A press on a way to the board reads its list while the button is down: the switch comes on release.
  document.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !event.target || typeof event.target.closest !== 'function') return;
    if (event.target.closest('a[href="#videos"]')) screens.videosEarly();
  }, { capture: true, passive: true });
  const page = document.querySelector('[data-chrome="page"]');
  if (page) page.addEventListener('scroll', () => { pageScrolled = page.scrollTop !== 0; }, { passive: true });
  $('bar-filters').addEventListener('click', onFilterClick);
  $('bar-filters-m-row').addEventListener('click', onFilterClick);
  $('side-nav').addEventListener('click', (event) => {
    if (!event.target.closest('#side-lumora')) return;
    nav.lumoraOpen = !nav.lumoraOpen;
    renderPlaces();
  });
  $('tabbar').addEventListener('click', (event) => {
    if (!event.target.closest('#tab-lumora')) return;
    event.stopPropagation();
    nav.lumoraSheet = !nav.lumoraSheet;
    renderPlaces();
  });
  document.addEventListener('click', (event) => {
    const sheet = document.getElementById('tab-sheet');
    if (!sheet) return;
    if (sheet.contains(event.target) && !event.target.closest('a')) return;
    closeSheet();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeSheet();
  });
  const wide = window.matchMedia('(min-width: 640px)');
  const onWidth = () => placeSwitcher();
  if (wide.addEventListener) wide.addEventListener('change', onWidth);
  placeSwitcher();
}
