// Functions of screens that come later (publishing, site view, workspace, cloud, live,
// update, editor). Each does nothing yet and is replaced by the screen that owns it.

// Publishing
export { loadPosting, openPublish, publishSending } from './publish.mjs';

// Sorting
export { openSortAt } from './sort.mjs';

// Site view
export { placeSite, showSite, siteAside, siteMakeRoom } from './siteview.mjs';

// Workspace and its bar
export { fileUnderProject, forgetWorkspace, inProject, loadWorkspace } from './workspace.mjs';
export { alertWallet, closeBarMenus, renderBar, renderGauge, renderSwitcher } from './topbar.mjs';

// Cloud
export { cloudSending, loadCloud, renderCloud, syncCloud } from './cloud.mjs';

// AI scenes: in the composer's AI mode they draw their blocks, own the button `run` (label,
// disabled state, action) and may offer the slot `scene-launch` for it.
export { renderAiComposer, renderSceneRun, runScenes } from './scenes.mjs';

// Live clips
export { liveClipsBusy, liveOnAir, renderLive, startLive } from './live.mjs';

// Updater
export { checkUpdate, renderUpdate, renderUpdateCard } from './update.mjs';

// Work of screens to come that a restart would lose (read by the updater before it installs)
export function editorBusy() {
  return false;
}

// Clip editor
export function renderEditor() {}
export function unmountEditor() {}
// While the editor follows its own re-export, job messages are its own.
export const editing = { active: false };
export function editMessage() {}
// Starts a re-export that waited for the composer's job to end.
export function flushEdit() {}
