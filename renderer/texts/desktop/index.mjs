// The application texts: French and English travel in app.js, the other eight in
// desktop-messages.js.
import ar from './ar.mjs';
import de from './de.mjs';
import es from './es.mjs';
import it from './it.mjs';
import ja from './ja.mjs';
import ru from './ru.mjs';
import tr from './tr.mjs';
import zh from './zh.mjs';

export const DESKTOP_MESSAGES = { de, es, it, ja, ru, tr, zh, ar };
