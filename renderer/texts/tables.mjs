// Shared tables that the composer and the credit gauge read.
// The subtitle languages, in the order the service lists them; the composer names and sorts them.
export const SUBTITLE_LANGUAGES = Object.freeze(('fr en es de it pt nl pl sv da nb fi cs ro hu tr id ms vi ru uk el ar he hi zh ' +
  'ja ko th ca hr la mi cy sk lv az sl et br eu is bs sq sw gl sn yo so af oc uz fo ht tk nn mt lb tl mg ln ha jv ' +
  'su haw bg mk mn kk be tg tt ba sr ur fa sd ps yi mr ne sa bn as ta ml te kn pa gu si km lo my bo am hy ka yue')
  .split(' '));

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
