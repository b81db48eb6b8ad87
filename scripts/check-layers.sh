#!/usr/bin/env bash
# Dependencies point downward: base <- net <- shell <- core <- subsystems <- app.
set -uo pipefail
cd "$(dirname "$0")/.."
bad=0
report() { echo "layering: $1"; bad=1; }
while IFS= read -r hit; do report "$hit includes app/"; done < <(
  grep -rnE '#include "app/' src --include='*.h' --include='*.cpp' | grep -vE '^src/app/|^src/main\.cpp:')
while IFS= read -r hit; do report "$hit includes core/ or a subsystem"; done < <(
  grep -rnE '#include "(core|account|clips|live|update|publish|workspace|scenes|editor)/' src/base src/net src/shell)
while IFS= read -r hit; do report "$hit reaches above its layer"; done < <(
  grep -rnE '#include "(net|shell)/' src/base; grep -rnE '#include "shell/' src/net)
[ "$bad" -eq 0 ] && echo "layering: ok"
exit "$bad"
