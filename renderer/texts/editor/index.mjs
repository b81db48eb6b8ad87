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

export const EDITOR_MESSAGES = { ar, de, en, es, fr, it, ja, ru, tr, zh };
