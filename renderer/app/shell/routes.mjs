// The address-fragment rules: which view, site page and place a fragment names.
export const VIEWS = ['creer', 'videos', 'reglages'];

export const SITE_PAGES = {
  compte: '/dashboard/reglages',
  projet: '/dashboard/videos/projet',
  nouveau: '/dashboard/projets/nouveau',
  lumora: '/dashboard/lumora',
  bibliotheque: '/dashboard/videos',
  calendrier: '/dashboard/videos/calendrier',
  trier: '/dashboard/videos/trier',
};

export const SITE_TABS = {
  projet: 'videos',
  nouveau: 'videos',
  bibliotheque: 'videos',
  calendrier: 'videos',
  trier: 'videos',
  lumora: 'lumora',
  compte: 'reglages',
};

export const PLACES = [
  { id: 'creer', hash: '#creer', label: 'settings:nav.create', icon: 'create', top: true },
  { id: 'videos', hash: '#videos', label: 'settings:nav.videos', icon: 'library', top: true },
  { id: 'calendar', hash: '#calendrier', label: 'settings:nav.calendar', icon: 'calendar', top: false },
  { id: 'project', hash: '#projet', label: 'settings:nav.myProject', icon: 'folderNav', top: false },
];

export const LUMORA_PATH = '/dashboard/lumora';

const SITE_PATH = /^\/dashboard\/[A-Za-z0-9_/-]{1,200}(\?[A-Za-z0-9_=&%.-]{1,200})?$/;

export function under(path, base) {
  return path === base || path.startsWith(base + '/');
}

export function siteHash(path) {
  return '#site/' + encodeURIComponent(path);
}

// The path of a "site/" fragment, or null when it is not an allowed site page.
export function sitePathOf(fragment) {
  if (!fragment.startsWith('site/')) return null;
  let path;
  try {
    path = decodeURIComponent(fragment.slice(5));
  } catch {
    return null;
  }
  return SITE_PATH.test(path) ? path : null;
}

// A fragment replaced by another without a history entry, or null.
export function rewriteOf(fragment) {
  const parts = fragment.split('/');
  if (parts.length === 3 && parts[0] === 'clip' && parts[1] !== '' && /^\d+$/.test(parts[2])) {
    return 'edit/' + parts[1] + '/' + parts[2];
  }
  if (fragment === 'live') return 'creer';
  return null;
}

// The site path (without query) a site page stands for.
export function sitePathFor(page) {
  const path = Object.prototype.hasOwnProperty.call(SITE_PAGES, page) ? SITE_PAGES[page] : page;
  return path.split('?')[0];
}

export function placeFor({ fragment, sitePage, view, editOrigin }) {
  if (sitePage !== null) {
    const path = sitePathFor(sitePage);
    if (sitePage === 'lumora' || under(path, LUMORA_PATH)) return 'lumora';
    if (sitePage === 'calendrier') return 'calendar';
    if (sitePage === 'projet' || sitePage === 'nouveau') return 'project';
    if (sitePage === 'compte') return 'none';
    return 'videos';
  }
  if (view === 'reglages') return 'none';
  if (view === 'edit') return editOrigin === '#creer' ? 'creer' : 'videos';
  if (view === 'videos') return 'videos';
  void fragment;
  return 'creer';
}

// What a fragment shows: the site page (key or path) or null, the view, and the editor's clip.
export function resolveRoute(fragment) {
  let sitePage = null;
  if (Object.prototype.hasOwnProperty.call(SITE_PAGES, fragment)) sitePage = fragment;
  else sitePage = sitePathOf(fragment);
  const parts = fragment.split('/');
  let view;
  let edit = null;
  if (sitePage !== null) {
    view = fragment.startsWith('site/') ? 'videos' : SITE_TABS[sitePage] || 'reglages';
  } else if (parts[0] === 'edit' && parts.length === 3) {
    view = 'edit';
    let id = parts[1];
    try {
      id = decodeURIComponent(id);
    } catch {}
    edit = { projectId: id, clipIndex: Number(parts[2]) };
  } else if (VIEWS.includes(fragment)) {
    view = fragment;
  } else {
    view = 'creer';
  }
  return { sitePage, view, edit };
}

// Moves the navigation state on to a new fragment (history bookkeeping of the routing).
export function recordVisit(navState, fragment) {
  if (fragment === navState.lastHash) return;
  const last = navState.lastHash;
  if (fragment.startsWith('edit/') && !(last || '').startsWith('edit/')) {
    navState.editOrigin = last !== null && VIEWS.includes(last) ? '#' + last : '#videos';
  }
  navState.previousHash = last;
  navState.lastHash = fragment;
  navState.pagesSeen += 1;
}
