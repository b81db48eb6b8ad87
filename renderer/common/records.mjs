// A record read from outside (a service answer, a stored value, a message): an object, not null and
// not an array.
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A number read from outside that can be computed with: no NaN, no infinity, nothing coerced ("3" is
// not a number here).
export function isNumber(value) {
  return Number.isFinite(value);
}
