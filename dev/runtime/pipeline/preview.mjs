// The preview description the editor plays and re-plans: clip-NN.preview.json in the
// project's media folder, written by a preview-only run and after each edit render.
//
//   version    the draft version the clip's file was made from (the record's
//              draftVersion when it has a draft, else 0)
//   source     a low-resolution proxy of the source (PROXY_WIDTH px wide, even
//              height, H.264 and AAC) covering the editor's limits around the clip: proxy-NN-<fromMs>-<toMs>.mp4 beside this file,
//              made once per range (older proxies of the clip are removed)
//   files      further media the editor may load: the clip's thumbnail when it exists
//   plan       a preview plan, version 1: size 1080 × 1920, duration, clip {start,
//              end}, one segment per kept span, a "camera" frame (a 9:16 crop of the
//              whole source following a fixed centre path), the captions as an ASS
//              document (three words per line at the bottom), captionPlace, fonts,
//              empty emojis/graphics/focus/hud, empty layers, audio at volume 1, and
//              proxy {width, height, offsetSec} (offsetSec: the source time of the
//              proxy's first frame)
//   liveBase   what the editor re-plans from (format version 1): version, ctx {stored (keep, timeline, camera,
//              layout, montage, emphasis, subtitle members, sourceSize, faceTrack,
//              pace, area…), media {startSec, endSec}, clipComposite, mediaComposite,
//              removed}, baseWords (source time), look, clip, cut {startSec, keep,
//              timeline, cutSec}, sourceRatio
//
// Everything but the proxy's bytes is a function of the record, the transcript and
// the source's size: two runs on the same clip write the same description.
import fs from 'node:fs';
import path from 'node:path';
import { TEMP_FILES, run } from './media.mjs';
import { isObject, twoDigits } from './library.mjs';
import { r3 } from './plan.mjs';

export const PROXY_WIDTH = 360;
// The editor lets the cut move this far around the clip.
const LIMIT_SEC = 60;
const FRAME = { width: 1080, height: 1920 };
const CAPTION_FONT = 'Poppins ExtraBold';
const CAPTION_SIZE = 84;
const CAPTION_MARGIN_V = 420;
const WORDS_PER_LINE = 3;
const CAPTION_TAIL_SEC = 0.3;

const even = (n) => Math.max(2, 2 * Math.round(n / 2));

// Clip-relative captions of the record ({text, start, end}), as the editor reads them.
export function recordCaptions(record) {
  const list = isObject(record) && Array.isArray(record.captions) ? record.captions : [];
  return list.filter((c) => isObject(c) && typeof c.text === 'string' && Number.isFinite(c.start) && Number.isFinite(c.end));
}

// H:MM:SS.cc
export function assTime(sec) {
  const cs = Math.max(0, Math.round(sec * 100));
  const h = Math.floor(cs / 360000);
  const m = Math.floor(cs / 6000) % 60;
  const s = Math.floor(cs / 100) % 60;
  const c = cs % 100;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}.${String(c).padStart(2, '0')}`;
}

const assText = (text) => text.replace(/[\\{}]/g, '').replace(/\s+/g, ' ').trim();

// A plain caption track: WORDS_PER_LINE words a line, bottom centre, each line shown from
// its first word to its last word's end plus a short tail (never over the next line).
export function captionsAss(captions, length) {
  const words = captions.map((c) => ({ text: assText(c.text), start: Math.max(0, c.start), end: Math.max(c.start, c.end) }))
    .filter((w) => w.text && w.start < length).sort((a, b) => a.start - b.start);
  const groups = [];
  for (let i = 0; i < words.length; i += WORDS_PER_LINE) groups.push(words.slice(i, i + WORDS_PER_LINE));
  const events = groups.map((g, k) => {
    const start = g[0].start;
    const next = k + 1 < groups.length ? groups[k + 1][0].start : length;
    const end = Math.max(start + 0.1, Math.min(g[g.length - 1].end + CAPTION_TAIL_SEC, next, length));
    const text = g.map((w) => w.text).join(' ');
    return `Dialogue: 1,${assTime(start)},${assTime(end)},Caption,,0,0,0,,{\\an2\\pos(${FRAME.width / 2},${FRAME.height - CAPTION_MARGIN_V})\\fad(0,100)}${text}`;
  });
  return [
    '[Script Info]',
    'ScriptType: v4.00+',
    `PlayResX: ${FRAME.width}`,
    `PlayResY: ${FRAME.height}`,
    'WrapStyle: 2',
    'ScaledBorderAndShadow: yes',
    '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    `Style: Caption,${CAPTION_FONT},${CAPTION_SIZE},&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,6,0,2,80,80,${CAPTION_MARGIN_V},1`,
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
    ...events,
    '',
  ].join('\n');
}

// The proxy of [from, to] of the source; reused when this range was made before.
export async function makeProxy(tools, source, info, mediaDir, index, from, to) {
  const nn = twoDigits(index);
  const name = `proxy-${nn}-${Math.round(from * 1000)}-${Math.round(to * 1000)}.mp4`;
  const file = path.join(mediaDir, name);
  const height = even(PROXY_WIDTH * (info.height || 9) / (info.width || 16));
  for (const old of fs.readdirSync(mediaDir)) {
    if (old !== name && old.startsWith(`proxy-${nn}-`) && old.endsWith('.mp4')) fs.rmSync(path.join(mediaDir, old), { force: true });
  }
  if (!fs.existsSync(file)) {
    const tmp = path.join(mediaDir, `${name}.tmp.mp4`);
    TEMP_FILES.add(tmp);
    try {
      await run(tools.ffmpeg, [
        '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
        '-ss', from.toFixed(3), '-t', Math.max(0.1, to - from).toFixed(3), '-i', source,
        '-map', '0:v:0', '-map', '0:a:0?',
        '-vf', `scale=${PROXY_WIDTH}:${height},setsar=1`,
        '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '32', '-pix_fmt', 'yuv420p', '-g', '25',
        '-c:a', 'aac', '-b:a', '48k', '-movflags', '+faststart', tmp,
      ]);
      fs.renameSync(tmp, file);
    } finally {
      fs.rmSync(tmp, { force: true });
      TEMP_FILES.delete(tmp);
    }
  }
  return { file, width: PROXY_WIDTH, height, offsetSec: r3(from) };
}

// The description itself, for a clip cut at [startSec, endSec] of a source of `info`.
export function previewDescription({ projectId, index, record, words, info, proxy, thumbnail, version, title, style = null, language = 'fr' }) {
  const startSec = record.startSec;
  const endSec = record.endSec;
  const length = r3(Math.max(0, endSec - startSec));
  const sourceRatio = info.width > 0 && info.height > 0 ? r3(info.width / info.height) : r3(16 / 9);
  const camera = [{ t: 0, c: 0.5, z: 1, y: 0.5 }];
  const captions = recordCaptions(record);
  const plan = {
    version: 1,
    size: { ...FRAME },
    duration: length,
    clip: { start: startSec, end: endSec },
    segments: [{ at: 0, end: length, from: startSec, to: endSec, rate: 1, part: 0 }],
    frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio, path: camera },
    ass: { captions: captionsAss(captions, length) },
    captionPlace: { bottom: Math.round((FRAME.height - CAPTION_MARGIN_V) / FRAME.height * 1e4) / 1e4 },
    fonts: [CAPTION_FONT],
    emojis: [],
    graphics: [],
    focus: [],
    hud: [],
    layers: { transitions: [], zooms: [], shakes: [], broll: [], compares: [] },
    audio: { volume: 1, enhanceVoice: false, normalize: false, tracks: [] },
    proxy: { width: proxy.width, height: proxy.height, offsetSec: proxy.offsetSec },
  };
  const stored = {
    keep: null,
    timeline: [],
    camera,
    layout: null,
    montage: { titles: [], zooms: [], shakes: [], broll: [], compares: [], transitions: [] },
    emphasis: [],
    subtitleStyle: style,
    captionFormat: null,
    subtitleLook: null,
    sourceSize: { width: info.width || 0, height: info.height || 0 },
    faceTrack: [],
    pace: 1,
    spoken: captions.length > 0,
    noCaptions: false,
    punchIn: false,
    area: { x: 0, y: 0, w: 1, h: 1 },
    enhanceVoice: false,
    normalize: false,
    subtitleLanguage: language,
  };
  const liveBase = {
    version: 1,
    ctx: { stored, media: { startSec, endSec }, clipComposite: null, mediaComposite: null, removed: [] },
    baseWords: words.map((w) => ({ text: w.text, start: w.start, end: w.end })),
    look: { subtitleLook: null, audio: plan.audio },
    clip: { id: `${projectId}-${index}`, title, aspect: '9:16', startSec, endSec, segments: [], captions, style },
    cut: { startSec, keep: null, timeline: [], cutSec: length },
    sourceRatio,
  };
  return { version, source: proxy.file, files: thumbnail ? [thumbnail] : [], plan, liveBase };
}

export function proxyRange(info, startSec, endSec) {
  const dur = info.durationSec > 0 ? info.durationSec : endSec + LIMIT_SEC;
  return { from: r3(Math.max(0, startSec - LIMIT_SEC)), to: r3(Math.min(dur, endSec + LIMIT_SEC)) };
}
