// A message with its {name} slots filled; a slot without a value stays as written.
export function fill(text, vars) {
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    const value = vars[name];
    return value === null || value === undefined ? whole : String(value);
  });
}
