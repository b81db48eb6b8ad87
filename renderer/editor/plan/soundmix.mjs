// How the sounds placed on the timeline enter the preview's sound mix.

export const SFX_MAX = 30;
// Level of a sound by its role; a sound of the account has none.
export const ROLE_LEVEL = { hit: 13, whoosh: 17, riser: 18, click: 18, ui: 18, pop: 17, fail: 15, meme: 13, texture: 26 };
const NO_ROLE = 17;

export function sfxGainDb(volume, { role, peak = 0 } = {}) {
  const level = role && ROLE_LEVEL[role] !== undefined ? ROLE_LEVEL[role] : NO_ROLE;
  const db = -5 - level - peak + 20 * Math.log10(Math.min(2, volume));
  return Math.round(Math.max(-40, Math.min(6, db)) * 10) / 10;
}

// Linear gain of a placed sound for a plain audio element (the draft player).
export function sfxElementVolume(volume, options) {
  return Math.min(1, Math.pow(10, sfxGainDb(volume, options) / 20));
}

export function sfxDuration(entry, sound) {
  const own = Number(sound.durationSec);
  const length = Number(entry.length);
  const d = Number.isFinite(length) && length >= 0.1 ? Math.min(length, 60, own) : own;
  return Math.max(0.1, d);
}

// The audio entries of the placed sounds: key "user-sound:<id>", no fades, no ducking, no loop.
export function sfxAudioEntries(sfx, sounds, log = console) {
  const byId = new Map();
  for (const s of sounds || []) if (s && typeof s.id === 'string') byId.set(s.id, s);
  const out = [];
  let missing = 0;
  for (const entry of (Array.isArray(sfx) ? sfx : []).slice(0, SFX_MAX)) {
    if (!entry) continue;
    const sound = byId.get(entry.userSoundId);
    if (!sound) {
      missing++;
      continue;
    }
    if (!(Number(sound.durationSec) > 0)) continue;
    if (typeof entry.at !== 'number' || !(entry.at >= 0)) continue;
    if (typeof entry.volume !== 'number' || !(entry.volume > 0)) continue;
    out.push({
      key: 'user-sound:' + sound.id,
      start: entry.at,
      from: 0,
      duration: sfxDuration(entry, sound),
      gain: sfxGainDb(entry.volume),
      fadeIn: 0,
      fadeOut: 0,
      duck: false,
      loop: false,
    });
  }
  if (missing && log && typeof log.warn === 'function') log.warn('[sfx] ' + missing + ' client sound(s) left out (not found)');
  return out;
}

// The file table entries the preview needs for those sounds: key → the sound's address.
export function sfxFiles(sfx, sounds) {
  const files = {};
  const byId = new Map((sounds || []).map((s) => [s.id, s]));
  for (const entry of (Array.isArray(sfx) ? sfx : []).slice(0, SFX_MAX)) {
    const sound = entry && byId.get(entry.userSoundId);
    if (sound && sound.url) files['user-sound:' + sound.id] = sound.url;
  }
  return files;
}
