// The clip editor's texts, all ten languages; they travel in editor.js.
import ar from './ar.mjs';
import de from './de.mjs';
import en from './en.mjs';
import es from './es.mjs';
import fr from './fr.mjs';
import it from './it.mjs';
import ja from './ja.mjs';
import ru from './ru.mjs';
import tr from './tr.mjs';
import zh from './zh.mjs';

// Each language's file makes its table; a table is made the first time it is read. An opening
// reads three (the chosen language, English, French): the engine neither builds nor collects the
// other seven, nor even compiles their makers.
const MAKERS = { ar, de, en, es, fr, it, ja, ru, tr, zh };
export const EDITOR_MESSAGES = {};
for (const [lang, make] of Object.entries(MAKERS)) {
  let table = null;
  Object.defineProperty(EDITOR_MESSAGES, lang, {
    enumerable: true,
    get: () => {
      if (!table) table = make();
      return table;
    },
  });
}
