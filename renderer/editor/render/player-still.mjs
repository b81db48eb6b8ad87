// Stills of the first picture a plan player showed, kept while the page lives. Opened again on the
// same plan and size, the player shows the still at once, in about the time of a plain video's
// first frame, while its videos load and seek; the real picture replaces it when it is drawn.
// Only a canvas is kept: the videos are released as before.
export const KEPT_STILLS = 4;

const stills = new Map();

// What the picture is made of: the clip, its proxy file, the plan and the canvas size; the time
// is apart.
export function stillKey(clipId, bundle, W, H) {
  if (!bundle || !bundle.proxy || !bundle.previewPlan) return null;
  return [clipId, bundle.proxy.url, W, H, JSON.stringify(bundle.previewPlan)].join('|');
}

// The still of that picture at time t, else one of it at another time (an opening that followed
// the playhead showed another time first): the same clip a moment apart, as the video itself
// shows its first frame before it seeks.
export function keptStill(key, t) {
  if (key === null) return null;
  let found = key + '|' + t;
  if (!stills.has(found)) found = [...stills.keys()].reverse().find((k) => k.slice(0, k.lastIndexOf('|')) === key);
  if (!found) return null;
  const canvas = stills.get(found);
  stills.delete(found);
  stills.set(found, canvas);
  return canvas;
}

// Keeps a still at time t of W × H drawn by draw(ctx); the oldest goes beyond KEPT_STILLS.
export function keepStill(key, t, W, H, draw, doc = document) {
  if (key === null || stills.has(key + '|' + t)) return false;
  const canvas = doc.createElement('canvas');
  canvas.className = 'zp-still';
  canvas.width = W;
  canvas.height = H;
  // A plain memory canvas: it keeps its pixels while detached between openings.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return false;
  try {
    draw(ctx);
  } catch {
    return false;
  }
  stills.set(key + '|' + t, canvas);
  while (stills.size > KEPT_STILLS) stills.delete(stills.keys().next().value);
  return true;
}

export function forgetStills() {
  stills.clear();
}
