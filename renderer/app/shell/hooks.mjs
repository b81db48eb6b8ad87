// What a lower screen calls in a higher one (the sign-in gate loading the workspace, the card's
// « Publier » opening the publish sheet, the menu opening the editor): start.mjs, which imports
// every screen, fills these in; until then each does nothing.
const nothing = () => {};
export const above = {
  // site view and the bar
  closeBarMenus: nothing,
  forgetWorkspace: nothing,
  loadCloud: nothing,
  loadWorkspace: async () => {},
  renderBar: nothing,
  showSite: nothing,
  siteMakeRoom: nothing,
  // clips: the library board and its sorting
  clipsToSort: () => [],
  openSort: nothing,
  projectTitle: () => '',
  refreshLibrary: nothing,
  // publishing
  loadPosting: async () => {},
  openPublish: nothing,
  openSitePublish: nothing,
  // AI scenes, in the composer's AI mode
  renderAiComposer: nothing,
  renderSceneRun: nothing,
  runScenes: nothing,
  // live clips
  renderLive: nothing,
  // clip editor: its page, the re-export queue and its job messages
  editing: { active: false },
  editMessage: () => false,
  flushEdit: nothing,
  renderEditor: nothing,
  unmountEditor: nothing,
  // updater
  renderUpdate: nothing,
  renderUpdateCard: nothing,
};

export function fillAbove(given) {
  Object.assign(above, given);
}
