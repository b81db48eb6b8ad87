// The page state record and the navigation state, shared by every screen.
export const state = {
  session: null,
  info: null,
  attachment: null,
  batch: null,
  refImages: [],
  mode: 'clip',
  aiImages: [],
  range: null,
  cleanup: false,
  preview: null,
  notice: null,
  fetching: false,
  job: null,
  clips: null,
  clipCount: null,
  clipLengthKey: 'auto',
  clipLength: 90,
  styleTouched: false,
  style: null,
  subtitleLanguage: '',
  ranges: [],
  running: false,
  projects: [],
  filter: null,
  posting: { available: {}, accounts: [], connectUrls: {} },
  downloadBusy: false,
};

export const nav = {
  place: 'creer',
  lumoraOpen: false,
  lumoraSheet: false,
  lastHash: null,
  previousHash: null,
  pagesSeen: 0,
  editOrigin: '#videos',
  sitePage: null,
};

// The workspace record of the site: the last answer (null until loaded), when the last load
// started, the project ids of the previous answer, the open bar menu, the rename and the switch
// under way, and the top-up button's alert.
export const workspace = {
  data: null,
  loadedAt: 0,
  known: null,
  open: null,
  renaming: null,
  switching: null,
  walletAlert: false,
};
