// What the composer's parts share: its own fields beside the page state, the attached source's
// preview and length, the instruction box, and the clips and ranges asked.
import { ASK_MAX, chainRanges, cleanupOf } from './clipkit.mjs';
import { $ } from '../shell/dom.mjs';
import { above } from '../shell/hooks.mjs';
import { state, workspace } from '../shell/state.mjs';

export const c = { single: null, styleTouched: new Set(), subtitles: null, open: null, fetched: null, dragging: false };
export const REF_NOTE_KEY = 'desktop:create.referenceFailed';
export const libraryHooks = { refresh: () => above.refreshLibrary() };

// « Mes vidéos » asks to be told when a job moves on.
export function wireComposerHooks(given) {
  Object.assign(libraryHooks, given);
}

export function clipCeiling() {
  const max = workspace.data && workspace.data.create && workspace.data.create.maxClips;
  return Number.isInteger(max) && max >= 1 ? Math.min(max, 20) : 10;
}

export function sourceKey(attachment) {
  if (!attachment) return null;
  return attachment.kind === 'file' ? 'file:' + attachment.path : 'link:' + attachment.url;
}

export function preview() {
  const p = state.preview;
  return p && p.key === sourceKey(state.attachment) ? p : null;
}

export function duration() {
  const p = preview();
  return p && Number.isFinite(p.durationSec) ? p.durationSec : null;
}

export function isCleanup() {
  return cleanupOf({
    attachment: state.attachment,
    batchSize: (state.batch || []).length,
    durationSec: duration() ?? NaN,
    single: c.single,
  });
}

export function askBox() {
  return $('ask');
}

export function promptText() {
  const text = askBox() ? askBox().value.trim() : '';
  return text ? text.slice(0, ASK_MAX) : null;
}

export function clipsAsked() {
  return state.clipCount ?? clipCeiling();
}

export function chainedRanges() {
  if (!Array.isArray(state.ranges) || state.ranges.length === 0) return [];
  state.ranges = chainRanges(state.ranges, clipsAsked());
  if (state.ranges.length < 2) state.ranges = [];
  return state.ranges;
}
