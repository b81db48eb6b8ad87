import glob
import json
import os

from selenium.webdriver.common.action_chains import ActionChains

from harness import DesktopTest, element, wait_for


def write_library(data_dir, projects, clips_per_project, caption_size=160):
    """A library.json shaped like the pipeline's, with `projects` projects of `clips_per_project` clips."""
    entries = []
    for p in range(projects):
        pid = "local-%d" % (1700000000000 + p)
        folder = os.path.join(data_dir, "projects", pid, "clips")
        clips = [{
            "index": c, "status": "done" if c % 7 else "failed",
            "output": os.path.join(folder, "clip-%02d.mp4" % c),
            "thumbnail": os.path.join(folder, "clip-%02d.jpg" % c),
            "title": "Un moment fort de la vidéo numéro %d" % c, "caption": "c" * caption_size,
            "hashtags": ["#clip", "#moment"], "startSec": c * 31.5, "endSec": c * 31.5 + 29.25,
        } for c in range(1, clips_per_project + 1)]
        entries.append({"id": pid, "status": "done", "title": "source %d" % p,
                        "createdAt": "2024-11-20T10:00:00.000Z",
                        "updatedAt": "2024-11-%02dT10:00:00.000Z" % (10 + p % 20), "clips": clips})
    os.makedirs(data_dir, exist_ok=True)
    with open(os.path.join(data_dir, "library.json"), "w") as f:
        json.dump({"projects": entries}, f, indent=2, ensure_ascii=False)


def write_titled_library(data_dir):
    """200 projects of 10 clips whose titles hold characters of two and four bytes; its path."""
    write_library(data_dir, 200, 10)
    path = os.path.join(data_dir, "library.json")
    with open(path) as f:
        library = json.load(f)
    for p in library["projects"]:
        p["title"] = "émission 😀 %s" % p["title"]
    with open(path, "w") as f:
        json.dump(library, f, ensure_ascii=False)
    return path


LIST_MANY = """
const done = arguments[arguments.length - 1];
(async () => {
  let sizes = [];
  for (let i = 0; i < %d; i++) {
    const list = await window.zentoria.libraryList();
    sizes.push(list.reduce((n, p) => n + p.clips.length, 0));
  }
  return {sizes, bytes: JSON.stringify(await window.zentoria.libraryList()).length};
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""


class LibraryScaleTest(DesktopTest):

    def test_large_libraries_list_again_and_again(self):
        write_library(self.desktop.data_dir, 500, 10)
        driver = self.start()
        answer = driver.execute_async_script(LIST_MANY % 20)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["sizes"], [5000] * 20)

        # About 10 MB of answer.
        write_library(self.desktop.data_dir, 500, 10, caption_size=1900)
        answer = driver.execute_async_script(LIST_MANY % 20)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["sizes"], [5000] * 20)
        self.assertGreater(answer["value"]["bytes"], 10_000_000)
        # The page still answers afterwards.
        self.assertEqual(self.call(driver, "window.zentoria.appInfo().then(i => i.version)")["value"], "0.5.168")

    def test_a_job_the_last_run_left_unfinished_is_cancelled_in_a_large_library(self):
        # The start settles the library on its own thread while the page loads: what the page
        # lists and the report filed must still say the job was stopped.
        write_library(self.desktop.data_dir, 5000, 10)
        path = os.path.join(self.desktop.data_dir, "library.json")
        with open(path) as f:
            library = json.load(f)
        left = library["projects"][4321]
        left["status"] = "rendering"
        for clip in left["clips"]:
            clip["status"] = "queued"
            del clip["output"]
        with open(path, "w") as f:
            json.dump(library, f, ensure_ascii=False)
        driver = self.start()
        answer = self.call(driver, """window.zentoria.libraryList().then(list => {
            const p = list.find(x => x.id === %s);
            return [list.length, p.status, Array.from(new Set(p.clips.map(c => c.status)))];
        })""" % json.dumps(left["id"]))
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"], [5000, "cancelled", ["cancelled"]])
        reports = os.path.join(self.desktop.data_dir, "logs")
        wait_for(lambda: [r for r in glob.glob(os.path.join(reports, "rapport-*.txt"))
                          if "Code : job_interrupted" in open(r, encoding="utf-8").read()], what="the job's report")

    def test_proto_keys_in_a_large_answer_stay_plain_keys(self):
        # library.json is outside input: a "__proto__" key, however spelt, must come out as an own
        # key, as JSON.parse reads it, and never as the prototype of the object that holds it.
        spellings = ['"__proto__"', '"\\u005f_proto__"', '"\\u005F\\u005Fproto__"', '"_\\u005fpr\\u006fto__"']
        write_library(self.desktop.data_dir, 100, 10)
        path = os.path.join(self.desktop.data_dir, "library.json")
        with open(path) as f:
            library = json.load(f)
        for n, _ in enumerate(spellings):
            library["projects"][n]["clips"][0]["MARK%d" % n] = {"polluted": n}
        text = json.dumps(library, ensure_ascii=False)
        for n, spelling in enumerate(spellings):
            text = text.replace('"MARK%d"' % n, spelling)
        with open(path, "w") as f:
            f.write(text)
        driver = self.start()
        answer = self.call(driver, """window.zentoria.libraryList().then(list => list
            .filter(p => /^local-170000000000[0-3]$/.test(p.id))
            .map(p => { const clip = p.clips.find(c => c.index === 1);
                        return [p.id, Object.getPrototypeOf(clip) === Object.prototype,
                                Object.prototype.hasOwnProperty.call(clip, '__proto__'),
                                'polluted' in clip,
                                JSON.stringify(Object.getOwnPropertyDescriptor(clip, '__proto__').value)]; })
            .sort())""")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"], [["local-%d" % (1700000000000 + n), True, True, False,
                                            json.dumps({"polluted": n}, separators=(",", ":"))]
                                           for n in range(len(spellings))])

    def test_a_repeated_large_answer_is_a_fresh_value_and_follows_changes(self):
        # The page keeps the last large answer's text; an unchanged answer is parsed again from it.
        write_library(self.desktop.data_dir, 200, 10)
        driver = self.start()
        first = self.call(driver, """(async () => {
            const z = window.zentoria;
            const a = await z.libraryList();
            a[0].title = 'changed here';
            const b = await z.libraryList();
            const p = b.find(x => x.clips.some(c => c.status === 'done'));
            const clip = p.clips.find(c => c.status === 'done');
            await z.libraryKeepClip(p.id, clip.index);
            const c = await z.libraryList();
            return [b === a, b[0].title, c.find(x => x.id === p.id).clips.find(k => k.index === clip.index).kept === true,
                    b.find(x => x.id === p.id).clips.find(k => k.index === clip.index).kept === true];
        })()""")
        self.assertTrue(first["ok"], first)
        self.assertEqual(first["value"], [False, "source 19", True, False])
        # A change made outside the program shows on the next call.
        write_library(self.desktop.data_dir, 201, 10)
        after = self.call(driver, "window.zentoria.libraryList().then(l => l.length)")
        self.assertEqual(after["value"], 201)

    def test_an_answer_changed_in_one_place_reads_as_the_whole_answer(self):
        # After a change the page gets only the stretch that differs; what it makes of it must be
        # the very answer a page holding nothing gets. Characters of two and four bytes stand
        # before every change, where a count in bytes instead of the page's units would go wrong.
        path = write_titled_library(self.desktop.data_dir)
        driver = self.start()
        # Each step also beside the whole answer, read under arguments of its own (nothing kept).
        changed = self.call(driver, """(async () => {
            const z = window.zentoria;
            const shell = window.__ZENTORIA_SHELL__;
            const steps = [];
            const step = async (name) => {
                const list = await z.libraryList();
                const whole = await shell.invoke('library_list', {call: steps.length});
                steps.push([name, JSON.stringify(list), JSON.stringify(whole)]);
                return list;
            };
            let list = await step('first');
            // The same project twice, its neighbour, both ends: each change inside one project.
            for (const i of [0, 57, 57, 58, 199, 0]) {
                const p = list[i];
                const clip = p.clips.find(c => c.status === 'done' && !c.kept);
                await z.libraryKeepClip(p.id, clip.index);
                list = await step('kept in project ' + i);
            }
            await z.libraryRemoveClip(list[120].id, list[120].clips[0].index);
            list = await step('clip removed');
            // A whole project gone: a change across projects, made on the text with those above.
            await z.libraryRemove(list[30].id);
            list = await step('project removed');
            const p = list[100];
            await z.libraryKeepClip(p.id, p.clips.find(c => c.status === 'done' && !c.kept).index);
            list = await step('kept after the project removed');
            // A caller may change what it got: the next answer is its own.
            list[57].clips.length = 0;
            list = await step('after a caller changed its answer');
            return steps;
        })()""")
        self.assertTrue(changed["ok"], changed)
        for name, got, whole in changed["value"]:
            with self.subTest(name):
                self.assertEqual(got, whole)
        after = json.loads(changed["value"][-1][1])
        self.assertEqual(sum(c.get("kept") is True for p in after for c in p["clips"]), 7)
        self.assertEqual(sum(len(p["clips"]) for p in after), 1989)

        # Changed outside the program: one title in the middle.
        with open(path) as f:
            current = json.load(f)
        current["projects"][100]["title"] = "nouveau 🎬 titre"
        with open(path + ".new", "w") as f:
            json.dump(current, f, ensure_ascii=False, indent=2)
        os.replace(path + ".new", path)
        outside = self.call(driver, "window.zentoria.libraryList().then(l => JSON.stringify(l))")
        self.assertIn("nouveau 🎬 titre", outside["value"])

        # A page that holds nothing yet reads the same.
        driver.refresh()
        wait_for(lambda: driver.execute_script("return document.readyState") == "complete", what="page load")
        whole = self.call(driver, "window.zentoria.libraryList().then(l => JSON.stringify(l))")
        self.assertEqual(json.loads(outside["value"]), json.loads(whole["value"]))
        self.assertEqual(outside["value"], whole["value"])

    def test_large_answers_read_alike_from_the_web_process_and_by_fetch(self):
        # The web process part hands large answers over as bytes; without it the page fetches
        # them. Both must read as the same answer, characters of two and four bytes included.
        write_titled_library(self.desktop.data_dir)
        driver = self.start()
        self.assertIs(self.js(driver, "return window.__zentoriaShellAnswersPushed"), True)
        # Arguments the command does not read keep each call apart from the answers kept before.
        read = """(async () => {
            const shell = window.__ZENTORIA_SHELL__;
            window.__zentoriaShellAnswersPushed = %s;
            return JSON.stringify(await shell.invoke('library_list', {call: %d}));
        })()"""
        pushed = self.call(driver, read % ("true", 1))
        fetched = self.call(driver, read % ("false", 2))
        self.assertTrue(pushed["ok"], pushed)
        self.assertTrue(fetched["ok"], fetched)
        self.assertEqual(pushed["value"], fetched["value"])
        self.assertIn("émission 😀 source 199", pushed["value"])
        self.assertEqual(len(json.loads(pushed["value"])), 200)

        # An answer whose characters all fit in one byte goes over in Latin-1; one with a control
        # character of U+0080-U+009F (another character in the page's "latin1") or anything above
        # U+00FF must not.
        path = os.path.join(self.desktop.data_dir, "library.json")
        titles = [
            ("one-byte characters only", "\u00a0é ñ ÿ \u00c0\u00bf\u00ff"),
            ("a C1 control", "é \u0080 \u0085 \u009f ÿ"),
            ("a character of two bytes above U+00FF", "é \u0100 ÿ"),
            ("a character of three bytes", "ÿ \u20ac é"),
        ]
        for n, (case, title) in enumerate(titles):
            with self.subTest(case):
                with open(path) as f:
                    library = json.load(f)
                for p in library["projects"]:
                    p["title"] = "%s %s" % (title, p["id"])
                with open(path + ".new", "w") as f:
                    json.dump(library, f, ensure_ascii=False)
                os.replace(path + ".new", path)
                pushed = self.call(driver, read % ("true", 10 + 2 * n))
                fetched = self.call(driver, read % ("false", 11 + 2 * n))
                self.assertTrue(pushed["ok"], pushed)
                self.assertEqual(pushed["value"], fetched["value"])
                self.assertEqual(sorted(p["title"] for p in json.loads(pushed["value"])),
                                 sorted("%s %s" % (title, p["id"]) for p in library["projects"]))

    def test_many_large_answers_under_way_at_once_all_arrive(self):
        # Each large answer's bytes reach the page just before its reply; with many calls under
        # way the bytes of several come before the first reply is read, and none may be let go of.
        write_titled_library(self.desktop.data_dir)
        driver = self.start()
        driver.set_script_timeout(30)  # well within the page's own 60 s wait for an answer lost
        answers = self.call(driver, """(async () => {
            const shell = window.__ZENTORIA_SHELL__;
            const one = JSON.stringify(await shell.invoke('library_list', {call: 'alone'}));
            // Arguments of their own: each is answered whole, none from what the page keeps.
            const calls = Array.from({length: 12}, (_, i) => shell.invoke('library_list', {call: i})
                .then(list => JSON.stringify(list) === one ? 'same' : 'differs', e => 'failed: ' + e));
            return [JSON.parse(one).length, await Promise.all(calls)];
        })()""")
        self.assertTrue(answers["ok"], answers)
        self.assertEqual(answers["value"], [200, ["same"] * 12])

    def test_a_click_on_the_board_shows_it_with_its_cards_never_empty_first(self):
        # 60 creations: a list read well within the switch's wait.
        write_library(self.desktop.data_dir, 60, 10)
        driver = self.open_signed_in()
        self.click(driver, '#bar-filters a[href="#creer"]')
        wait_for(lambda: self.js(driver, "return !document.getElementById('view-creer').hidden"), what="Créer shown")
        page = '[data-chrome="page"]'
        self.js(driver, "document.querySelector('%s').scrollTop = 300" % page)
        # What the board holds each time it turns visible, seen before the engine draws it.
        self.js(driver, """
            window.boardSeen = [];
            const view = document.getElementById('view-videos');
            new MutationObserver(() => {
              if (view.hidden) return;
              window.boardSeen.push({cards: view.querySelectorAll('.clip-card').length,
                                     empty: !document.getElementById('videos-empty').hidden,
                                     loading: !!view.querySelector('.board-loading'),
                                     creer: !document.getElementById('view-creer').hidden});
            }).observe(view, {attributes: true, attributeFilter: ['hidden']});""")
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('#board .clip-card').length") > 0,
                 what="cards")
        seen = self.js(driver, "return window.boardSeen")
        self.assertEqual(len(seen), 1, seen)
        first = seen[0]
        self.assertFalse(first["empty"], "shown as an empty board before its list was read")
        self.assertFalse(first["creer"])
        # Read within the wait (the usual case), the board comes with its cards; else as being read.
        self.assertTrue(first["cards"] > 0 or first["loading"], first)
        # The bar is drawn again by the switch: its entry for the board is the lit one.
        self.assertEqual(self.js(driver, "return [...document.querySelectorAll('#bar-filters [aria-current=\"page\"]')]"
                                         ".map(a => a.getAttribute('href'))"), ["#videos"])
        self.assertEqual(self.js(driver, "return document.querySelector('%s').scrollTop" % page), 0)
        self.assertIn("540", self.js(driver, "return document.getElementById('videos-count').textContent"))
        self.shot("board-first-click")
        # Back and again: the board read before switches at once, with its cards.
        self.click(driver, '#bar-filters a[href="#creer"]')
        wait_for(lambda: self.js(driver, "return !document.getElementById('view-creer').hidden"), what="Créer again")
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: len(self.js(driver, "return window.boardSeen")) == 2, what="board again")
        again = self.js(driver, "return window.boardSeen")[1]
        self.assertGreater(again["cards"], 0, again)
        self.assertFalse(again["empty"])

    def test_a_library_changed_between_the_press_and_the_release_shows_its_new_state(self):
        write_library(self.desktop.data_dir, 60, 10)
        driver = self.open_signed_in()
        self.click(driver, '#bar-filters a[href="#creer"]')
        wait_for(lambda: self.js(driver, "return !document.getElementById('view-creer').hidden"), what="Créer shown")
        # The list's answers counted, and what the board holds each time it turns visible.
        self.js(driver, """
            window.listAnswers = 0;
            const api = window.zentoria;
            const list = api.libraryList;
            api.libraryList = (...args) => {
              const answer = Promise.resolve(list.apply(api, args));
              answer.then(() => { window.listAnswers += 1; });
              return answer;
            };
            window.boardSeen = [];
            const view = document.getElementById('view-videos');
            new MutationObserver(() => {
              if (view.hidden) return;
              window.boardSeen.push({groups: [...view.querySelectorAll('.board-group')].map(g => g.dataset.group),
                                     count: document.getElementById('videos-count').textContent});
            }).observe(view, {attributes: true, attributeFilter: ['hidden']});""")
        link = element(driver, '#bar-filters a[href="#videos"]')
        ActionChains(driver).move_to_element(link).click_and_hold().perform()
        wait_for(lambda: self.js(driver, "return window.listAnswers") >= 1, what="the list read on the press")
        # A creation finished meanwhile, newer than all the others.
        path = os.path.join(self.desktop.data_dir, "library.json")
        with open(path) as f:
            library = json.load(f)
        folder = os.path.join(self.desktop.data_dir, "projects", "local-new", "clips")
        library["projects"].insert(0, {
            "id": "local-new", "status": "done", "title": "nouvelle", "createdAt": "2024-12-01T10:00:00.000Z",
            "clips": [{"index": c, "status": "done", "output": os.path.join(folder, "clip-%02d.mp4" % c)} for c in (1, 2)]})
        with open(path, "w") as f:
            json.dump(library, f)
        ActionChains(driver).release().perform()
        wait_for(lambda: self.js(driver, "return window.boardSeen.length") > 0, what="the board shown")
        first = self.js(driver, "return window.boardSeen")[0]
        self.assertIn("local-new", first["groups"], first)
        self.assertIn("542", first["count"])
        self.shot("board-changed-between-press-and-release")

    def test_the_board_scrolled_with_the_wheel_draws_each_card_once_in_its_group(self):
        write_library(self.desktop.data_dir, 20, 10)
        driver = self.open_signed_in()
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('#board .clip-card').length") > 0,
                 what="cards")
        count = lambda: self.js(driver, "return document.querySelectorAll('#board .clip-card').length")  # noqa: E731
        more = lambda: self.js(driver, "return !!document.querySelector('#board .board-sentinel')")  # noqa: E731
        self.assertTrue(more(), "a screenful first, not the library")
        window = self.desktop.windows()[0]
        # The wheel over the board, a few notches at a time, until the board's end is drawn.
        self.desktop.xdotool("mousemove", "--window", window, 800, 500)
        for _ in range(80):
            if not more():
                break
            before = (count(), self.js(driver, "return document.querySelector('[data-chrome=\"page\"]').scrollTop"))
            self.desktop.xdotool("click", "--repeat", "15", "--delay", "15", "5")
            wait_for(lambda: (count(), self.js(driver, "return document.querySelector('[data-chrome=\"page\"]').scrollTop"))
                     != before or not more(), what="the board scrolled")
        self.assertFalse(more(), "the board's end never drawn")
        listed = [p["id"] for p in self.call(driver, "window.zentoria.libraryList()")["value"]]
        groups = self.js(driver, """
            return [...document.querySelectorAll('#board .board-group')].filter(g => g.dataset.group.startsWith('local-'))
              .map(g => [g.dataset.group, [...g.querySelectorAll('.clip-card')].map(c => c.dataset.clip).join(',')]);""")
        # Every creation once, in the list's order (they share one time), each with its done clips in order.
        self.assertEqual([g[0] for g in groups], listed)
        self.assertEqual({g[1] for g in groups}, {"1,2,3,4,5,6,8,9,10"})
        keys = self.js(driver, "return [...document.querySelectorAll('#board .clip-card')].map(c => c.dataset.key)")
        self.assertEqual(len(keys), len(set(keys)))
        self.shot("board-scrolled-to-the-end")
        # A card drawn last takes its clicks (its file is missing here: its menu).
        last = '#board [data-group="%s"] .clip-card[data-clip="10"]' % listed[-1]
        self.click(driver, last + ' [data-menu]')
        wait_for(lambda: self.js(driver, "return !document.querySelector(arguments[0] + ' .card-menu').hidden", last),
                 what="the card's menu")

    def test_the_first_board_opening_of_a_page_is_served_from_the_list_read_ahead(self):
        # A page that has started and stood idle holds the list's text already: the first click on
        # the board asks only whether it changed (the window sends no list whole), and the board
        # shows the library as it is at the click, whatever changed since it was read ahead.
        marks = os.path.join(self.desktop.home, "bridge-marks.txt")
        self.desktop.env["ZENTORIA_AUTOMATION_MARKS"] = marks
        write_library(self.desktop.data_dir, 60, 10)
        path = os.path.join(self.desktop.data_dir, "library.json")

        def lines_from(offset):
            if not os.path.exists(marks):
                return []
            with open(marks) as f:
                f.seek(offset)
                return [line.split() for line in f.read().splitlines()]

        def read_ahead(offset):
            # The list asked, and its bytes handed to the page, with no click on the board yet.
            steps = [(fields[1], fields[2], fields[3] if len(fields) > 3 else "") for fields in lines_from(offset)]
            asked = ("window", "asked", "library_list")
            return asked in steps and ("page", "delivered", "") in steps[steps.index(asked):]

        def rewrite(change):
            with open(path) as f:
                library = json.load(f)
            change(library)
            with open(path + ".new", "w") as f:
                json.dump(library, f, ensure_ascii=False)
            os.replace(path + ".new", path)

        def retitle(library):
            first = next(p for p in library["projects"] if p["id"] == shown[0])
            first["title"] = "titre changé entre-temps"

        def add_creation(library):
            folder = os.path.join(self.desktop.data_dir, "projects", "local-new", "clips")
            library["projects"].insert(0, {
                "id": "local-new", "status": "done", "title": "nouvelle", "createdAt": "2024-12-01T10:00:00.000Z",
                "clips": [{"index": c, "status": "done", "output": os.path.join(folder, "clip-%02d.mp4" % c)}
                          for c in (1, 2)]})

        board = """return {groups: [...document.querySelectorAll('#board .board-group[data-project]')].map(g => g.dataset.project),
                           titles: [...document.querySelectorAll('#board .group-title')].map(t => t.textContent),
                           count: document.getElementById('videos-count').textContent}"""
        shown = []
        cases = (
            ("unchanged", None, lambda seen: self.assertIn("540", seen["count"])),
            ("one creation retitled meanwhile", retitle,
             lambda seen: self.assertTrue(any("titre changé entre-temps" in t for t in seen["titles"]), seen["titles"])),
            ("a creation added meanwhile", add_creation,
             lambda seen: (self.assertIn("local-new", seen["groups"]), self.assertIn("542", seen["count"]))),
        )
        driver = None
        for name, change, check in cases:
            with self.subTest(name):
                offset = os.path.getsize(marks) if os.path.exists(marks) else 0
                if driver is None:
                    driver = self.open_signed_in()
                else:
                    self.js(driver, "location.hash = '#creer'")
                    driver.refresh()
                    wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1",
                             what="interface start")
                wait_for(lambda: read_ahead(offset), timeout=15, what="the list read ahead")
                self.assertTrue(self.js(driver, "return document.getElementById('view-videos').hidden"))
                if change:
                    rewrite(change)
                offset = os.path.getsize(marks)
                self.click(driver, '#bar-filters a[href="#videos"]')
                wait_for(lambda: self.js(driver, "return document.querySelectorAll('#board .clip-card').length") > 0,
                         what="cards")
                seen = self.js(driver, board)
                check(seen)
                if not shown:
                    shown.extend(seen["groups"])
                steps = [(fields[1], fields[2]) for fields in lines_from(offset)]
                self.assertIn(("window", "asked"), steps)
                self.assertNotIn(("window", "pushed"), steps, "the list sent whole on the first opening")
                # What the board holds is what a page holding nothing reads now.
                listed = self.call(driver, "window.__ZENTORIA_SHELL__.invoke('library_list', {whole: true})"
                                           ".then(l => l.map(p => [p.id, p.title]))")
                self.assertTrue(listed["ok"], listed)
                self.assertEqual(self.call(driver, "window.zentoria.libraryList().then(l => l.map(p => [p.id, p.title]))")["value"],
                                 listed["value"])
                self.shot("board-from-the-list-read-ahead-" + name.replace(" ", "-"))
