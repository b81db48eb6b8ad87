// The framing tab's style sheet (bundled as text).
import css from './css/framing.css';
import { addStyle } from '../render/style.mjs';

export function addFramingStyle() {
  addStyle('framing', css);
}
