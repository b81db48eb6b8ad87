// Re-plans the preview in the page after each edit, with the editor's own caption builder, look
// resolution and sound mix.
import * as ass from '../captions/ass.mjs';
import { resolveSubtitleSettings, normaliseCaptionStyle } from '../data/styles.mjs';
import { sfxAudioEntries } from './soundmix.mjs';
import { replanPreview as plan } from './replan-core.mjs';

const deps = {
  buildCaptionsAss: ass.buildCaptionsAss,
  placeCaptionEmojis: ass.placeCaptionEmojis,
  emojiBox: ass.emojiBox,
  resolveSubtitleSettings,
  normaliseCaptionStyle,
  sfxAudioEntries,
  log: console,
};

// liveBase, the pipeline's plan bundle, the draft and the account's sounds → a preview plan or null.
export function replanPreview(liveBase, bundle, draft, sounds, state = null) {
  return plan(liveBase, bundle, draft, sounds, deps, state);
}

// The screen's entry: the plan answer (with its live base and bundle), the draft, the editor state.
export function replan(livePlan, draft, state) {
  if (!livePlan || !livePlan.liveBase) return null;
  const sounds = state && Array.isArray(state.sounds) ? state.sounds : [];
  try {
    return plan(livePlan.liveBase, livePlan, draft, sounds, deps, state);
  } catch (err) {
    // A live base this editor cannot read leaves the preview on the pipeline's own plan.
    console.warn('[replan] ' + (err && err.message ? err.message : String(err)));
    return null;
  }
}

export { outputOfCut, cutOfOutput, clipOfCut, cutOfClip, retimeOldToNew } from './replan-time.mjs';
