// The publish sheet's record and the account helpers its parts share.
import { escapeHtml } from './dom.mjs';
import { state, workspace } from './state.mjs';
import { isRecord } from '../../common/records.mjs';

export { isRecord };

export const CAPTION_MAX = 2200;
export const TITLE_MAX = 100;
export const PENDING_STATES = ['preparing', 'queued', 'uploading', 'processing'];
export const PLATFORM_NAMES = { tiktok: 'TikTok', youtube: 'YouTube', instagram: 'Instagram', facebook: 'Facebook' };

export function emptyChoices() {
  return { privacy: null, allowComment: false, allowDuet: false, allowStitch: false, commercial: false,
    brandOrganic: false, brandContent: false };
}

// What a newly opened sheet starts from (the opening fills in its clip).
export function freshSheet() {
  return {
    projectId: null,
    clipIndex: null,
    title: '',
    view: 'accounts',
    picked: [],
    caption: '',
    ytTitle: '',
    privacy: 'public',
    tiktok: emptyChoices(),
    creators: {},
    sending: false,
    posts: {},
    error: null,
    message: null,
    messageIsAlert: false,
    site: null,
    sitePosts: [],
    output: null,
    poster: null,
    duration: null,
    onSent: null,
    sentPrivacy: null,
    marking: null,
  };
}

export const sheet = { open: false, ...freshSheet(), errorIsAlert: false, loading: false };

// Called by the part that owns the dialog; set once it is wired.
export const hooks = { render: () => {} };

// The name a save of the sheet's clip proposes: its title, as the card's download does (the core
// adds the extension), else the file's name without its own.
export function saveName(output) {
  const title = String(sheet.title ?? '').trim();
  if (title) return title;
  return String(output ?? '').split('/').pop().replace(/\.[A-Za-z0-9]{2,5}$/, '');
}

// The addresses the core's open_post opens; others (Facebook's among them) offer no « Voir la vidéo ».
const POST_PREFIXES = ['https://www.tiktok.com/', 'https://www.youtube.com/', 'https://youtube.com/', 'https://www.instagram.com/'];

export function openablePost(url) {
  return typeof url === 'string' && !/[\u0000-\u0020\u007f]/.test(url) && POST_PREFIXES.some((p) => url.startsWith(p));
}

export function platformName(platform) {
  return PLATFORM_NAMES[platform] || String(platform || '');
}

export function handleText(handle) {
  return '@' + String(handle ?? '').replace(/^@+/, '');
}

export function currentProject() {
  const id = workspace.data && workspace.data.currentId;
  return typeof id === 'string' && id !== '' ? id : null;
}

// The accounts of the current site project; all of them without a project or when no account
// lists its projects (an older service).
export function projectAccounts() {
  const accounts = (state.posting && Array.isArray(state.posting.accounts) ? state.posting.accounts : [])
    .filter((a) => isRecord(a) && typeof a.id === 'string');
  const project = currentProject();
  if (project === null || !accounts.some((a) => Array.isArray(a.projectIds))) return accounts;
  return accounts.filter((a) => Array.isArray(a.projectIds) && a.projectIds.includes(project));
}

export function platformAvailable(platform) {
  const available = state.posting && state.posting.available;
  return isRecord(available) && available[platform] === true;
}

export function offered(account) {
  return account.connected === true && platformAvailable(account.platform);
}

export function offeredAccounts() {
  return projectAccounts().filter(offered);
}

export function accountById(id) {
  return projectAccounts().find((a) => a.id === id) || null;
}

export function pickedAccounts() {
  const offers = offeredAccounts();
  return sheet.picked.map((id) => offers.find((a) => a.id === id)).filter(Boolean);
}

export function isPending(platform) {
  return Array.isArray(state.posting.pending) && state.posting.pending.includes(platform);
}

// Our own small marks of the four platforms, drawn in their colours.
const LOGOS = {
  youtube: '<rect x="2" y="5" width="20" height="14" rx="4" fill="#ff0033"/><path d="M10 9v6l5-3z" fill="#fff"/>',
  tiktok: '<rect x="2" y="2" width="20" height="20" rx="6" fill="#111"/><path d="M13.5 6v8.2a2.7 2.7 0 1 1-2.2-2.6" stroke="#fff" stroke-width="2" fill="none" stroke-linecap="round"/><path d="M13.5 6c.4 1.8 1.7 3 3.5 3.2" stroke="#25f4ee" stroke-width="2" fill="none" stroke-linecap="round"/>',
  instagram: '<defs><linearGradient id="ig-g" x1="0" y1="1" x2="1" y2="0"><stop offset="0" stop-color="#fdc468"/><stop offset=".5" stop-color="#df4996"/><stop offset="1" stop-color="#6a4bd8"/></linearGradient></defs><rect x="2" y="2" width="20" height="20" rx="6" fill="url(#ig-g)"/><rect x="6.5" y="6.5" width="11" height="11" rx="3.5" stroke="#fff" stroke-width="1.8" fill="none"/><circle cx="12" cy="12" r="2.6" stroke="#fff" stroke-width="1.8" fill="none"/><circle cx="15.6" cy="8.4" r="0.9" fill="#fff"/>',
  facebook: '<circle cx="12" cy="12" r="10" fill="#1877f2"/><path d="M13.2 19v-5.6h1.9l.3-2.2h-2.2V9.8c0-.6.2-1.1 1.1-1.1h1.2V6.8a15 15 0 0 0-1.7-.1c-1.7 0-2.9 1-2.9 3v1.6H9v2.2h1.9V19z" fill="#fff"/>',
};

export function platformLogo(platform, size = 20) {
  const body = LOGOS[platform];
  if (!body) return '<span class="pf-logo pf-none" aria-hidden="true"></span>';
  return '<svg class="pf-logo" width="' + size + '" height="' + size + '" viewBox="0 0 24 24" aria-hidden="true">' +
    body + '</svg>';
}

export function attrs(map) {
  return Object.entries(map)
    .filter(([, v]) => v !== null && v !== undefined && v !== false)
    .map(([k, v]) => (v === true ? ' ' + k : ' ' + k + '="' + escapeHtml(v) + '"'))
    .join('');
}
