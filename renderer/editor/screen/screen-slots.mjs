// The pieces the screen hosts that live in other modules: the shared clock and the preview
// frame, the framing tool, the subtitle look picker and local re-planning.
export { createClock, PreviewFrame } from '../render/player.mjs';
export { FramingTool } from './framing.mjs';
export { SubtitlePicker, SubtitlePlacement } from './subpicker.mjs';
export { replan } from '../plan/replan.mjs';
