// The composer's pure rules: links in typed text, lengths, styles, ranges of clips and the
// cleanup decision. Nothing here touches the page.
import { MAX_WORDS, SUBTITLE_STYLES, readStyle, styleDefaults } from '../../common/subtitle-styles.mjs';

export { MAX_WORDS, SUBTITLE_STYLES, readStyle, styleDefaults };
export const CLIP_LENGTHS = { auto: 90, short: 30, medium: 60, long: 90 };
export const LENGTH_SPANS = { auto: null, short: '15–30', medium: '30–60', long: '61–90' };
export const MAX_CLIP_SEC = 180;
export const MIN_RANGE_SEC = 30;
export const MAX_BATCH = 10;
export const ASK_MAX = 1000;

export const SWATCHES = ['#FFE500', '#22D3EE', '#7C3AED', '#FFFFFF', '#FF4FA3', '#3DDC84'];
export const SUB_MODES = { auto: null, word: 1, group: 3, sentence: 12 };
export const SUB_POSITIONS = { top: 15, center: 50, lower_third: 67, bottom: 76 };

const VIDEO_EXT = /\.(mp4|mov|mkv|webm|m4v|avi|mts|m2ts|3gp|wmv|flv|mpg|mpeg)$/i;

export function isVideoPath(path) {
  return typeof path === 'string' && VIDEO_EXT.test(path);
}

export function baseName(path) {
  return String(path || '').split(/[\\/]/).pop();
}

// The first complete link of the text, cut out of it. While typing (`atOnce` false) a link
// counts only once white space follows it.
export function takeLink(text, atOnce) {
  const source = String(text ?? '');
  const re = /https?:\/\/[^\s<>"]+/gi;
  let m;
  while ((m = re.exec(source)) !== null) {
    const end = m.index + m[0].length;
    if (!atOnce && !/\s/.test(source.charAt(end))) continue;
    let url = m[0];
    while (url.length > 0 && '.,;:!?)»'.includes(url[url.length - 1])) url = url.slice(0, -1);
    if (!/^https?:\/\/[^/?#\s]+/i.test(url)) continue;
    const rest = (source.slice(0, m.index) + ' ' + source.slice(end)).replace(/\s+/g, ' ').replace(/^\s+/, '');
    return { url, text: rest === ' ' ? '' : rest };
  }
  return null;
}

function hostOf(url) {
  return new URL(url).hostname.toLowerCase();
}

function onHost(host, names) {
  return names.some((name) => host === name || host.endsWith('.' + name));
}

export function linkSource(url) {
  const value = String(url ?? '');
  if (value.startsWith('twitch-clip:')) return 'Twitch';
  let host;
  try {
    host = hostOf(value);
  } catch {
    return value;
  }
  if (onHost(host, ['tiktok.com'])) return 'TikTok';
  if (onHost(host, ['instagram.com'])) return 'Instagram';
  if (onHost(host, ['youtube.com', 'youtu.be', 'youtube-nocookie.com'])) return 'YouTube';
  if (onHost(host, ['facebook.com', 'fb.watch', 'fb.com'])) return 'Facebook';
  if (onHost(host, ['twitch.tv'])) return 'Twitch';
  if (onHost(host, ['kick.com'])) return 'Kick';
  if (onHost(host, ['drive.google.com'])) return 'Google Drive';
  if (onHost(host, ['dropbox.com'])) return 'Dropbox';
  if (onHost(host, ['wetransfer.com', 'we.tl'])) return 'WeTransfer';
  return host.replace(/^www\./, '');
}

export function youtubeThumbnail(url) {
  let u;
  try {
    u = new URL(String(url ?? ''));
  } catch {
    return null;
  }
  const host = u.hostname.toLowerCase();
  let id = null;
  if (host === 'youtu.be') id = u.pathname.split('/')[1] || null;
  else if (/^((www|m|music)\.)?youtube\.com$/.test(host)) {
    const seg = u.pathname.match(/^\/(shorts|live|embed)\/([^/?#]+)/);
    id = seg ? seg[2] : u.pathname === '/watch' ? u.searchParams.get('v') : null;
  }
  if (!id || !/^[A-Za-z0-9_-]{6,}$/.test(id)) return null;
  return 'https://i.ytimg.com/vi/' + id + '/hqdefault.jpg';
}

// m:ss, or h:mm:ss from one hour up.
export function clock(seconds) {
  const total = Math.max(0, Math.round(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + s : m + ':' + s;
}

export function readSubtitles(stored) {
  if (!stored || typeof stored !== 'object') return null;
  const out = {};
  if (['word', 'group', 'sentence'].includes(stored.display)) out.display = stored.display;
  const pos = stored.look && stored.look.position;
  if (Object.prototype.hasOwnProperty.call(SUB_POSITIONS, pos)) out.look = { position: pos };
  return Object.keys(out).length > 0 ? out : null;
}

export function readLengthKey(stored) {
  return Object.prototype.hasOwnProperty.call(CLIP_LENGTHS, stored) ? stored : 'auto';
}

// Taken as a clip already cut: a batch, or a short single video unless the user asks to cut it.
export function cleanupOf({ attachment, batchSize, durationSec, single }) {
  if (!attachment) return false;
  if (batchSize > 0) return true;
  const short = Number.isFinite(durationSec) && durationSec <= MAX_CLIP_SEC;
  return (single || (short ? 'clips' : 'long')) === 'clips';
}

// Ranges of clips laid one after another over `clips`.
export function chainRanges(ranges, clips) {
  const out = [];
  let from = 1;
  for (let i = 0; i < ranges.length && from <= clips; i++) {
    const last = i === ranges.length - 1;
    const after = ranges.length - 1 - i;
    let to = null;
    if (!last) {
      const wanted = Number.isInteger(ranges[i].to) ? ranges[i].to : from;
      to = Math.max(from, Math.min(wanted, clips - after));
    }
    out.push({ from, to, subtitleLanguage: ranges[i].subtitleLanguage || '' });
    if (to === null) break;
    from = to + 1;
  }
  return out;
}

export function addRange(ranges, clips) {
  if (ranges.length === 0) {
    return chainRanges([{ from: 1, to: Math.min(3, clips - 1) }, { from: 0, to: null }], clips);
  }
  const copy = ranges.map((r) => ({ ...r }));
  const last = copy[copy.length - 1];
  last.to = last.from + 2;
  copy.push({ from: 0, to: null, subtitleLanguage: '' });
  return chainRanges(copy, clips);
}

// A part of the video kept within it and at least MIN_RANGE_SEC long; the whole video is none.
export function fitRange(range, length) {
  if (!range || !Number.isFinite(length)) return null;
  const whole = Math.floor(length);
  if (range.end > whole || range.end - range.start < MIN_RANGE_SEC) return null;
  if (range.start <= 0 && range.end >= whole) return null;
  return { start: range.start, end: range.end };
}

// A handle of the range slider moved to `value`: the part stays within the video and at least
// MIN_RANGE_SEC long; the whole video is none.
export function moveRange(range, length, handle, value) {
  const whole = Math.floor(Number(length));
  if (!(whole > MIN_RANGE_SEC)) return null;
  let start = range ? range.start : 0;
  let end = range ? range.end : whole;
  const v = Math.round(Number(value)) || 0;
  if (handle === 'start') start = Math.max(0, Math.min(v, end - MIN_RANGE_SEC));
  else end = Math.min(whole, Math.max(v, start + MIN_RANGE_SEC));
  return start <= 0 && end >= whole ? null : { start, end };
}

// The range slider shows for a video to cut whose known length leaves room for a part.
export function rangeShown({ attachment, cleanup, running, durationSec }) {
  return Boolean(attachment) && !cleanup && !running && Number.isFinite(durationSec) &&
    Math.floor(durationSec) > MIN_RANGE_SEC;
}

// Removing a range; one left alone would only say « all the clips », so none remain then.
export function removeRange(ranges, index, clips) {
  const rest = ranges.filter((_, i) => i !== index);
  return rest.length < 2 ? [] : chainRanges(rest, clips);
}

// The job's sections for the ranges of clips, or none.
export function rangeSections(ranges, cleanup) {
  if (cleanup || !Array.isArray(ranges) || ranges.length === 0) return null;
  return ranges.map((r) => {
    const s = { from: r.from, to: r.to, referenceIds: [] };
    if (r.subtitleLanguage) s.subtitleLanguage = r.subtitleLanguage;
    return s;
  });
}

// Reference identifiers (distinct, three at most) added to every section; one section for all
// the clips when there are no ranges.
export function withReferences(sections, ids) {
  const refs = [...new Set(ids.filter((id) => typeof id === 'string' && id))].slice(0, MAX_REFS);
  if (refs.length === 0) return sections;
  const base = sections && sections.length ? sections : [{ from: 1, to: null, referenceIds: [] }];
  return base.map((s) => ({ ...s, referenceIds: [...new Set([...(s.referenceIds || []), ...refs])].slice(0, MAX_REFS) }));
}

export const REF_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
export const MAX_REFS = 3;

// Which offered files join `held` pictures: the three picture types, while fewer than three are held.
export function takeImages(heldCount, files) {
  const pictures = Array.from(files || []).filter((f) => f && REF_TYPES.includes(f.type));
  const room = Math.max(0, MAX_REFS - heldCount);
  return { taken: pictures.slice(0, room), refused: pictures.length > room };
}

// Longest side at most `max`, never enlarged.
export function fitSize(width, height, max) {
  const scale = Math.min(1, max / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}
