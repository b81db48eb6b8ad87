export const GENERIC_RENDERERS = {};
export const FAMILY_RENDERERS = {};
