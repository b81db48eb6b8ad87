#!/usr/bin/env bash
# Installs, builds and runs the application against the local stand-in service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
port=${ZENTORIA_DEV_PORT:-8787}
cmake -S . -B build-dev -G Ninja -DZENTORIA_GATEWAY_URL="http://127.0.0.1:$port" -DZENTORIA_TESTS=OFF -DZENTORIA_BENCH=OFF >/dev/null
ninja -C build-dev zentoria-desktop
# Upload addresses are https: the stand-in serves them with the certificate this build trusts.
node dev/gateway/server.mjs --port "$port" --tls-cert build-dev/test-tls/cert.pem --tls-key build-dev/test-tls/key.pem &
gateway=$!
trap 'kill $gateway 2>/dev/null' EXIT
# WebKit's web-process sandbox cannot be set up for root; ordinary users keep it.
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1400x1000x24" ./build-dev/zentoria-desktop
else
  ./build-dev/zentoria-desktop
fi
