// The languages of the interface, shared by the application's pages and the clip editor.
export const LOCALES = ['ar', 'de', 'en', 'es', 'fr', 'it', 'ja', 'ru', 'tr', 'zh'];
