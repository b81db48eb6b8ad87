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

// The workspace record of the site (null until loaded).
export const workspace = { data: null };
