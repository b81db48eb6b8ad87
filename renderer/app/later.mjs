// Functions of screens that come later (publishing, site view, workspace, cloud, live,
// update, editor). Each does nothing yet and is replaced by the screen that owns it.

// Publishing
export { loadPosting, openPublish, openSitePublish, publishSending } from './publish/publish.mjs';

// Sorting
export { openSortAt } from './clips/sort.mjs';

// Site view
export { placeSite, showSite, siteAside, siteMakeRoom } from './workspace/siteview.mjs';

// Workspace and its bar
export { fileUnderProject, forgetWorkspace, inProject, loadWorkspace } from './workspace/workspace.mjs';
export { alertWallet, closeBarMenus, renderBar, renderGauge, renderSwitcher } from './workspace/topbar.mjs';

// Cloud
export { cloudSending, loadCloud, renderCloud, syncCloud } from './workspace/cloud.mjs';

// AI scenes: in the composer's AI mode they draw their blocks, own the button `run` (label,
// disabled state, action) and may offer the slot `scene-launch` for it.
export { renderAiComposer, renderSceneRun, runScenes } from './scenes/scenes.mjs';

// Live clips
export { liveClipsBusy, liveOnAir, renderLive, startLive } from './live/live.mjs';

// Updater
export { checkUpdate, renderUpdate, renderUpdateCard } from './update/update.mjs';

// Clip editor: its page, the re-export queue, and the work a restart would lose (read by the
// updater before it installs). While a re-export runs, job messages are the editor's own.
export { editMessage, editing, editorBusy, flushEdit, renderEditor, unmountEditor } from './editor/editorhost.mjs';
