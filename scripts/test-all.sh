#!/usr/bin/env bash
# Installs, builds and runs every test: unit and integration (ctest), interface logic and
# stand-ins (node --test), and the real window under Xvfb (e2e).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
build="$root/build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
ninja -C "$build" || exit 1
e2e_build="$root/build-e2e"
cmake -S . -B "$e2e_build" -G Ninja -DZENTORIA_AUTOMATION=ON -DZENTORIA_TESTS=OFF -DZENTORIA_BENCH=OFF >/dev/null || exit 1
ninja -C "$e2e_build" zentoria-desktop e2e_drag_source || exit 1

failed=0
passed=0
count() {  # name, status
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

ctest --test-dir "$build" --output-on-failure -j "$jobs"
count ctest $?

node --test tests/ui/ tests/dev/
count node $?

/usr/bin/python3 tests/e2e/run.py --binary "$e2e_build/zentoria-desktop" --artifacts "$root/out/e2e"
count e2e $?

echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
