// A record read from outside (a service answer, a stored value, a message): an object, not null and
// not an array.
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
