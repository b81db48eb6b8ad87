#!/usr/bin/env bash
# Installs, builds and runs every test: unit and integration (ctest), interface logic and
# stand-ins (node --test), and the real window under Xvfb (e2e).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
# The window tests run in parallel workers, each on its own ports (the window build's own plus the
# worker's number); other loopback runs on this machine can move them with these.
e2e_jobs=${ZENTORIA_E2E_JOBS:-4}
gateway_port=${ZENTORIA_TEST_GATEWAY_PORT:-18931}
update_port=${ZENTORIA_TEST_UPDATE_PORT:-28931}
logs=$(mktemp -d)
e2e_pid= ctest_pid= node_pid=
finish() {
  [ -z "$e2e_pid" ] || kill -- -"$e2e_pid" 2>/dev/null
  [ -z "$ctest_pid$node_pid" ] || kill $ctest_pid $node_pid 2>/dev/null
  rm -rf "$logs"
}
trap finish EXIT

# The window build first: its tests take longest, so they run while the two other builds go on
# (those at a lower priority, so the windows keep the cores they need).
e2e_build="$root/build-e2e"
# The window tests reach the stand-in service on a loopback port.
e2e_gateway="http://127.0.0.1:$gateway_port"
# Its updater trusts a key made here and asks the stand-in's TLS listener for its manifest.
update_key="$e2e_build/update-key"
if [ ! -f "$update_key/key.key" ]; then
  mkdir -p "$update_key" && minisign -G -W -p "$update_key/key.pub" -s "$update_key/key.key" >/dev/null || exit 1
fi
cmake -S . -B "$e2e_build" -G Ninja -DZENTORIA_AUTOMATION=ON -DZENTORIA_TESTS=OFF -DZENTORIA_BENCH=OFF \
  -DZENTORIA_GATEWAY_URL="$e2e_gateway" -DZENTORIA_UPDATE_URL="https://127.0.0.1:$update_port/desktop/latest.json" \
  -DZENTORIA_UPDATE_PUBKEY="$(base64 -w0 "$update_key/key.pub")" >/dev/null || exit 1
ninja -C "$e2e_build" zentoria-desktop e2e_drag_source e2e_close_window || exit 1
# Its own process group, so a failed build below ends it with all it started.
setsid /usr/bin/python3 tests/e2e/run.py --binary "$e2e_build/zentoria-desktop" --artifacts "$root/out/e2e" \
  --gateway "$e2e_gateway" --jobs "$e2e_jobs" >"$logs/e2e" 2>&1 &
e2e_pid=$!
echo "test-all: ${SECONDS}s: window tests started in $e2e_jobs workers; their log follows at the end"

# The builds beside the window tests run below their priority while they last, at the normal one
# after (raising it back needs root, as CI runs; elsewhere they stay lower).
build_beside_windows() {
  nice -n 10 ninja -C "$1" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if ! kill -0 "$e2e_pid" 2>/dev/null; then
      renice -n 0 -p "$pid" >/dev/null 2>&1
      break
    fi
    sleep 1
  done
  wait "$pid"
}

build="$root/build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
build_beside_windows "$build" || exit 1
status=0
bash scripts/check-layers.sh || status=1
node scripts/check-interface-layers.mjs || status=1
# The unit tests and the interface tests beside the sanitizer build.
ctest --test-dir "$build" --output-on-failure -j "$jobs" >"$logs/ctest" 2>&1 &
ctest_pid=$!
node --test tests/ui/ tests/dev/ >"$logs/node" 2>&1 &
node_pid=$!
echo "test-all: ${SECONDS}s: unit and interface tests started"
# The unit and integration tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (no benchmarks, no window-test helpers). The test listing at build time runs sanitized too.
san_build="$root/build-san"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B "$san_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTORIA_SANITIZE=ON -DZENTORIA_BENCH=OFF \
  >/dev/null || exit 1
build_beside_windows "$san_build" || exit 1
echo "test-all: ${SECONDS}s: sanitized tests started"
ctest --test-dir "$san_build" --output-on-failure -j "$jobs" >"$logs/sanitized" 2>&1
[ "$?" -eq 0 ] || status=1
wait "$ctest_pid" || status=1
wait "$node_pid" || status=1
ctest_pid= node_pid=
echo "test-all: ${SECONDS}s: waiting for the window tests"
wait "$e2e_pid" || status=1
e2e_pid=
echo "test-all: ${SECONDS}s: all done"
for log in ctest sanitized node e2e; do
  cat "$logs/$log"
done

# One closing line over the three runners.
ctest_total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$logs/ctest" | tail -n 1)
ctest_failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$logs/ctest" | tail -n 1)
san_total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$logs/sanitized" | tail -n 1)
san_failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$logs/sanitized" | tail -n 1)
node_pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$logs/node" | tail -n 1)
node_fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$logs/node" | tail -n 1)
e2e_pass=$(sed -n 's/^e2e: \([0-9]*\) passed.*/\1/p' "$logs/e2e" | tail -n 1)
e2e_fail=$(sed -n 's/^e2e: [0-9]* passed, \([0-9]*\) failed.*/\1/p' "$logs/e2e" | tail -n 1)
passed=$(( ${ctest_total:-0} - ${ctest_failed:-0} + ${san_total:-0} - ${san_failed:-0} + ${node_pass:-0} + ${e2e_pass:-0} ))
failed=$(( ${ctest_failed:-0} + ${san_failed:-0} + ${node_fail:-0} + ${e2e_fail:-0} ))
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "total: $passed passed, $failed failed"
[ "$status" -eq 0 ]
