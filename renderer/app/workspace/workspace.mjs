// The account's site workspace as the top bar reads it: loading it, the current site project kept
// on this computer, the local videos filed under a site project, and the credit helpers.
import { env } from '../shell/env.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { nav, state, workspace } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';
import { CREDITS_PER_USD } from '../../texts/tables.mjs';

export const LOAD_EVERY_MS = 5000;
export const PROJECT_KEY = 'zentoria.project';
export const PROJECT_OF_KEY = 'zentoria.projectOf';
const DEFAULT_WALLET_PATH = '/dashboard/billing#wallet';

const hooks = { renderBar: () => {}, accountsRow: () => {}, videosShown: () => false, videos: () => {}, forgotten: () => {},
  projectChanged: () => {} };

// The bar, the video list and the publishing row register here (they import this module).
export function wireWorkspaceHooks(given) {
  Object.assign(hooks, given);
}

function readRaw(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeRaw(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {}
}

export function storedProject() {
  const raw = readRaw(PROJECT_KEY);
  return typeof raw === 'string' && raw !== '' ? raw : null;
}

export function projectOf() {
  const raw = readRaw(PROJECT_OF_KEY);
  if (raw === null) return {};
  try {
    const value = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function projectsOf(data) {
  return data && Array.isArray(data.projects)
    ? data.projects.filter((p) => p && typeof p === 'object' && typeof p.id === 'string')
    : [];
}

export function currentProjectId() {
  const data = workspace.data;
  return data && typeof data.currentId === 'string' && data.currentId !== '' ? data.currentId : null;
}

// The project the bar shows: the one named current, else the first of the list.
export function currentProject() {
  const list = projectsOf(workspace.data);
  return list.find((p) => p.id === currentProjectId()) || list[0] || null;
}

// Loads are numbered: an answer of a load that a newer one followed is dropped.
let loadSeq = 0;

export async function loadWorkspace(force = false) {
  if (!state.session || state.session.connected !== true) return;
  const now = env.now();
  if (!force && now - workspace.loadedAt < LOAD_EVERY_MS) return;
  workspace.loadedAt = now;
  const seq = ++loadSeq;
  let answer;
  try {
    answer = await env.api().workspace(locale(), storedProject());
  } catch (err) {
    if (seq === loadSeq) log('espace : ' + errorMessage(err));
    return;
  }
  if (seq !== loadSeq || !state.session || state.session.connected !== true) return;
  applyWorkspace(answer);
}

export function applyWorkspace(answer) {
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.projects) || answer.projects.length === 0) return;
  const ids = projectsOf(answer).map((p) => p.id);
  if (workspace.known) {
    const made = ids.find((id) => !workspace.known.has(id));
    if (made !== undefined) answer.currentId = made;
  }
  workspace.known = new Set(ids);
  const before = workspace.data ? workspace.data.currentId : undefined;
  const changed = before !== answer.currentId;
  workspace.data = answer;
  if (typeof answer.currentId === 'string') writeRaw(PROJECT_KEY, answer.currentId);
  hooks.renderBar();
  redrawAccountsRow();
  if (changed) {
    rerenderProjectViews();
    hooks.projectChanged();
  }
}

// Créer's row of the project's publishing accounts, drawn by the publishing panels.
export function redrawAccountsRow() {
  hooks.accountsRow();
}

export function forgetWorkspace() {
  loadSeq += 1;
  workspace.data = null;
  workspace.known = null;
  workspace.open = null;
  workspace.renaming = null;
  workspace.switching = null;
  state.projects = [];
  hooks.forgotten();
}

// Sets the current project before the forced load that confirms it.
export function setCurrentProject(id) {
  const before = currentProjectId();
  if (workspace.data) workspace.data.currentId = id;
  writeRaw(PROJECT_KEY, id);
  if (before !== currentProjectId()) hooks.projectChanged();
}

export function rerenderProjectViews() {
  if (nav.sitePage === null && hooks.videosShown()) hooks.videos();
}

export function fileUnderProject(localId) {
  const current = currentProjectId();
  if (!current || typeof localId !== 'string' || localId === '') return;
  const map = projectOf();
  map[localId] = current;
  writeRaw(PROJECT_OF_KEY, JSON.stringify(map));
}

// What inProject() decides from, as one text: the same text, the same choice of any list.
export function inProjectKey() {
  const data = workspace.data;
  if (!data) return '';
  const first = projectsOf(data)[0];
  return JSON.stringify([currentProjectId(), first ? first.id : null, readRaw(PROJECT_OF_KEY)]);
}

// Local projects of the current site project; one not filed belongs to the first project.
export function inProject(list) {
  const items = Array.isArray(list) ? list : [];
  const data = workspace.data;
  if (!data) return items;
  const current = currentProjectId();
  const first = projectsOf(data)[0];
  const map = projectOf();
  // Nothing filed: every creation belongs to the first project, so the whole list or none of it.
  let filed = false;
  for (const id in map) if (Object.prototype.hasOwnProperty.call(map, id)) filed = true;
  if (!filed) return (first ? first.id : undefined) === current ? items.slice() : [];
  return items.filter((p) => {
    const id = p && p.id;
    const site = Object.prototype.hasOwnProperty.call(map, id) ? map[id] : first ? first.id : undefined;
    return site === current;
  });
}

export function creditsOfUsd(amount) {
  const rate = CREDITS_PER_USD;
  if (!(rate > 0) || typeof amount !== 'number' || !Number.isFinite(amount)) return undefined;
  // The small subtraction keeps an exact product from rounding up once more.
  // Adding 0 turns the -0 of a zero amount into 0, which the locale would write "-0".
  return Math.ceil(Math.max(0, amount) * rate - 0.000000001) + 0;
}

export function creditsText(count) {
  if (typeof count !== 'number' || !Number.isFinite(count)) return null;
  let written;
  try {
    written = new Intl.NumberFormat(locale()).format(count);
  } catch {
    written = String(count);
  }
  return t('editor:unit.minutes', { n: written, count });
}

export function walletPath(address) {
  if (typeof address !== 'string' || address === '') return DEFAULT_WALLET_PATH;
  let url;
  try {
    url = new URL(address);
  } catch {
    return DEFAULT_WALLET_PATH;
  }
  return url.pathname + url.hash;
}
