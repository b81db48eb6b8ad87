// What both the compositor's maths and its WebGL drawing need: the transition codes, the colour
// filter uniforms and whether a picture can be drawn yet.

export const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
export const r3 = (v) => Math.round(v * 1000) / 1000;
export const num = (v, d = 0) => (Number.isFinite(v) ? v : d);

export const TRANSITION_TYPES = { crossfade: 0, whip: 2, zoom_through: 3, flash: 1, glitch: 4, slide: 5 };

// The uniforms of a colour filter preset: mode 0 none, 1 colour balance, 2 eq, 3 saturation,
// 4 eq then colour balance.
export function gradeParams(filter) {
  const none = { mode: 0, shadows: [0, 0, 0], midtones: [0, 0, 0], contrast: 1, brightness: 0, saturation: 1 };
  if (!filter || typeof filter !== 'object') return none;
  const n = clamp01(num(filter.intensity, 1));
  const v = (x) => r3(x) + 0;
  switch (filter.preset) {
    case 'warm':
      return { ...none, mode: 1, shadows: [v(0.12 * n), v(0.03 * n), v(-0.12 * n)], midtones: [v(0.08 * n), 0, v(-0.08 * n)] };
    case 'cool':
      return { ...none, mode: 1, shadows: [v(-0.08 * n), 0, v(0.12 * n)], midtones: [v(-0.05 * n), 0, v(0.08 * n)] };
    case 'contrast':
      return { ...none, mode: 2, contrast: v(1 + 0.3 * n), saturation: v(1 + 0.25 * n) };
    case 'bw':
      return { ...none, mode: 3, saturation: v(1 - n) };
    case 'vintage':
      return { ...none, mode: 4, contrast: v(1 - 0.1 * n), saturation: v(1 - 0.35 * n), shadows: [v(0.08 * n), 0, v(-0.1 * n)] };
    default:
      return none;
  }
}

export function usable(el) {
  if (!el) return false;
  if (typeof el.readyState === 'number' && 'videoWidth' in el) return el.readyState >= 2 && el.videoWidth > 0;
  if ('complete' in el) return el.complete && el.naturalWidth > 0;
  return true;
}
