#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev nlohmann-json3-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  ffmpeg xvfb xauth xdotool dbus dbus-x11 webkit2gtk-driver python3 python3-selenium imagemagick openssl procps libayatana-appindicator3-1 minisign fonts-liberation fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk
)
root=$(cd "$(dirname "$0")/.." && pwd)
# The Node.js the interface tools, the tests and the stand-in pipeline need: package.json's engines
# (">=MAJOR.MINOR[.PATCH]"). A machine's own Node is kept, so it is checked before anything is installed.
check_node() {
  local wanted have
  wanted=$(sed -n '/"engines"/,/}/s/.*"node": *"\([^"]*\)".*/\1/p' "$root/package.json")
  have=$(node -p 'process.versions.node' 2>/dev/null) || have=
  if ! [[ $wanted =~ ^\>=([0-9]+)(\.([0-9]+))?(\.([0-9]+))?$ ]]; then
    echo "install-deps: package.json engines.node \"$wanted\" is not of the form >=MAJOR.MINOR.PATCH" >&2
    exit 1
  fi
  local need=("${BASH_REMATCH[1]}" "${BASH_REMATCH[3]:-0}" "${BASH_REMATCH[5]:-0}") got
  IFS=. read -r -a got <<<"$have"
  local i
  for i in 0 1 2; do
    [[ ${got[i]:-} =~ ^[0-9]+$ ]] || break
    (( got[i] > need[i] )) && return 0
    (( got[i] < need[i] )) && break
    (( i == 2 )) && return 0
  done
  echo "install-deps: Node.js ${have:-(none)} at $(command -v node || echo '?') is too old: this project needs Node.js $wanted (package.json engines)." >&2
  echo "install-deps: install a newer Node.js first (Debian 12's own nodejs package is 18.20), or put one first on PATH." >&2
  exit 1
}
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine's Node.js is kept when present; Debian's otherwise.
if command -v node >/dev/null 2>&1; then check_node; else missing+=(nodejs); fi
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
check_node
# The interface's build and test tools, pinned by the lock file; reinstalled when it changes.
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.zentoria-lock"; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$root/package-lock.json" "$root/node_modules/.zentoria-lock"
fi
