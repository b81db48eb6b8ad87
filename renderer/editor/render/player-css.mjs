// The players' style sheet, as text so that node tests can import the players.
export const PLAYER_CSS = `
.zp-frame { position: relative; max-width: 100%; max-height: 100%; margin: 0 auto; container-type: inline-size; }
.zp-player { position: relative; width: 100%; height: 100%; background: #000; border-radius: var(--radius-sm, 10px); overflow: hidden; }
.zp-host, .zp-box { position: absolute; inset: 0; }
.zp-stage { position: absolute; inset: 0; overflow: hidden; container-type: inline-size; }
.zp-picture, .zp-overlay, .zp-subs, .zp-still { position: absolute; inset: 0; width: 100%; height: 100%; display: block; }
.zp-overlay, .zp-subs, .zp-layer { pointer-events: none; }
.zp-layer { position: absolute; inset: 0; }
.zp-sublayer { contain: size layout; }
.zp-proxy { position: absolute; width: 2px; height: 2px; opacity: 0; pointer-events: none; left: 0; top: 0; }
.zp-proxy.zp-direct { opacity: 1; object-fit: fill; }
.zp-emoji { position: absolute; transform-origin: 50% 50%; line-height: 1; text-align: center; }
.zp-emoji img { width: 100%; height: auto; display: block; }
.zp-logo { position: absolute; height: auto; pointer-events: none; }
.zp-progress { position: absolute; left: 0; pointer-events: none; }
.zp-poster { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: cover; }
.zp-notice { position: absolute; left: 8px; right: 8px; bottom: 8px; padding: 6px 10px; border-radius: 8px;
  background: rgba(21, 20, 18, 0.82); color: var(--text, #eeece7); font: 500 12px/1.35 var(--font-text, sans-serif); pointer-events: none; }
.zp-error { position: absolute; inset: 0; display: flex; align-items: center; justify-content: center; padding: 16px; text-align: center;
  color: var(--muted, #9e9a92); font: 500 13px/1.4 var(--font-text, sans-serif); background: var(--surface, #1d1c1a); }
.zp-error::before { content: ""; display: block; width: 28px; height: 28px; margin-right: 8px; border-radius: 50%;
  border: 2px solid currentColor; mask: none; }
.zp-play { position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%); width: 56px; height: 56px; border-radius: 50%;
  border: 0; background: rgba(0, 0, 0, 0.55); color: #fff; font-size: 20px; cursor: pointer; }
.zp-source { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: cover; }
.zp-poster { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: cover; pointer-events: none; }
.zp-layers { position: absolute; inset: 0; width: 100%; height: 100%; }
.zp-draft-caption { position: absolute; transform: translateY(-50%); text-align: center; font-weight: 800; line-height: 1.15;
  text-shadow: 0 2px 0 #000, 0 0 6px rgba(0, 0, 0, 0.8); pointer-events: none; font-family: var(--font-mark, sans-serif); }
`;
