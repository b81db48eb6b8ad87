// The boot controller comes first and stands alone: the boot screen must reach its error
// screen even when the shell's API, the text tables or app.js are missing or throw.
// The script runs in the head, before the style sheet holds scripts back, so the core hears
// from the page early; the boot screen's nodes come later and are written once they exist.
(function () {
  "use strict";

  const BOOT_TIMEOUT_MS = 30000;
  // opening, failure, retry, reset, reset explanation
  const BOOT_TEXTS = {
    fr: [
      "Ouverture de Zentoria…",
      "Zentoria n'a pas pu s'afficher.",
      "Réessayer",
      "Réinitialiser l'affichage",
      "Vos vidéos, vos projets et votre connexion sont gardés : seuls les choix de cet ordinateur (style des sous-titres, projet ouvert) reviennent par défaut.",
    ],
    en: [
      "Opening Zentoria…",
      "Zentoria could not be displayed.",
      "Try again",
      "Reset the display",
      "Your videos, projects and sign-in are kept: only this computer's choices (subtitle style, open project) go back to their defaults.",
    ],
    es: [
      "Abriendo Zentoria…",
      "Zentoria no se ha podido mostrar.",
      "Reintentar",
      "Restablecer la pantalla",
      "Tus vídeos, tus proyectos y tu sesión se conservan: solo las preferencias de este ordenador (estilo de subtítulos, proyecto abierto) vuelven a sus valores por defecto.",
    ],
    de: [
      "Zentoria wird geöffnet…",
      "Zentoria konnte nicht angezeigt werden.",
      "Erneut versuchen",
      "Anzeige zurücksetzen",
      "Ihre Videos, Projekte und Ihre Anmeldung bleiben erhalten: Nur die Einstellungen dieses Computers (Untertitelstil, geöffnetes Projekt) werden zurückgesetzt.",
    ],
    it: [
      "Apertura di Zentoria…",
      "Non è stato possibile mostrare Zentoria.",
      "Riprova",
      "Reimposta la visualizzazione",
      "I tuoi video, i tuoi progetti e il tuo accesso restano: solo le scelte di questo computer (stile dei sottotitoli, progetto aperto) tornano ai valori predefiniti.",
    ],
    ru: [
      "Открываем Zentoria…",
      "Не удалось показать Zentoria.",
      "Повторить",
      "Сбросить отображение",
      "Ваши видео, проекты и вход сохранятся: к исходным значениям вернутся только настройки этого компьютера (стиль субтитров, открытый проект).",
    ],
    tr: [
      "Zentoria açılıyor…",
      "Zentoria görüntülenemedi.",
      "Yeniden dene",
      "Görünümü sıfırla",
      "Videolarınız, projeleriniz ve oturumunuz korunur: yalnızca bu bilgisayarın tercihleri (altyazı stili, açık proje) varsayılana döner.",
    ],
    ja: [
      "Zentoria を起動しています…",
      "Zentoria を表示できませんでした。",
      "再試行",
      "表示をリセット",
      "動画、プロジェクト、サインイン情報はそのまま残ります。このコンピューターでの設定（字幕のスタイル、開いているプロジェクト）だけが初期状態に戻ります。",
    ],
    zh: [
      "正在打开 Zentoria…",
      "Zentoria 无法显示。",
      "重试",
      "重置显示",
      "你的视频、项目和登录状态都会保留：只有这台电脑上的选择（字幕样式、打开的项目）会恢复默认。",
    ],
    ar: [
      "جارٍ فتح Zentoria…",
      "تعذّر عرض Zentoria.",
      "إعادة المحاولة",
      "إعادة ضبط العرض",
      "تبقى فيديوهاتك ومشاريعك وتسجيل دخولك كما هي: فقط اختيارات هذا الحاسوب (نمط الترجمة، المشروع المفتوح) تعود إلى قيمها الافتراضية.",
    ],
  };

  const doc = window.document;
  const nav = window.navigator;
  let finished = false;
  let failed = false;
  // A failure seen before the body exists waits for the boot screen.
  let early = null;

  function bootLanguage() {
    const list = nav && Array.isArray(nav.languages) && nav.languages.length > 0
      ? nav.languages
      : nav && nav.language ? [nav.language] : [];
    for (const tag of list) {
      const primary = String(tag || "").toLowerCase().split("-")[0];
      if (Object.prototype.hasOwnProperty.call(BOOT_TEXTS, primary)) return primary;
    }
    return "fr";
  }

  const lang = bootLanguage();
  const texts = BOOT_TEXTS[lang];

  function el(id) {
    return doc ? doc.getElementById(id) : null;
  }

  function setText(id, text) {
    const node = el(id);
    if (node) node.textContent = text;
  }

  const timer = setTimeout(function () {
    fail("timeout");
  }, BOOT_TIMEOUT_MS);

  function done() {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    const boot = el("boot");
    if (boot) {
      boot.classList.remove("is-waiting");
      boot.hidden = true;
    }
  }

  function reload() {
    window.location.reload();
  }

  function reset() {
    try {
      window.localStorage.clear();
    } catch (err) {}
    try {
      window.sessionStorage.clear();
    } catch (err) {}
    reload();
  }

  function fail(error) {
    const boot = el("boot");
    if (finished) return;
    if (!boot) {
      if (doc && doc.readyState === "loading" && early === null) early = error;
      return;
    }
    console.error("[démarrage]", error);
    clearTimeout(timer);
    setText("boot-text", texts[1]);
    setText("boot-retry-text", texts[2]);
    const resetButton = el("boot-reset");
    if (resetButton) {
      resetButton.title = texts[3] + "\n" + texts[4];
      resetButton.setAttribute("aria-label", texts[3] + "\n" + texts[4]);
    }
    boot.classList.remove("is-waiting");
    boot.classList.add("is-failed");
    const actions = el("boot-actions");
    if (actions) actions.hidden = false;
    if (!failed) {
      failed = true;
      const retry = el("boot-retry");
      if (retry) retry.addEventListener("click", reload);
      if (resetButton) resetButton.addEventListener("click", reset);
      if (retry) retry.focus();
    }
  }

  function showBoot() {
    if (!failed) setText("boot-text", texts[0]);
  }

  if (doc) {
    if (el("boot-text")) {
      showBoot();
    } else {
      // The text is written as soon as the parser adds it, before anything is painted.
      const watch = typeof window.MutationObserver === "function"
        ? new window.MutationObserver(function () {
            if (!el("boot-text")) return;
            watch.disconnect();
            showBoot();
          })
        : null;
      if (watch) watch.observe(doc.documentElement, { childList: true, subtree: true });
      doc.addEventListener("DOMContentLoaded", function () {
        if (watch) watch.disconnect();
        showBoot();
        if (early !== null) fail(early);
      });
    }
    doc.documentElement.lang = lang;
    doc.documentElement.dir = lang === "ar" ? "rtl" : "ltr";
    // Animations pause while the window is hidden (the idle page costs nothing).
    const hiddenClass = function () {
      doc.documentElement.classList.toggle("page-hidden", doc.hidden === true);
    };
    doc.addEventListener("visibilitychange", hiddenClass);
    hiddenClass();
  }

  if (typeof window.addEventListener === "function") {
    window.addEventListener("error", function (event) {
      fail(event.error || event.message);
    });
    // A script that fails to load fires its error on the element only: caught on the way down.
    window.addEventListener(
      "error",
      function (event) {
        const target = event.target;
        if (target && target.tagName === "SCRIPT") fail("script " + (target.getAttribute("src") || ""));
      },
      true
    );
    window.addEventListener("unhandledrejection", function (event) {
      fail(event.reason);
    });
  }

  window.zentoriaBoot = { done: done, fail: fail };
})();

// The only door from the page to the core: one wrapper per command, one method
// per event. The rest of the interface calls window.zentoria and nothing else.
(function () {
  "use strict";

  const shell = window.__ZENTORIA_SHELL__;

  const LIVE_TIMEOUT_MS = 15000;
  const HEARTBEAT_MS = 5000;

  function call(cmd, args) {
    return shell.invoke(cmd, args === undefined ? {} : args);
  }

  function orNull(value) {
    return value === undefined ? null : value;
  }

  function isText(value) {
    return typeof value === "string";
  }

  // One listener that throws must not cost the others their message.
  // Each set's listeners as a list, made again only when one comes or goes: a job's lines come by
  // the thousand, and walking the set itself takes an iterator for each.
  const lists = new Map();

  function fanOut(set, payload) {
    let list = lists.get(set);
    if (list === undefined) {
      list = Array.from(set);
      lists.set(set, list);
    }
    for (let i = 0; i < list.length; i++) {
      try {
        list[i](payload);
      } catch (err) {
        console.error("[bridge]", err);
      }
    }
  }

  function addTo(set, cb) {
    set.add(cb);
    lists.delete(set);
    return function () {
      set.delete(cb);
      lists.delete(set);
    };
  }

  const jobListeners = new Set();
  const publishListeners = new Set();
  const cloudListeners = new Set();
  const liveListeners = new Set();

  // Live-watcher requests waiting for their reply, by id.
  const pending = new Map();
  let liveCounter = 0;

  function asError(value) {
    return value instanceof Error ? value : new Error(String(value));
  }

  function liveCommand(cmd, extra) {
    liveCounter += 1;
    const id = "c" + liveCounter;
    return new Promise(function (resolve, reject) {
      const timer = setTimeout(function () {
        pending.delete(id);
        reject(new Error("timeout"));
      }, LIVE_TIMEOUT_MS);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      const command = Object.assign({ cmd: cmd, id: id }, extra);
      call("live_send", { command: command }).catch(function (err) {
        // The reply may already have settled it; only a still-pending entry is ours to end.
        const entry = pending.get(id);
        if (!entry) return;
        clearTimeout(entry.timer);
        pending.delete(id);
        reject(asError(err));
      });
    });
  }

  function onLivePayload(payload) {
    const msg = payload == null ? {} : payload;
    if (typeof msg === "object" && msg.type === "reply" && pending.has(msg.id)) {
      const entry = pending.get(msg.id);
      clearTimeout(entry.timer);
      pending.delete(msg.id);
      if (msg.ok === true) {
        entry.resolve(msg);
      } else {
        const err = new Error(msg.code || "failed");
        err.detail = orNull(msg.detail);
        entry.reject(err);
      }
      return;
    }
    fanOut(liveListeners, msg);
  }

  shell.listen("job:message", function (payload) {
    fanOut(jobListeners, payload);
  });
  shell.listen("publish:progress", function (payload) {
    fanOut(publishListeners, payload);
  });
  shell.listen("cloud:message", function (payload) {
    fanOut(cloudListeners, payload == null ? {} : payload);
  });
  shell.listen("live:message", onLivePayload);

  function subscribe(event, cb) {
    return shell.listen(event, function (payload) {
      cb(payload);
    });
  }

  function subscribeBare(event, cb) {
    return shell.listen(event, function () {
      cb();
    });
  }

  function finiteOrNull(value) {
    return Number.isFinite(value) ? value : null;
  }

  function jobRequest(record) {
    const r = record || {};
    return {
      rangeStartSec: finiteOrNull(r.rangeStartSec),
      rangeEndSec: finiteOrNull(r.rangeEndSec),
      sourcePath: orNull(r.sourcePath),
      clips: Number(r.clips) || 1,
      clipLength: Number(r.clipLength) || 30,
      clipLengthKey: isText(r.clipLengthKey) ? r.clipLengthKey : null,
      prompt: orNull(r.prompt),
      language: orNull(r.language),
      style: orNull(r.style),
      subtitles: orNull(r.subtitles),
      sections: orNull(r.sections),
      subtitleLanguage: orNull(r.subtitleLanguage),
      siteProjectId: orNull(r.siteProjectId),
      cleanup: r.cleanup === true,
      aiBroll: r.aiBroll === "images" || r.aiBroll === "video" ? r.aiBroll : null,
      passage: r.passage === true,
      batchId: isText(r.batchId) ? r.batchId : null,
      montageFrom:
        Array.isArray(r.montageFrom) && r.montageFrom.length > 0
          ? r.montageFrom.slice(0, 10)
          : null,
    };
  }

  function moreCount(count) {
    const n = Number(count) || 2;
    return Math.min(20, Math.max(1, n));
  }

  function moreRequest(projectId, sourcePath, count, sections) {
    const more = moreCount(count);
    const request = { projectId: projectId, sourcePath: sourcePath, more: more };
    if (Array.isArray(sections) && sections.length > 0) {
      request.clips = more;
      request.sections = sections;
    }
    return request;
  }

  function dropPaths(payload) {
    return payload && Array.isArray(payload.paths) ? payload.paths : [];
  }

  function heartbeat() {
    call("renderer_alive").catch(function () {});
  }

  window.zentoria = {
    // Account
    sessionState: () => call("session_state"),
    sessionLogin: () => call("session_login"),
    sessionRefresh: () => call("session_refresh"),
    sessionLoginCancel: () => call("session_login_cancel"),
    sessionLogout: () => call("session_logout"),
    briefStart: (body) => call("brief_start", { body: body }),
    briefAnswer: (id, body) => call("brief_answer", { id: id, body: body }),
    accountSounds: () => call("account_sounds"),

    // Application
    appQuit: () => call("app_quit"),
    appInfo: () => call("app_info"),
    envCheck: () => call("env_check"),
    trayLabels: (open, quit) => call("tray_labels", { open: open, quit: quit }),
    openSiteBrowser: (path) => call("open_site_browser", { path: path }),

    // Site view
    siteShow: (path, bounds) => call("site_show", { path: orNull(path), bounds: bounds }),
    siteBounds: (bounds) => call("site_bounds", { bounds: bounds }),
    siteHide: () => call("site_hide"),
    siteClip: (hole) => call("site_clip", { hole: hole }),

    // Jobs
    startJob: (record) => call("job_start", { request: jobRequest(record) }),
    editJob: (projectId, sourcePath, clipIndex, edit) =>
      call("job_start", {
        request: { projectId: projectId, sourcePath: sourcePath, editClip: clipIndex, edit: edit },
      }),
    resumeJob: (projectId, sourcePath) =>
      call("job_start", { request: { projectId: projectId, sourcePath: sourcePath, resume: true } }),
    moreClips: (projectId, sourcePath, count = 2, sections) =>
      call("job_start", { request: moreRequest(projectId, sourcePath, count, sections) }),
    cancelJob: () => call("job_cancel"),

    // Library and files
    projectsPath: () => call("projects_path"),
    libraryList: () => call("library_list"),
    // The list's text read into the page before it is asked for, once the page is idle: its
    // first libraryList() then only asks whether it changed. True when the page now holds it.
    libraryReadAhead: () =>
      typeof shell.readAhead === "function" ? shell.readAhead("library_list", {}) : Promise.resolve(false),
    libraryRemove: (id) => call("library_remove", { id: id }),
    libraryRemoveClip: (id, index) => call("library_remove_clip", { id: id, index: index }),
    libraryKeepClip: (id, index) => call("library_keep_clip", { id: id, index: index }),
    openPath: (path) => call("open_path", { path: path }),
    filePreview: (path) => call("file_preview", { path: path }),
    linkFetch: (url) => call("link_fetch", { url: url }),
    linkInfo: (url) => call("link_info", { url: url }),
    videoDownload: (url) => call("video_download", { url: url }),
    downloadsOpen: () => call("downloads_open"),
    quoteFind: (projectId, query) => call("quote_find", { projectId: projectId, query: query }),
    pickSource: (label = null) => call("pick_source", { label: label }),
    pickSources: (label = null) =>
      call("pick_sources", { label: label }).then((paths) => (Array.isArray(paths) ? paths : [])),
    exportFile: (from, name = null, label = null) =>
      call("export_file", { from: from, name: name, label: label }),
    fileSrc: (path) => shell.convertFileSrc(path),
    // The version of a large answer (libraryList's): the same tag for the same text, else null.
    answerTag: (value) => (typeof shell.answerTag === "function" ? shell.answerTag(value) : null),

    // Clip editor
    clipEditState: (projectId, clipIndex) =>
      call("clip_edit_state", { projectId: projectId, clipIndex: clipIndex }),
    clipPreviewMake: (projectId, clipIndex) =>
      call("clip_preview_make", { projectId: projectId, clipIndex: clipIndex }),
    clipDraftSave: (projectId, clipIndex, draft) =>
      call("clip_draft_save", { projectId: projectId, clipIndex: clipIndex, draft: draft }),

    // Workspace
    workspace: (locale, projectId = null) =>
      call("workspace_get", { locale: locale, projectId: projectId }),
    workspaceVideos: (locale, projectId = null) =>
      call("workspace_videos", { locale: locale, projectId: projectId }),
    workspaceRename: (projectId, name) =>
      call("workspace_rename", { projectId: projectId, name: name }),
    siteVideoSave: (outputId, type = null, name = null, label = null) =>
      call("workspace_video_save", { outputId: outputId, kind: type, name: name, label: label }),
    siteVideoDelete: (outputId, type = null) =>
      call("workspace_video_delete", { outputId: outputId, kind: type }),
    automationSet: (id, active) => call("workspace_automation", { id: id, active: Boolean(active) }),
    editReferenceUpload: (projectId, contentType, data) =>
      call("edit_reference_upload", { projectId: projectId, contentType: contentType, data: data }),
    editReferenceGet: (projectId, refId) =>
      call("edit_reference_get", { projectId: projectId, refId: refId }),
    editReferenceDelete: (projectId, refId) =>
      call("edit_reference_delete", { projectId: projectId, refId: refId }),

    // Scenes and characters
    sceneCatalog: (lang) => call("scene_catalog", { lang: lang }),
    sceneQuote: (plan) => call("scene_quote", { plan: plan }),
    sceneDraft: (input) => call("scene_draft", { input: input }),
    sceneCreate: (plan, requestId) => call("scene_create", { plan: plan, requestId: requestId }),
    sceneGet: (id) => call("scene_get", { id: id }),
    sceneCancel: (id) => call("scene_cancel", { id: id }),
    sceneUploads: (ids) => call("scene_uploads", { ids: ids }),
    sceneUpload: (projectId, filename, contentType, data) =>
      call("scene_upload", {
        projectId: projectId,
        filename: filename,
        contentType: contentType,
        data: data,
      }),
    characterList: (projectId) => call("character_list", { projectId: projectId }),
    characterCreate: (input, requestId) =>
      call("character_create", { input: input, requestId: requestId }),
    characterImport: (input, requestId) =>
      call("character_import", { input: input, requestId: requestId }),
    characterGet: (id) => call("character_get", { id: id }),
    characterDelete: (id) => call("character_delete", { id: id }),

    // Cloud
    cloudState: () => call("cloud_state"),
    cloudSet: (enabled) => call("cloud_set", { enabled: enabled }),
    cloudSync: () => call("cloud_sync"),

    // Publishing
    publishAccounts: () => call("publish_accounts"),
    publishConnect: (platform, pages = null) =>
      call("publish_connect", { platform: platform, pages: pages }),
    publishConnectCancel: () => call("publish_connect_cancel"),
    publishClip: (request) => call("publish_clip", { request: request }),
    publishStatus: (postId) => call("publish_status", { postId: postId }),
    publishSiteVideo: (request) => call("publish_site_video", { request: request }),
    accountPosts: (accountId) => call("publish_account_posts", { accountId: accountId }),
    openPost: (url) => call("open_post", { url: url }),
    publishMark: (accountId, at = null, projectId = null) =>
      call("publish_mark", { accountId: accountId, at: at, projectId: projectId }),
    tiktokStats: (accountId, refresh = false) =>
      call("tiktok_stats", { accountId: accountId, refresh: refresh }),
    tiktokCreator: (accountId) => call("tiktok_creator", { accountId: accountId }),
    tiktokVideos: (accountId, cursor = null) =>
      call("tiktok_videos", { accountId: accountId, cursor: cursor }),

    // Updates
    updateCheck: () => call("update_check"),
    updateInstall: () => call("update_install"),
    updatePrefetch: () => call("update_prefetch"),
    updateDownload: () => call("update_download"),

    // Live watcher
    liveStart: () => call("live_start"),
    liveStop: () => call("live_stop"),
    liveReport: (code, detail, step) =>
      call("live_report", { code: orNull(code), detail: orNull(detail), step: orNull(step) }),
    liveList: () =>
      liveCommand("list", {}).then((r) => (Array.isArray(r.channels) ? r.channels : [])),
    liveAdd: (channel) => liveCommand("add", { channel: channel }).then((r) => r.channel),
    liveUpdate: (channelId, patch) =>
      liveCommand("update", { channelId: channelId, patch: patch }).then((r) => r.channel),
    liveRemove: (channelId) => liveCommand("remove", { channelId: channelId }),
    livePause: (channelId) => liveCommand("pause", { channelId: channelId }).then((r) => r.channel),
    liveResume: (channelId) =>
      liveCommand("resume", { channelId: channelId }).then((r) => r.channel),
    liveSuspend: () => liveCommand("suspend", {}),
    liveResumeAll: () => liveCommand("resumeAll", {}),
    liveStatus: () => liveCommand("status", {}),
    liveDeleteClip: (clipId) => liveCommand("deleteClip", { clipId: clipId }),
    liveValidateClip: (clipId) => liveCommand("validateClip", { clipId: clipId }),
    liveClips: (channelId) =>
      liveCommand("clips", channelId == null ? {} : { channelId: channelId }).then((r) =>
        r.clips == null ? {} : r.clips
      ),

    // Events
    onJobMessage: (cb) => addTo(jobListeners, cb),
    onPublishProgress: (cb) => addTo(publishListeners, cb),
    onCloudMessage: (cb) => addTo(cloudListeners, cb),
    onLiveMessage: (cb) => addTo(liveListeners, cb),
    onCloseRequested: (cb) => subscribeBare("app:close-requested", cb),
    onWindowRelayout: (cb) => subscribeBare("window:relayout", cb),
    onDownloadProgress: (cb) => subscribe("download:progress", cb),
    onLinkProgress: (cb) => subscribe("link:progress", cb),
    onSiteDownload: (cb) => subscribe("site:download", cb),
    onBrowserFailed: (cb) => subscribe("browser:failed", cb),
    onUpdateProgress: (cb) => subscribe("update:progress", cb),
    onFileDrop: (cb) => {
      for (const type of ["enter", "over", "drop", "leave"]) {
        shell.listen("drag:" + type, function (payload) {
          cb({ type: type, paths: dropPaths(payload) });
        });
      }
    },
  };

  heartbeat();
  setInterval(heartbeat, HEARTBEAT_MS);
})();
