// The top bar: the project switcher with its rename form, the credit gauge and its menu, and the
// bar menus' opening and closing.
import { closeAccountMenu } from '../account/account.mjs';
import { renderCloud } from './cloud.mjs';
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { currentFragment, placeSwitcher, renderPlaces } from '../shell/nav.mjs';
import { SITE_PAGES, siteHash } from '../shell/routes.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { showSite, siteMakeRoom } from './siteview.mjs';
import { nav, workspace } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';
import {
  currentProject,
  loadWorkspace,
  projectsOf,
  redrawAccountsRow,
  rerenderProjectViews,
  setCurrentProject,
  walletPath,
} from './workspace.mjs';

const DEFAULT_COLOR = '#3a3733';
const NAME_MAX = 80;

function text(value) {
  return typeof value === 'string' ? value : '';
}

function upper(ch) {
  try {
    return ch.toLocaleUpperCase(locale());
  } catch {
    return ch.toUpperCase();
  }
}

// How a project's 32-px square looks: its https picture, else its colour and initial.
export function avatarLook(project) {
  const p = project && typeof project === 'object' ? project : {};
  if (typeof p.logoUrl === 'string' && /^https:\/\/./i.test(p.logoUrl)) return { logo: p.logoUrl };
  const background = typeof p.color === 'string' && /^#[0-9a-f]{6}$/i.test(p.color) ? p.color : DEFAULT_COLOR;
  const r = parseInt(background.slice(1, 3), 16);
  const g = parseInt(background.slice(3, 5), 16);
  const b = parseInt(background.slice(5, 7), 16);
  const ink = 0.299 * r + 0.587 * g + 0.114 * b > 150 ? 'dark' : 'light';
  const first = Array.from(text(p.name).trim())[0];
  return { background, ink, initial: first === undefined ? '' : upper(first) };
}

export function projectAvatar(project, extra = '') {
  const look = avatarLook(project);
  const cls = 'avatar' + (extra ? ' ' + extra : '');
  if (look.logo) {
    return '<span class="' + cls + ' is-logo"><img class="avatar-img" src="' + escapeHtml(look.logo) +
      '" alt="" referrerpolicy="no-referrer" data-initial="' + escapeHtml(avatarLook({ name: project.name }).initial) +
      '"></span>';
  }
  return '<span class="' + cls + ' is-' + look.ink + '" style="background:' + look.background + '">' +
    escapeHtml(look.initial) + '</span>';
}

// A picture that does not load leaves the initial on the default square.
function watchLogos(root) {
  for (const img of root.querySelectorAll('img.avatar-img')) {
    img.addEventListener('error', () => {
      const square = img.parentElement;
      if (!square) return;
      square.className = square.className.replace('is-logo', 'is-light');
      square.style.background = DEFAULT_COLOR;
      square.textContent = img.dataset.initial || '';
    });
  }
}

// Under 640 px the gauge keeps the number of its label only.
export function shortGauge(label) {
  const whole = text(label);
  const m = whole.match(/[\d\s.,\u202f\u00a0]*\d/);
  return m ? m[0].trim() : whole;
}

function wide() {
  return window.matchMedia('(min-width: 640px)').matches;
}

function communityPage() {
  return nav.place === 'lumora';
}

function renamingRow(project, r) {
  const hint = r.pending ? t('project:editor.saving') : r.error !== null ? r.error : t('project:switcher.renameHint');
  return (
    '<li class="project-row is-renaming"><form id="project-rename" class="project-rename" novalidate>' +
    projectAvatar(project) + '<div class="project-rename-body"><input id="project-rename-field" class="field project-field"' +
    ' type="text" required maxlength="' + NAME_MAX + '" autocomplete="off" spellcheck="false" aria-label="' +
    escapeHtml(t('project:editor.rename.name')) + '" value="' + escapeHtml(r.name) + '"' +
    (r.pending ? ' disabled' : '') + (r.error !== null ? ' aria-invalid="true"' : '') +
    ' aria-describedby="project-rename-hint"><p id="project-rename-hint" class="project-hint' +
    (r.error !== null ? ' is-error" role="alert' : '') + '">' + escapeHtml(hint) + '</p></div></form></li>'
  );
}

function projectRow(project, currentId) {
  const current = project.id === currentId;
  const opening = workspace.switching === project.id;
  const locked = workspace.switching !== null;
  const name = text(project.name);
  const count = Number(project.videos);
  const sub = opening
    ? t('project:switcher.opening')
    : t('project:switcher.videos', { count: Number.isFinite(count) ? count : 0 });
  return (
    '<li class="project-row' + (current ? ' is-current' : '') + (opening ? ' is-opening' : '') + '">' +
    '<button type="button" class="project-pick" data-pick="' + escapeHtml(project.id) + '"' +
    (current ? ' aria-current="true"' : '') + (locked ? ' disabled' : '') + '>' + projectAvatar(project) +
    '<span class="project-text"><span class="project-row-name truncate">' + escapeHtml(name) +
    '</span><span class="project-sub">' + escapeHtml(sub) + '</span></span>' +
    (current ? icon('check', 'size-4 project-check') : '') + '</button>' +
    '<button type="button" class="project-pencil" data-rename="' + escapeHtml(project.id) + '" aria-label="' +
    escapeHtml(t('project:switcher.rename', { name })) + '" title="' + escapeHtml(t('project:editor.rename.button')) +
    '"' + (locked ? ' disabled' : '') + '>' + icon('edit', 'size-4') + '</button></li>'
  );
}

export function renderSwitcher() {
  const box = $('project-box');
  if (!box) return;
  const list = projectsOf(workspace.data);
  if (!workspace.data || list.length === 0) {
    putHtml(box, '');
    return;
  }
  const current = currentProject();
  const name = text(current.name);
  const open = workspace.open === 'projects';
  const side = box.parentElement === $('side-project');
  let html =
    '<button id="project-button" type="button" class="project-button" aria-haspopup="true" aria-expanded="' + open +
    '" aria-controls="project-menu" aria-label="' + escapeHtml(t('project:switcher.button', { name })) + '"' +
    (side ? ' title="' + escapeHtml(name) + '"' : '') + '>' + projectAvatar(current) +
    '<span class="project-name truncate">' + escapeHtml(name) + '</span>' + icon('chevron', 'size-4 project-chevron') +
    '</button>';
  if (open) {
    const r = workspace.renaming;
    html +=
      '<div id="project-menu" class="menu project-menu"><div class="menu-label">' +
      escapeHtml(t('project:switcher.yourProjects')) + '</div><ul class="project-list">' +
      list.map((p) => (r && r.id === p.id ? renamingRow(p, r) : projectRow(p, current.id))).join('') +
      '</ul><div class="menu-sep" role="separator"></div>' +
      '<a class="menu-item" href="#nouveau" data-close-menu>' + icon('plus', 'size-4') + '<span>' +
      escapeHtml(t('project:switcher.newProject')) + '</span></a>' +
      '<a class="menu-item" href="#projet" data-close-menu>' + icon('settings', 'size-4') +
      '<span class="truncate">' + escapeHtml(t('project:switcher.settings', { name })) + '</span></a></div>';
  }
  putHtml(box, html);
  watchLogos(box);
}

// A job said the credit ran out: the gauge's top-up draws attention to itself.
export function alertWallet() {
  workspace.walletAlert = true;
  renderGauge();
}

export function renderGauge() {
  const box = $('gauge-box');
  if (!box) return;
  const data = workspace.data;
  const g = data && data.gauge && typeof data.gauge === 'object' ? data.gauge : null;
  if (!g || communityPage()) {
    putHtml(box, '');
    return;
  }
  const isWide = wide();
  const ratioValue = Number(g.ratio);
  const ratio = Number.isFinite(ratioValue) ? Math.max(0, Math.min(100, ratioValue)) : 0;
  const label = isWide ? text(g.label) : shortGauge(g.label);
  const open = workspace.open === 'gauge';
  const button = escapeHtml(text(g.button));
  let html =
    '<button id="gauge-button" type="button" class="gauge-pill" aria-haspopup="dialog" aria-expanded="' + open +
    '" aria-controls="gauge-menu" aria-label="' + button + '" title="' + button + '">' +
    (isWide ? '<span class="gauge-bar" aria-hidden="true"><span style="width:' + ratio + '%"></span></span>' : '') +
    '<span class="gauge-label">' + escapeHtml(label) + '</span>' +
    (g.alert === true ? '<span class="gauge-dot" aria-hidden="true"></span>' : '') + '</button>';
  if (g.unlimited !== true) {
    const name = escapeHtml(t('settings:gauge.addMinutes'));
    html +=
      '<button id="gauge-topup" type="button" class="gauge-topup' + (workspace.walletAlert ? ' is-alert' : '') +
      '" aria-label="' + name + '" title="' + name + '">' + icon('plus', 'size-4') +
      (workspace.walletAlert ? '<span class="gauge-pulse" aria-hidden="true"></span>' : '') + '</button>';
  }
  if (open) {
    html +=
      '<div id="gauge-menu" class="menu gauge-menu" role="dialog" aria-label="' +
      escapeHtml(t('settings:gauge.dialog')) + '"><p class="gauge-left">' + escapeHtml(text(g.left)) + '</p>' +
      '<div class="gauge-meter" aria-hidden="true"><span style="width:' + ratio + '%"></span></div>' +
      (typeof g.period === 'string' && g.period !== '' ? '<p class="gauge-period">' + escapeHtml(g.period) + '</p>' : '') +
      (typeof g.notice === 'string' && g.notice !== ''
        ? '<p class="gauge-notice">' + icon('info', 'size-4') + '<span>' + escapeHtml(g.notice) + '</span></p>'
        : '') + '</div>';
  }
  putHtml(box, html);
}

export function renderBar() {
  placeSwitcher();
  renderSwitcher();
  renderGauge();
  renderCloud();
  renderPlaces();
}

function focusButton(which) {
  const el = $(which === 'gauge' ? 'gauge-button' : 'project-button');
  if (el) el.focus();
}

export function toggleBarMenu(which) {
  closeAccountMenu();
  workspace.open = workspace.open === which ? null : which;
  workspace.renaming = null;
  renderBar();
  siteMakeRoom(workspace.open !== null);
}

export function closeBarMenus() {
  if (workspace.open === null) return;
  workspace.open = null;
  workspace.renaming = null;
  renderBar();
  siteMakeRoom(false);
}

// A shown site path that names a project, moved to the current one; null when it names none.
export function pathInProject(path, id) {
  const [base, query] = path.split('?');
  if (query === undefined) return null;
  const params = new URLSearchParams(query);
  if (!params.has('projectId')) return null;
  params.set('projectId', id);
  return base + '?' + params.toString();
}

function land() {
  const page = nav.sitePage;
  if (page === 'projet' || page === 'nouveau') {
    if (window.location.hash === '#projet') showSite('projet');
    else window.location.hash = '#projet';
    return;
  }
  const first = currentFragment().split('/')[0];
  if (first === 'clip' || first === 'edit') window.location.hash = '#videos';
  else if (first === 'lumora' || nav.place === 'lumora') window.location.hash = '#creer';
  else if (!reopenInProject(page)) rerenderProjectViews();
}

// Any other site page of a project opens again in the new one.
function reopenInProject(page) {
  const current = workspace.data && typeof workspace.data.currentId === 'string' ? workspace.data.currentId : '';
  if (typeof page !== 'string' || current === '') return false;
  if (Object.prototype.hasOwnProperty.call(SITE_PAGES, page)) {
    showSite(page);
    return true;
  }
  const moved = page.startsWith('/') ? pathInProject(page, current) : null;
  if (moved === null || moved === page) return false;
  window.location.hash = siteHash(moved);
  return true;
}

export async function chooseProject(id) {
  if (workspace.switching !== null) return;
  const current = currentProject();
  if (current && current.id === id) {
    closeBarMenus();
    return;
  }
  workspace.switching = id;
  renderSwitcher();
  try {
    setCurrentProject(id);
    await loadWorkspace(true);
  } catch (err) {
    log('projet : ' + errorMessage(err));
  }
  workspace.switching = null;
  closeBarMenus();
  renderBar();
  redrawAccountsRow();
  land();
}

function renameField() {
  return $('project-rename-field');
}

export function startRename(id) {
  const project = projectsOf(workspace.data).find((p) => p.id === id);
  if (!project || workspace.switching !== null) return;
  workspace.renaming = { id, name: text(project.name), pending: false, error: null };
  renderSwitcher();
  const field = renameField();
  if (field) {
    field.focus();
    field.select();
  }
}

function endRename(focus) {
  workspace.renaming = null;
  renderSwitcher();
  if (focus) focusButton('projects');
}

export async function renameProject() {
  const r = workspace.renaming;
  if (!r || r.pending) return;
  const project = projectsOf(workspace.data).find((p) => p.id === r.id);
  const name = r.name.trim();
  if (!project || name === '' || name === text(project.name)) {
    endRename(true);
    return;
  }
  r.pending = true;
  r.error = null;
  renderSwitcher();
  try {
    await env.api().workspaceRename(r.id, name);
  } catch (err) {
    if (workspace.renaming !== r) return;
    r.pending = false;
    const message = errorMessage(err);
    r.error = message !== '' ? message : t('project:editor.saveFailed');
    renderSwitcher();
    const field = renameField();
    if (field) field.focus();
    return;
  }
  if (workspace.renaming === r) endRename(false);
  await loadWorkspace(true);
  if (nav.sitePage === 'projet') showSite('projet');
}

function topUp() {
  workspace.walletAlert = false;
  closeBarMenus();
  renderGauge();
  const data = workspace.data;
  const address = data && data.wallet && typeof data.wallet === 'object' ? data.wallet.topUpUrl : undefined;
  Promise.resolve()
    .then(() => env.api().openSiteBrowser(walletPath(address)))
    .catch((err) => log('navigateur : ' + errorMessage(err)));
}

let wired = false;

export function wireBar() {
  if (wired) return;
  wired = true;
  const projectBox = $('project-box');
  const gaugeBox = $('gauge-box');
  projectBox.addEventListener('click', (event) => {
    const el = event.target;
    if (el.closest('#project-button')) {
      event.stopPropagation();
      toggleBarMenu('projects');
      return;
    }
    const pencil = el.closest('[data-rename]');
    if (pencil) {
      startRename(pencil.dataset.rename);
      return;
    }
    const pick = el.closest('[data-pick]');
    if (pick) {
      chooseProject(pick.dataset.pick);
      return;
    }
    if (el.closest('[data-close-menu]')) closeBarMenus();
  });
  projectBox.addEventListener('submit', (event) => {
    event.preventDefault();
    renameProject();
  });
  projectBox.addEventListener('input', (event) => {
    const r = workspace.renaming;
    if (!r || event.target.id !== 'project-rename-field') return;
    r.name = event.target.value;
    if (r.error !== null) {
      r.error = null;
      event.target.removeAttribute('aria-invalid');
      const hint = $('project-rename-hint');
      hint.classList.remove('is-error');
      hint.removeAttribute('role');
      hint.textContent = t('project:switcher.renameHint');
    }
  });
  projectBox.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.target.id !== 'project-rename-field' || !workspace.renaming) return;
    // The key ends the edit and goes no further: the menu stays open.
    event.preventDefault();
    event.stopPropagation();
    endRename(true);
  });
  gaugeBox.addEventListener('click', (event) => {
    if (event.target.closest('#gauge-button')) {
      event.stopPropagation();
      toggleBarMenu('gauge');
    } else if (event.target.closest('#gauge-topup')) {
      topUp();
    }
  });
  document.addEventListener('pointerdown', (event) => {
    if (workspace.open === null) return;
    if (projectBox.contains(event.target) || gaugeBox.contains(event.target)) return;
    closeBarMenus();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || workspace.open === null) return;
    const which = workspace.open;
    closeBarMenus();
    focusButton(which);
  });
  window.addEventListener('blur', () => closeBarMenus());
  window.addEventListener('focus', () => loadWorkspace(false));
  const media = window.matchMedia('(min-width: 640px)');
  if (media.addEventListener) media.addEventListener('change', () => renderBar());
}
