// The picker's style sheet, bundled as text; kept apart so the picker stays importable by node tests.
import css from './css/subpicker.css';
import { addStyle } from '../render/style.mjs';

export function addSubpickerStyle(doc = document) {
  addStyle('subpicker', css, doc);
}
