// Shared tables that the composer and the credit gauge read.
export const SUBTITLE_LANGUAGES = ['fr', 'en', 'es', 'de', 'it', 'pt', 'nl', 'ru', 'tr', 'ar', 'ja', 'zh'];

export const SUBTITLE_STYLES = {
  defaultStyleId: 'sub-clean-line',
  styles: [
    { id: 'sub-clean-line', font: 'Onest', weight: 700, color: '#ffffff', highlight: '#ffe500', outline: 0, box: false },
    { id: 'sub-bold-pop', font: 'Anton', weight: 400, color: '#ffffff', highlight: '#ffe500', outline: 3, box: false },
    { id: 'sub-heavy-box', font: 'Poppins', weight: 800, color: '#151412', highlight: '#151412', outline: 0, box: true },
  ],
};

export const CREDITS_PER_USD = 36.5;

export const AI_BROLL_CREDITS = { images: 8, videoShot: 40 };
