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
// Files a new local project under the current site project.
export function fileUnderProject() {}
// A job said the credit ran out: the gauge draws attention to itself.
export function alertWallet() {}

// Cloud
export async function loadCloud() {}
export function renderCloud() {}
export function syncCloud() {}

// AI scenes: in the composer's AI mode they draw their blocks, own the button `run` (label,
// disabled state, action) and may offer the slot `scene-launch` for it.
export function renderAiComposer() {}
export function renderSceneRun() {}
export function runScenes() {}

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
// While the editor follows its own re-export, job messages are its own.
export const editing = { active: false };
export function editMessage() {}
// Starts a re-export that waited for the composer's job to end.
export function flushEdit() {}
