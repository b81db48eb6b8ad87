(function () {
  'use strict';
  window.ZentoriaApp = window.ZentoriaApp || {};
  window.ZentoriaApp.core = {};
})();
