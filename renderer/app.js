(function () {
  'use strict';
  window.ZentoriaApp = window.ZentoriaApp || {};
  window.ZentoriaApp.started = true;
  document.documentElement.dataset.ready = '1';
})();
