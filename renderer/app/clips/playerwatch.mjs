// The engine's player can stay « waiting » right after it started, the whole clip loaded and no
// request open (seen under heavy load): a pause and a play set it going again. A clip still
// loading is left to load.
import { env } from '../shell/env.mjs';

export const STALL_MS = 2000;
const stallWatched = new WeakSet();

function loadedAhead(video, at) {
  const ranges = video.buffered;
  for (let i = 0; ranges && i < ranges.length; i++) if (ranges.start(i) <= at && ranges.end(i) > at + 0.25) return true;
  return false;
}

// Called from the player's `play` event; the watch ends when the player is paused, ended or gone.
export function watchStall(video) {
  if (stallWatched.has(video)) return;
  stallWatched.add(video);
  let last = video.currentTime;
  const tick = () => {
    if (!video.isConnected || video.paused || video.ended) {
      stallWatched.delete(video);
      return;
    }
    const at = video.currentTime;
    // A wedged player still creeps by a few hundredths of a second; a looping clip that wrapped,
    // or the next clip put in its place, moved.
    if (Math.abs(at - last) < 0.1 && !video.seeking && loadedAhead(video, at)) {
      video.pause();
      Promise.resolve(video.play()).catch(() => {});
    }
    last = at;
    env.setTimeout(tick, STALL_MS);
  };
  env.setTimeout(tick, STALL_MS);
}
