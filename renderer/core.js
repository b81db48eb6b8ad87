// Shared pieces of the page furniture: the class strings that every screen puts on its
// bars, trails and steppers, so that they look the same everywhere.
(function () {
  "use strict";

  const chrome = Object.freeze({
    BAR_ROW: "bar-row",
    PAGE: "page",
    BACK: "btn-round back",
    TRAIL_ROW: "trail-row",
    TRAIL: "trail",
    CRUMB: "crumb",
    CRUMB_CURRENT: "crumb is-current",
    STEPPER: "stepper",
    STEP: "btn-round step",
    STEP_OFF: "btn-round step is-off",
    STEP_POSITION: "step-position",
    ARROW_KEYS_TAKEN:
      "input, textarea, select, video, audio, [role=slider], [role=textbox], [role=listbox], [role=tablist]",
  });

  window.CORE = Object.freeze({ chrome: chrome });
})();
