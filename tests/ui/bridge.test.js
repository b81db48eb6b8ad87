"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadBridge, plain, settle } = require("./fake-shell.js");

const JOB_DEFAULTS = {
  rangeStartSec: null,
  rangeEndSec: null,
  sourcePath: "/v.mp4",
  clips: 1,
  clipLength: 30,
  clipLengthKey: null,
  prompt: null,
  language: null,
  style: null,
  subtitles: null,
  sections: null,
  subtitleLanguage: null,
  siteProjectId: null,
  cleanup: false,
  aiBroll: null,
  passage: false,
  batchId: null,
  montageFrom: null,
};

function liveSent(page) {
  const c = page.lastCommand();
  assert.equal(c.cmd, "live_send");
  return c.args.command;
}

test("the page gets the boot controller, window.zentoria and no other global", () => {
  const page = loadBridge();
  assert.deepEqual(page.newGlobals().sort(), ["zentoria", "zentoriaBoot"]);
});

test("plain wrappers send their command with the parameters as keys", async (t) => {
  const cases = [
    ["sessionState", [], "session_state", {}],
    ["sessionLogin", [], "session_login", {}],
    ["sessionRefresh", [], "session_refresh", {}],
    ["sessionLoginCancel", [], "session_login_cancel", {}],
    ["sessionLogout", [], "session_logout", {}],
    ["briefStart", [{ a: 1 }], "brief_start", { body: { a: 1 } }],
    ["briefAnswer", ["b1", { a: 1 }], "brief_answer", { id: "b1", body: { a: 1 } }],
    ["accountSounds", [], "account_sounds", {}],
    ["appQuit", [], "app_quit", {}],
    ["appInfo", [], "app_info", {}],
    ["envCheck", [], "env_check", {}],
    ["trayLabels", ["Ouvrir", "Quitter"], "tray_labels", { open: "Ouvrir", quit: "Quitter" }],
    ["openSiteBrowser", ["/app"], "open_site_browser", { path: "/app" }],
    ["siteBounds", [{ x: 1 }], "site_bounds", { bounds: { x: 1 } }],
    ["siteHide", [], "site_hide", {}],
    ["siteClip", [null], "site_clip", { hole: null }],
    ["projectsPath", [], "projects_path", {}],
    ["libraryList", [], "library_list", {}],
    ["libraryRemove", ["p1"], "library_remove", { id: "p1" }],
    ["libraryRemoveClip", ["p1", 2], "library_remove_clip", { id: "p1", index: 2 }],
    ["libraryKeepClip", ["p1", 3], "library_keep_clip", { id: "p1", index: 3 }],
    ["openPath", ["/a"], "open_path", { path: "/a" }],
    ["filePreview", ["/a"], "file_preview", { path: "/a" }],
    ["linkFetch", ["https://x"], "link_fetch", { url: "https://x" }],
    ["linkInfo", ["https://x"], "link_info", { url: "https://x" }],
    ["videoDownload", ["https://x"], "video_download", { url: "https://x" }],
    ["downloadsOpen", [], "downloads_open", {}],
    ["quoteFind", ["p1", "q"], "quote_find", { projectId: "p1", query: "q" }],
    ["clipEditState", ["p1", 1], "clip_edit_state", { projectId: "p1", clipIndex: 1 }],
    ["clipPreviewMake", ["p1", 1], "clip_preview_make", { projectId: "p1", clipIndex: 1 }],
    ["clipDraftSave", ["p1", 1, { d: 1 }], "clip_draft_save", { projectId: "p1", clipIndex: 1, draft: { d: 1 } }],
    ["workspaceVideos", ["fr", "w1"], "workspace_videos", { locale: "fr", projectId: "w1" }],
    ["workspaceRename", ["w1", "N"], "workspace_rename", { projectId: "w1", name: "N" }],
    ["editReferenceUpload", ["w1", "image/png", "QQ=="], "edit_reference_upload", { projectId: "w1", contentType: "image/png", data: "QQ==" }],
    ["editReferenceGet", ["w1", "r1"], "edit_reference_get", { projectId: "w1", refId: "r1" }],
    ["editReferenceDelete", ["w1", "r1"], "edit_reference_delete", { projectId: "w1", refId: "r1" }],
    ["sceneCatalog", ["fr"], "scene_catalog", { lang: "fr" }],
    ["sceneQuote", [{ p: 1 }], "scene_quote", { plan: { p: 1 } }],
    ["sceneDraft", [{ i: 1 }], "scene_draft", { input: { i: 1 } }],
    ["sceneCreate", [{ p: 1 }, "r-1"], "scene_create", { plan: { p: 1 }, requestId: "r-1" }],
    ["sceneGet", ["s1"], "scene_get", { id: "s1" }],
    ["sceneCancel", ["s1"], "scene_cancel", { id: "s1" }],
    ["sceneUploads", [["u1"]], "scene_uploads", { ids: ["u1"] }],
    ["sceneUpload", ["w1", "a.png", "image/png", "QQ=="], "scene_upload", { projectId: "w1", filename: "a.png", contentType: "image/png", data: "QQ==" }],
    ["characterList", ["w1"], "character_list", { projectId: "w1" }],
    ["characterCreate", [{ i: 1 }, "r-1"], "character_create", { input: { i: 1 }, requestId: "r-1" }],
    ["characterImport", [{ i: 1 }, "r-1"], "character_import", { input: { i: 1 }, requestId: "r-1" }],
    ["characterGet", ["c1"], "character_get", { id: "c1" }],
    ["characterDelete", ["c1"], "character_delete", { id: "c1" }],
    ["cloudState", [], "cloud_state", {}],
    ["cloudSet", [true], "cloud_set", { enabled: true }],
    ["cloudSync", [], "cloud_sync", {}],
    ["publishAccounts", [], "publish_accounts", {}],
    ["publishConnect", ["facebook", { p: 1 }], "publish_connect", { platform: "facebook", pages: { p: 1 } }],
    ["publishConnectCancel", [], "publish_connect_cancel", {}],
    ["publishClip", [{ r: 1 }], "publish_clip", { request: { r: 1 } }],
    ["publishStatus", ["po1"], "publish_status", { postId: "po1" }],
    ["publishSiteVideo", [{ r: 1 }], "publish_site_video", { request: { r: 1 } }],
    ["openPost", ["https://x"], "open_post", { url: "https://x" }],
    ["publishMark", ["a1", "2024-01-01", "p1"], "publish_mark", { accountId: "a1", at: "2024-01-01", projectId: "p1" }],
    ["tiktokStats", ["a1", true], "tiktok_stats", { accountId: "a1", refresh: true }],
    ["tiktokCreator", ["a1"], "tiktok_creator", { accountId: "a1" }],
    ["tiktokVideos", ["a1", "k"], "tiktok_videos", { accountId: "a1", cursor: "k" }],
    ["updateCheck", [], "update_check", {}],
    ["updateInstall", [], "update_install", {}],
    ["updatePrefetch", [], "update_prefetch", {}],
    ["updateDownload", [], "update_download", {}],
    ["liveStart", [], "live_start", {}],
    ["liveStop", [], "live_stop", {}],
  ];
  for (const [method, params, cmd, args] of cases) {
    await t.test(method, async () => {
      const page = loadBridge({ answer: (c) => (c === cmd ? { answered: c } : null) });
      const result = await page.zentoria[method](...params);
      assert.deepEqual(page.commands().map((c) => ({ cmd: c.cmd, args: c.args })), [{ cmd, args }]);
      assert.deepEqual(plain(result), { answered: cmd });
    });
  }
});

test("renamed and shaped wrappers, with left-out parameters sent as null", async (t) => {
  const cases = [
    ["cancelJob", [], "job_cancel", {}],
    ["workspace", ["fr"], "workspace_get", { locale: "fr", projectId: null }],
    ["workspace", ["fr", "w1"], "workspace_get", { locale: "fr", projectId: "w1" }],
    ["workspaceVideos", ["fr"], "workspace_videos", { locale: "fr", projectId: null }],
    ["siteShow", [undefined, { x: 0 }], "site_show", { path: null, bounds: { x: 0 } }],
    ["siteShow", ["/p", { x: 0 }], "site_show", { path: "/p", bounds: { x: 0 } }],
    ["siteVideoSave", ["o1"], "workspace_video_save", { outputId: "o1", kind: null, name: null, label: null }],
    ["siteVideoSave", ["o1", "mp4", "n", "l"], "workspace_video_save", { outputId: "o1", kind: "mp4", name: "n", label: "l" }],
    ["siteVideoDelete", ["o1"], "workspace_video_delete", { outputId: "o1", kind: null }],
    ["siteVideoDelete", ["o1", "mp4"], "workspace_video_delete", { outputId: "o1", kind: "mp4" }],
    ["automationSet", ["a1", 1], "workspace_automation", { id: "a1", active: true }],
    ["automationSet", ["a1", ""], "workspace_automation", { id: "a1", active: false }],
    ["automationSet", ["a1"], "workspace_automation", { id: "a1", active: false }],
    ["accountPosts", ["a1"], "publish_account_posts", { accountId: "a1" }],
    ["pickSource", [], "pick_source", { label: null }],
    ["pickSource", ["Choisir"], "pick_source", { label: "Choisir" }],
    ["pickSources", [], "pick_sources", { label: null }],
    ["exportFile", ["/c.mp4"], "export_file", { from: "/c.mp4", name: null, label: null }],
    ["exportFile", ["/c.mp4", "n.mp4", "L"], "export_file", { from: "/c.mp4", name: "n.mp4", label: "L" }],
    ["liveReport", [], "live_report", { code: null, detail: null, step: null }],
    ["liveReport", ["x", "d", "live.publish"], "live_report", { code: "x", detail: "d", step: "live.publish" }],
    ["publishConnect", ["tiktok"], "publish_connect", { platform: "tiktok", pages: null }],
    ["publishMark", ["a1"], "publish_mark", { accountId: "a1", at: null, projectId: null }],
    ["tiktokStats", ["a1"], "tiktok_stats", { accountId: "a1", refresh: false }],
    ["tiktokVideos", ["a1"], "tiktok_videos", { accountId: "a1", cursor: null }],
    ["editJob", ["p1", "/v.mp4", 7, { e: 1 }], "job_start", { request: { projectId: "p1", sourcePath: "/v.mp4", editClip: 7, edit: { e: 1 } } }],
    ["resumeJob", ["p1", "/v.mp4"], "job_start", { request: { projectId: "p1", sourcePath: "/v.mp4", resume: true } }],
  ];
  for (const [method, params, cmd, args] of cases) {
    await t.test(method + " " + JSON.stringify(params), async () => {
      const page = loadBridge();
      await page.zentoria[method](...params);
      const sent = page.lastCommand();
      assert.equal(sent.cmd, cmd);
      assert.deepEqual(sent.args, args);
    });
  }
});

test("startJob shapes the job request", async (t) => {
  const twelve = Array.from({ length: 12 }, (_, i) => "p" + i);
  const cases = [
    ["only a source", {}, {}],
    ["clips as text", { clips: "3" }, { clips: 3 }],
    ["clips zero", { clips: 0 }, { clips: 1 }],
    ["clips not a number", { clips: "many" }, { clips: 1 }],
    ["clip length as text", { clipLength: "45" }, { clipLength: 45 }],
    ["clip length zero", { clipLength: 0 }, { clipLength: 30 }],
    ["finite range", { rangeStartSec: 12.5, rangeEndSec: 0 }, { rangeStartSec: 12.5, rangeEndSec: 0 }],
    ["range not finite or text", { rangeStartSec: NaN, rangeEndSec: "40" }, {}],
    ["infinite range end", { rangeEndSec: Infinity }, {}],
    ["clip length key text", { clipLengthKey: "short" }, { clipLengthKey: "short" }],
    ["clip length key not text", { clipLengthKey: 5 }, {}],
    ["ai b-roll images", { aiBroll: "images" }, { aiBroll: "images" }],
    ["ai b-roll video", { aiBroll: "video" }, { aiBroll: "video" }],
    ["ai b-roll unknown", { aiBroll: "gif" }, {}],
    ["flags on", { cleanup: true, passage: true }, { cleanup: true, passage: true }],
    ["flags not booleans", { cleanup: "yes", passage: 1 }, {}],
    ["batch id text", { batchId: "b1" }, { batchId: "b1" }],
    ["batch id not text", { batchId: 9 }, {}],
    ["twelve montage entries", { montageFrom: twelve }, { montageFrom: twelve.slice(0, 10) }],
    ["empty montage list", { montageFrom: [] }, {}],
    ["montage not a list", { montageFrom: "p1" }, {}],
    [
      "values passed through",
      {
        prompt: "drôle",
        language: "fr",
        style: { font: "A" },
        subtitles: { on: true },
        sections: [{ from: 1 }],
        subtitleLanguage: "en",
        siteProjectId: "w1",
      },
      {
        prompt: "drôle",
        language: "fr",
        style: { font: "A" },
        subtitles: { on: true },
        sections: [{ from: 1 }],
        subtitleLanguage: "en",
        siteProjectId: "w1",
      },
    ],
    ["fields outside the launch are not sent", { projectId: "p1", resume: true, more: 3 }, {}],
  ];
  for (const [name, fields, expected] of cases) {
    await t.test(name, async () => {
      const page = loadBridge();
      await page.zentoria.startJob({ sourcePath: "/v.mp4", ...fields });
      const sent = page.lastCommand();
      assert.equal(sent.cmd, "job_start");
      assert.deepEqual(sent.args, { request: { ...JOB_DEFAULTS, ...expected } });
    });
  }
});

test("moreClips keeps the count within 1 to 20 and adds sections only when given", async (t) => {
  const sections = [{ from: 1, referenceIds: ["r1"] }];
  const cases = [
    ["no count", [], { more: 2 }],
    ["count 50", [50], { more: 20 }],
    ["count 0", [0], { more: 2 }],
    ["count as text", ["5"], { more: 5 }],
    ["count not a number", ["x"], { more: 2 }],
    ["count null", [null], { more: 2 }],
    ["negative count", [-4], { more: 1 }],
    ["with sections", [3, sections], { more: 3, clips: 3, sections }],
    ["empty sections", [3, []], { more: 3 }],
    ["sections not a list", [3, { from: 1 }], { more: 3 }],
  ];
  for (const [name, rest, expected] of cases) {
    await t.test(name, async () => {
      const page = loadBridge();
      await page.zentoria.moreClips("p1", "/v.mp4", ...rest);
      const sent = page.lastCommand();
      assert.equal(sent.cmd, "job_start");
      assert.deepEqual(sent.args, { request: { projectId: "p1", sourcePath: "/v.mp4", ...expected } });
    });
  }
});

test("rejections pass through unchanged", async () => {
  const page = loadBridge({
    answer: () => {
      throw "busy";
    },
  });
  await assert.rejects(page.zentoria.startJob({ sourcePath: "/v.mp4" }), (e) => e === "busy");
  await assert.rejects(page.zentoria.libraryList(), (e) => e === "busy");
  await assert.rejects(page.zentoria.pickSources(), (e) => e === "busy");
});

test("pickSources answers a list, or an empty list for anything else", async (t) => {
  const cases = [
    ["list", ["/a.mp4", "/b.mp4"], ["/a.mp4", "/b.mp4"]],
    ["null", null, []],
    ["text", "/a.mp4", []],
    ["object", { paths: ["/a"] }, []],
  ];
  for (const [name, answer, expected] of cases) {
    await t.test(name, async () => {
      const page = loadBridge({ answer: () => answer });
      assert.deepEqual(plain(await page.zentoria.pickSources("L")), expected);
    });
  }
});

test("fileSrc gives the shell's local-file address", () => {
  const page = loadBridge();
  assert.equal(page.zentoria.fileSrc("/home/a b/c.mp4"), "asset://localhost/%2Fhome%2Fa%20b%2Fc.mp4");
});

test("heartbeat: renderer_alive at load and every 5 s, failures ignored", async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    const page = loadBridge({
      answer: (cmd) => {
        if (cmd === "renderer_alive") throw "offline";
        return null;
      },
    });
    const beats = () => page.calls.filter((c) => c.cmd === "renderer_alive");
    assert.equal(beats().length, 1);
    assert.deepEqual(beats()[0].args, {});
    page.clock.advance(4999);
    assert.equal(beats().length, 1);
    page.clock.advance(1);
    assert.equal(beats().length, 2);
    page.clock.advance(10000);
    assert.equal(beats().length, 4);
    await settle();
    assert.deepEqual(unhandled, []);
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
});

test("live requests carry ids c1, c2… and their own fields", async () => {
  const page = loadBridge();
  page.zentoria.liveAdd({ url: "https://twitch.tv/x" });
  assert.deepEqual(liveSent(page), { cmd: "add", id: "c1", channel: { url: "https://twitch.tv/x" } });
  page.zentoria.liveUpdate("ch1", { maxPerHour: 4 });
  assert.deepEqual(liveSent(page), { cmd: "update", id: "c2", channelId: "ch1", patch: { maxPerHour: 4 } });
  page.zentoria.liveResumeAll();
  assert.deepEqual(liveSent(page), { cmd: "resumeAll", id: "c3" });
  page.zentoria.liveValidateClip("k1");
  assert.deepEqual(liveSent(page), { cmd: "validateClip", id: "c4", clipId: "k1" });
});

test("liveClips sends channelId only when one is given", () => {
  const page = loadBridge();
  page.zentoria.liveClips();
  let sent = page.lastCommand();
  assert.deepEqual(sent.args, { command: { cmd: "clips", id: "c1" } });
  assert.equal("channelId" in sent.raw.command, false);
  page.zentoria.liveClips("ch1");
  sent = page.lastCommand();
  assert.deepEqual(sent.args, { command: { cmd: "clips", id: "c2", channelId: "ch1" } });
});

test("a live reply settles its request with the part each wrapper answers", async (t) => {
  const channel = { id: "ch1", state: "paused" };
  const clips = { ch1: { inProgress: [], done: [] } };
  const cases = [
    ["liveList", [], { channels: [channel] }, [channel]],
    ["liveList", [], {}, []],
    ["liveAdd", [{ url: "u" }], { channel }, channel],
    ["livePause", ["ch1"], { channel }, channel],
    ["liveResume", ["ch1"], { channel }, channel],
    ["liveRemove", ["ch1"], { removed: true }, { type: "reply", id: "c1", ok: true, removed: true }],
    ["liveStatus", [], { suspended: false, channels: [] }, { type: "reply", id: "c1", ok: true, suspended: false, channels: [] }],
    ["liveClips", ["ch1"], { clips }, clips],
    ["liveClips", [], {}, {}],
  ];
  for (const [method, params, members, expected] of cases) {
    await t.test(method + " " + JSON.stringify(members), async () => {
      const page = loadBridge();
      const heard = [];
      page.zentoria.onLiveMessage((m) => heard.push(m));
      const answer = page.zentoria[method](...params);
      page.emit("live:message", { type: "reply", id: "c1", ok: true, ...members });
      assert.deepEqual(plain(await answer), expected);
      assert.deepEqual(heard, [], "a matched reply reaches no listener");
      assert.deepEqual(page.clock.pending().filter((p) => p.every === 0), [], "its timer is stopped");
    });
  }
});

test("a live reply that is not ok rejects with its code and detail", async (t) => {
  const cases = [
    ["code and detail", { ok: false, code: "bad_url", detail: "pas de chaîne" }, "bad_url", "pas de chaîne"],
    ["no code, no detail", { ok: false }, "failed", null],
    ["ok missing", { code: "x" }, "x", null],
  ];
  for (const [name, members, message, detail] of cases) {
    await t.test(name, async () => {
      const page = loadBridge();
      const answer = page.zentoria.liveRemove("ch1");
      page.emit("live:message", { type: "reply", id: "c1", ...members });
      await assert.rejects(answer, (err) => {
        assert.ok(err instanceof page.PageError);
        assert.equal(err.message, message);
        assert.equal(err.detail, detail);
        return true;
      });
    });
  }
});

test("a failed live_send rejects at once with an error and stops the timer", async (t) => {
  const cases = [
    ["text value", () => "not_running", "not_running"],
    ["error object", (page) => new page.PageError("bad_command"), "bad_command"],
  ];
  for (const [name, makeFailure, message] of cases) {
    await t.test(name, async () => {
      const page = loadBridge();
      page.setAnswer(() => {
        throw makeFailure(page);
      });
      const heard = [];
      page.zentoria.onLiveMessage((m) => heard.push(m));
      await assert.rejects(page.zentoria.liveStatus(), (err) => {
        assert.ok(err instanceof page.PageError);
        assert.equal(err.message, message);
        return true;
      });
      assert.deepEqual(page.clock.pending().filter((p) => p.every === 0), []);
      page.emit("live:message", { type: "reply", id: "c1", ok: true });
      assert.deepEqual(plain(heard), [{ type: "reply", id: "c1", ok: true }]);
    });
  }
});

test("a live request times out after 15 s and its late reply goes to the listeners", async () => {
  const page = loadBridge();
  const heard = [];
  page.zentoria.onLiveMessage((m) => heard.push(m));
  const early = page.zentoria.liveStatus();
  const late = page.zentoria.liveList();
  page.clock.advance(14999);
  page.emit("live:message", { type: "reply", id: "c1", ok: true, suspended: true });
  assert.deepEqual(plain(await early), { type: "reply", id: "c1", ok: true, suspended: true });
  page.clock.advance(1);
  await assert.rejects(late, (err) => err instanceof page.PageError && err.message === "timeout");
  const lateReply = { type: "reply", id: "c2", ok: true, channels: [] };
  page.emit("live:message", lateReply);
  assert.deepEqual(heard, [lateReply]);
});

test("live messages that are not pending replies reach every listener in order", () => {
  const page = loadBridge();
  const heard = [];
  page.zentoria.onLiveMessage((m) => heard.push(["a", m]));
  const stop = page.zentoria.onLiveMessage((m) => heard.push(["b", m]));
  const ready = { type: "ready", channels: [] };
  const stray = { type: "reply", id: "c9", ok: true };
  page.emit("live:message", ready);
  page.emit("live:message", stray);
  page.emit("live:message", 42);
  stop();
  page.emit("live:message", undefined);
  assert.deepEqual(plain(heard), [
    ["a", ready],
    ["b", ready],
    ["a", stray],
    ["b", stray],
    ["a", 42],
    ["b", 42],
    ["a", {}],
  ]);
});

test("fan-out sets: job, publishing and cloud listeners", async (t) => {
  const cases = [
    ["onJobMessage", "job:message", { type: "stage" }, { type: "stage" }],
    ["onPublishProgress", "publish:progress", { ratio: 0.5 }, { ratio: 0.5 }],
    ["onCloudMessage", "cloud:message", { type: "sent" }, { type: "sent" }],
    ["onCloudMessage", "cloud:message", undefined, {}],
    ["onCloudMessage", "cloud:message", null, {}],
  ];
  for (const [method, event, payload, expected] of cases) {
    await t.test(method + " " + JSON.stringify(payload), () => {
      const page = loadBridge();
      const heard = [];
      const stop = page.zentoria[method]((m) => heard.push(m));
      assert.equal(typeof stop, "function");
      page.emit(event, payload);
      stop();
      page.emit(event, payload);
      assert.deepEqual(plain(heard), [expected]);
    });
  }
});

test("fan-out listeners that come or go between messages hear from the next one on", async (t) => {
  for (const [method, event] of [
    ["onJobMessage", "job:message"],
    ["onPublishProgress", "publish:progress"],
    ["onCloudMessage", "cloud:message"],
  ]) {
    await t.test(method, () => {
      const page = loadBridge();
      const heard = [];
      const stopFirst = page.zentoria[method]((m) => heard.push(["first", m.n]));
      page.emit(event, { n: 1 });
      const stopSecond = page.zentoria[method]((m) => heard.push(["second", m.n]));
      page.emit(event, { n: 2 });
      stopFirst();
      page.emit(event, { n: 3 });
      stopSecond();
      page.emit(event, { n: 4 });
      assert.deepEqual(heard, [["first", 1], ["first", 2], ["second", 2], ["second", 3]]);
    });
  }
});

test("a listener that throws does not keep the message from the others", () => {
  const page = loadBridge();
  const heard = [];
  page.zentoria.onJobMessage(() => {
    throw new Error("broken card");
  });
  page.zentoria.onJobMessage((m) => heard.push(m));
  page.emit("job:message", { type: "exit" });
  assert.deepEqual(heard, [{ type: "exit" }]);
  assert.equal(page.errors.length, 1);
});

test("single subscriptions answer the shell's promise and pass the payload, or nothing", async (t) => {
  const cases = [
    ["onDownloadProgress", "download:progress", true],
    ["onLinkProgress", "link:progress", true],
    ["onSiteDownload", "site:download", true],
    ["onBrowserFailed", "browser:failed", true],
    ["onUpdateProgress", "update:progress", true],
    ["onCloseRequested", "app:close-requested", false],
    ["onWindowRelayout", "window:relayout", false],
  ];
  for (const [method, event, passesPayload] of cases) {
    await t.test(method, async () => {
      const page = loadBridge();
      const got = [];
      const unlisten = await page.zentoria[method]((...args) => got.push(args));
      page.emit(event, { value: 1 });
      assert.deepEqual(got, passesPayload ? [[{ value: 1 }]] : [[]]);
      assert.equal(typeof unlisten, "function");
      unlisten();
      assert.equal(page.listenerCount(event), 0);
    });
  }
});

test("onFileDrop maps the four drag events to a type and a list of paths", () => {
  const page = loadBridge();
  const got = [];
  assert.equal(page.zentoria.onFileDrop((d) => got.push(d)), undefined);
  const position = { x: 3, y: 4 };
  page.emit("drag:enter", { paths: ["/a.mp4"], position });
  page.emit("drag:over", { position });
  page.emit("drag:drop", { paths: ["/a.mp4", "/b.mp4"], position });
  page.emit("drag:leave", null);
  assert.deepEqual(plain(got), [
    { type: "enter", paths: ["/a.mp4"] },
    { type: "over", paths: [] },
    { type: "drop", paths: ["/a.mp4", "/b.mp4"] },
    { type: "leave", paths: [] },
  ]);
});
