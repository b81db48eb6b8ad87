// The interface's start, the steps after sign-in, the close confirmation and the rules that
// make the page behave as an application.
import { cancelJob, renderComposer, setupComposer } from './clips/composer.mjs';
import { editMessage, editing, flushEdit, preloadEditor, renderEditor, subscribeEditor, unmountEditor, wireEditorHooks } from './editor/editorhost.mjs';
import { boardFirstDrawing, projectTitle, readBoardAhead, readBoardEarly, refreshLibrary, renderLibrary } from './clips/library.mjs';
import { clipsToSort, openSort } from './clips/sort.mjs';
import { closeAccountMenu, signOut, wireAccount, wireAccountHooks } from './account/account.mjs';
import { forgetCloud, loadCloud, wireCloud } from './workspace/cloud.mjs';
import { env } from './shell/env.mjs';
import { applySession, refreshSession, resetRefreshClock, showSignedOutReason, wireGate, wireGateHooks } from './account/gate.mjs';
import { placeIcons } from './shell/icons.mjs';
import { jobRunning, subscribeJobs, wireJobHooks } from './clips/jobs.mjs';
import { onRoute, route, viewShown, wireNavigation } from './shell/nav.mjs';
import { fillAbove } from './shell/hooks.mjs';
import { renderLive, startLive } from './live/live.mjs';
import { loadPosting, openPublish, openSitePublish } from './publish/publish.mjs';
import { renderAiComposer, renderSceneRun, runScenes, sceneProjectChanged } from './scenes/scenes.mjs';
import { askConfirm, errorMessage, log } from './shell/services.mjs';
import { renderDownloadTool, renderSettings, wireSettings } from './shell/settings.mjs';
import { placeSite, showSite, siteMakeRoom, wireSite } from './workspace/siteview.mjs';
import { state } from './shell/state.mjs';
import { t, translatePage } from './shell/text.mjs';
import { closeBarMenus, renderBar, wireBar } from './workspace/topbar.mjs';
import { checkUpdate, renderUpdate, renderUpdateCard } from './update/update.mjs';
import { forgetWorkspace, loadWorkspace, wireWorkspaceHooks } from './workspace/workspace.mjs';

// The screens the lower ones reach up to (shell/hooks.mjs), filled as the modules load.
fillAbove({
  closeBarMenus,
  forgetWorkspace,
  loadCloud,
  loadWorkspace,
  renderBar,
  showSite,
  siteMakeRoom,
  clipsToSort,
  openSort,
  projectTitle,
  refreshLibrary,
  loadPosting,
  openPublish,
  openSitePublish,
  renderAiComposer,
  renderSceneRun,
  runScenes,
  renderLive,
  editing,
  editMessage,
  flushEdit,
  renderEditor,
  unmountEditor,
  renderUpdate,
  renderUpdateCard,
});

export async function afterConnected() {
  // The AI composer was drawn before the session: its catalogue loads now.
  if (state.mode === 'ai') renderComposer();
  await loadPosting();
  route();
  startLive();
  // Signed in, the board can be opened: its list is read ahead once the start is over.
  readBoardAhead();
}

export async function confirmClose() {
  const ok = await askConfirm({
    title: t('desktop:confirm.stopTitle'),
    body: t('desktop:confirm.quitBody'),
    confirm: t('desktop:confirm.quit'),
    danger: true,
    glyph: 'stop',
  });
  if (ok) Promise.resolve(env.api().appQuit()).catch((err) => log('quitter : ' + errorMessage(err)));
}

// F5 and Ctrl(+Shift)+R would reload the page; only the boot screen and the core may.
export function isReloadKey(event) {
  if (event.key === 'F5') return true;
  return (event.ctrlKey || event.metaKey) && (event.key === 'r' || event.key === 'R');
}

function wireApplication() {
  document.addEventListener('keydown', (event) => {
    if (isReloadKey(event)) event.preventDefault();
  });
  document.addEventListener('contextmenu', (event) => {
    const target = event.target;
    if (!(target && target.closest && target.closest('input, textarea'))) event.preventDefault();
  });
  env.api().onCloseRequested(confirmClose);
  env.api().onWindowRelayout(() => placeSite());
}

let wired = false;

function wireAll() {
  if (wired) return;
  wired = true;
  wireAccountHooks({
    applySession: (session) => {
      if (!applySession(session)) showSignedOutReason(session);
    },
    askConfirm,
    jobRunning,
    cancelJob,
  });
  wireGateHooks({ afterConnected, renderDownloadTool });
  wireJobHooks({ sessionRequired: () => refreshSession(true) });
  wireEditorHooks({
    // A re-export counts as the running job: the composer shows it busy and starts nothing.
    setRunning: (running) => {
      state.running = running;
      const run = document.getElementById('run');
      if (run) run.classList.toggle('is-busy', running);
      renderComposer();
    },
    sessionRequired: () => refreshSession(true),
  });
  onRoute({ settings: renderSettings, videos: renderLibrary, videosDrawn: boardFirstDrawing, videosEarly: readBoardEarly, closeAccountMenu: () => closeAccountMenu() });
  wireWorkspaceHooks({
    renderBar,
    videosShown: () => viewShown() === 'videos',
    videos: renderLibrary,
    forgotten: forgetCloud,
    // The AI mode and the live page's follow form both work for the current site project.
    projectChanged: () => {
      sceneProjectChanged();
      renderLive();
    },
  });
  wireApplication();
  wireNavigation();
  wireAccount();
  wireBar();
  wireSite();
  wireCloud();
  wireGate();
  wireSettings();
}

async function startSteps() {
  wireAll();
  translatePage(document);
  placeIcons(document);
  setupComposer();
  subscribeJobs();
  subscribeEditor();
  preloadEditor();
  try {
    state.info = await env.api().appInfo();
  } catch {
    state.info = null;
  }
  Promise.resolve(env.api().trayLabels(t('desktop:tray.open'), t('desktop:tray.quit'))).catch(() => {});
  Promise.resolve(checkUpdate()).catch(() => {});
  resetRefreshClock();
  let session;
  try {
    session = await env.api().sessionRefresh();
  } catch {
    session = await env.api().sessionState();
  }
  if (applySession(session)) await afterConnected();
  else showSignedOutReason(session);
  document.documentElement.dataset.ready = '1';
}

export async function start() {
  try {
    await startSteps();
  } catch (err) {
    const boot = env.boot();
    if (boot) boot.fail(err);
  }
}

export { signOut };
