// The editor's playhead as the parts that show it follow it.
import { useEffect, useState } from 'preact/hooks';

// The playhead, floored to 0.1 s while playing so that what shows it redraws ten times a second.
// Paced (`paced`), a playing step waits for a frame in which the preview shows no new picture (see
// the clock's pacer); a pause, a start or a jump (a seek, a click on the timeline) shows at once.
export function usePlayhead(clock, paced = false) {
  const shown = (v) => (v.playing ? Math.floor(v.t * 10) / 10 : v.t);
  const [value, setValue] = useState(() => ({ t: shown(clock.get()), playing: clock.get().playing }));
  useEffect(() => {
    const pacer = paced ? clock.pacer : null;
    const key = {};
    let want = null;
    const take = (v) => {
      const t = shown(v);
      if (want && want.t === t && want.playing === v.playing) return;
      const step = want && want.playing && v.playing && t >= want.t && t - want.t <= JUMP;
      want = { t, playing: v.playing };
      const apply = () => setValue((old) => (old.t === t && old.playing === v.playing ? old : { t, playing: v.playing }));
      if (pacer && step) return pacer.queue(key, apply);
      if (pacer) pacer.cancel(key);
      apply();
    };
    take(clock.get());
    const stop = clock.subscribe(take);
    return () => {
      stop();
      if (pacer) pacer.cancel(key);
    };
  }, [clock]);
  return value;
}

// A playing step further than this is a jump.
const JUMP = 0.5;

// Play state and, while paused, the playhead: the screen re-renders on these only. While playing,
// the parts that show the moving time (counter, timeline marks, panels that use it) follow the clock
// on their own, so the rest of the screen is not redrawn ten times a second.
export function useSettled(clock) {
  const [value, setValue] = useState(() => ({ t: clock.get().t, playing: clock.get().playing }));
  useEffect(() => {
    const take = (v) => setValue((old) => (old.playing === v.playing && (v.playing || old.t === v.t) ? old : { t: v.t, playing: v.playing }));
    take(clock.get());
    return clock.subscribe(take);
  }, [clock]);
  return value;
}
