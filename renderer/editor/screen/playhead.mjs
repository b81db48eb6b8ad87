// The editor's playhead as the parts that show it follow it.
import { useEffect, useState } from 'preact/hooks';

// The playhead, floored to 0.1 s while playing so that what shows it redraws ten times a second.
export function usePlayhead(clock) {
  const shown = (v) => (v.playing ? Math.floor(v.t * 10) / 10 : v.t);
  const [value, setValue] = useState(() => ({ t: shown(clock.get()), playing: clock.get().playing }));
  useEffect(() => {
    const take = (v) => setValue((old) => {
      const t = shown(v);
      return old.t === t && old.playing === v.playing ? old : { t, playing: v.playing };
    });
    take(clock.get());
    return clock.subscribe(take);
  }, [clock]);
  return value;
}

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
