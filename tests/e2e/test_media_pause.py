import os
import subprocess
import time

from harness import DesktopTest, wait_for

# The blocking writes' time-out of the media server, shortened for the test (automation builds
# only); the pause lasts three times as long.
SEND_TIMEOUT_MS = 2000

PLAY = """
const done = arguments[arguments.length - 1];
(async () => {
  const info = await window.zentoria.appInfo();
  const v = document.createElement('video');
  v.id = 'paused-clip';
  v.muted = true;
  v.preload = 'auto';
  v.src = info.mediaBase + '?p=' + encodeURIComponent(arguments[0]);
  document.body.appendChild(v);
  window.__mediaErrors = [];
  v.addEventListener('error', () => window.__mediaErrors.push(v.error && v.error.code));
  await v.play();
  return info.mediaBase !== null;
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""

STATE = """
const v = document.getElementById('paused-clip');
return {time: v.currentTime, paused: v.paused, ended: v.ended, ready: v.readyState,
        errors: window.__mediaErrors, error: v.error && v.error.code};
"""


class MediaPauseTest(DesktopTest):

    def long_clip(self):
        """Two minutes at a high rate: far more than the player reads ahead while paused."""
        folder = os.path.join(self.desktop.data_dir, "projects", "local-1700000000000")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "source.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=120:size=320x240:rate=25",
                        "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "6M", "-minrate", "6M", "-maxrate", "6M",
                        "-bufsize", "2M", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path], check=True)
        return path

    def test_paused_video_plays_on_after_the_send_time_out(self):
        path = self.long_clip()
        self.desktop.env["ZENTORIA_MEDIA_SEND_TIMEOUT_MS"] = str(SEND_TIMEOUT_MS)
        driver = self.start()
        answer = driver.execute_async_script(PLAY, path)
        self.assertTrue(answer["ok"], answer)
        self.assertTrue(answer["value"], "the media server did not start")
        wait_for(lambda: driver.execute_script(STATE)["time"] > 1.0, timeout=30, what="playback")

        # The test's own bare player has no controls to press: the media server is what is tested.
        driver.execute_script("document.getElementById('paused-clip').pause()")
        paused_at = driver.execute_script(STATE)["time"]
        time.sleep(SEND_TIMEOUT_MS * 3 / 1000)

        driver.execute_script("document.getElementById('paused-clip').play()")
        wait_for(lambda: driver.execute_script(STATE)["time"] > paused_at + 4.0, timeout=40,
                 what="playback after the pause")
        state = driver.execute_script(STATE)
        self.assertFalse(state["paused"], state)
        self.assertEqual(state["errors"], [], state)
        self.assertIsNone(state["error"], state)
