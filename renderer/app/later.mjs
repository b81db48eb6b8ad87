// Functions of screens that come later (publishing, site view, workspace, cloud, live,
// update, editor). Each does nothing yet and is replaced by the screen that owns it.
import { state } from './state.mjs';

// Publishing
export async function loadPosting() {
  state.posting = { available: {}, accounts: [], connectUrls: {}, pending: [], error: false };
}
export function openPublish() {}

// Site view
export { placeSite, showSite, siteAside, siteMakeRoom } from './siteview.mjs';

// Workspace and its bar
export { forgetWorkspace, loadWorkspace } from './workspace.mjs';
export { closeBarMenus, renderBar, renderGauge, renderSwitcher } from './topbar.mjs';

// Cloud
export { loadCloud, renderCloud } from './cloud.mjs';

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
