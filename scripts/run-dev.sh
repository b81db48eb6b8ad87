#!/usr/bin/env bash
# Installs, builds and runs the application against the local stand-in service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
port=${ZENTORIA_DEV_PORT:-8787}
cmake -S . -B build-dev -G Ninja -DZENTORIA_GATEWAY_URL="http://127.0.0.1:$port" -DZENTORIA_TESTS=OFF -DZENTORIA_BENCH=OFF >/dev/null
ninja -C build-dev zentoria-desktop
# A video for the first clip, made once into the build folder.
sample="$root/build-dev/sample.mp4"
make_sample=(ffmpeg -v error -y -f lavfi -i testsrc2=duration=60:size=1280x720:rate=25 -f lavfi -i sine=frequency=440:duration=60
  -shortest -pix_fmt yuv420p -c:v libx264 -preset ultrafast -crf 30 -c:a aac "$sample")
[ -s "$sample" ] || "${make_sample[@]}"
echo "run-dev: a sample video to make a clip from: $sample (made again with: $(printf "%q " "${make_sample[@]}"))"
# Without a desktop browser nobody can finish the sign-in, so « Se connecter » completes it against
# the stand-in by itself (dev/bin/dev-open.mjs); with one, that browser opens the stand-in's page.
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && command -v xdg-open >/dev/null 2>&1; then
  export ZENTORIA_DEV_DESKTOP=1
  echo "run-dev: « Se connecter » opens the stand-in's sign-in page in the desktop's browser"
else
  echo "run-dev: no desktop browser here: « Se connecter » signs in against the stand-in by itself"
fi
export ZENTORIA_DEV_GATEWAY="http://127.0.0.1:$port" PATH="$root/dev/bin/headless:$PATH"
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
