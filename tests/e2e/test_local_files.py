import os
import subprocess

from harness import DesktopTest

LOAD = """
const done = arguments[arguments.length - 1];
const results = {};
Promise.all(arguments[0].map(([name, path]) => new Promise(resolve => {
  const img = new Image();
  img.onload = () => { results[name] = img.naturalWidth; resolve(); };
  img.onerror = () => { results[name] = 'refused'; resolve(); };
  img.src = window.zentoria.fileSrc(path);
}))).then(() => done(results));
"""


class LocalFilesTest(DesktopTest):

    def picture(self, path, width):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=%dx8" % width,
                        "-frames:v", "1", path], check=True)
        return path

    def test_pictures_load_only_from_inside_the_projects_folder(self):
        project = os.path.join(self.desktop.data_dir, "projects", "local-1700000000000")
        inside = self.picture(os.path.join(project, "clips", "clip-01.png"), 16)
        outside = self.picture(os.path.join(self.desktop.home, "private.png"), 24)
        os.symlink(inside, os.path.join(project, "same.png"))
        os.symlink(outside, os.path.join(project, "leak.png"))
        os.symlink(os.path.dirname(outside), os.path.join(project, "home"))
        os.mkfifo(os.path.join(project, "pipe.png"))
        driver = self.start()
        cases = [
            ["inside", inside],
            ["link to a picture inside", os.path.join(project, "same.png")],
            ["outside", outside],
            ["link to a picture outside", os.path.join(project, "leak.png")],
            ["through a linked folder", os.path.join(project, "home", "private.png")],
            ["climbing out", os.path.join(project, os.path.relpath(outside, project))],
            ["named pipe", os.path.join(project, "pipe.png")],
            ["missing", os.path.join(project, "gone.png")],
        ]
        got = driver.execute_async_script(LOAD, cases)
        self.assertEqual(got, {
            "inside": 16,
            "link to a picture inside": 16,
            "outside": "refused",
            "link to a picture outside": "refused",
            "through a linked folder": "refused",
            "climbing out": "refused",
            "named pipe": "refused",
            "missing": "refused",
        })
