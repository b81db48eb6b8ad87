(function () {
  'use strict';
  window.ZentoriaApp = window.ZentoriaApp || {};
  window.ZentoriaApp.i18n = { locale: 'fr' };
})();
