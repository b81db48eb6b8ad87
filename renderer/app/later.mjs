// Functions of screens that come later (publishing, site view, workspace, cloud, live,
// update, editor). Each does nothing yet and is replaced by the screen that owns it.
import { nav, state, workspace } from './state.mjs';

// Publishing
export async function loadPosting() {
  state.posting = { available: {}, accounts: [], connectUrls: {}, pending: [], error: false };
}
export function openPublish() {}

// Site view
export function showSite(page) {
  nav.sitePage = page === null || page === undefined ? null : page;
}
export function siteAside() {}
export function siteMakeRoom() {}
export function placeSite() {}

// Workspace and its bar
export async function loadWorkspace() {}
export function forgetWorkspace() {
  workspace.data = null;
  state.projects = [];
}
export function renderBar() {}
export function renderGauge() {}
export function renderSwitcher() {}
export function closeBarMenus() {}

// Cloud
export async function loadCloud() {}
export function renderCloud() {}

// Live clips
export function renderLive() {}
export function startLive() {}

// Updater
export async function checkUpdate() {}
export function renderUpdate() {}
export function renderUpdateCard() {}

// Clip editor
export function renderEditor() {}
export function unmountEditor() {}

// Site project filter of the local creations
export function inProject(list) {
  return list;
}

// Sorting
export { openSortAt } from './sort.mjs';
