#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-spdx.sh SOURCE_DIR
#
# Every source, header, script and CMake file of the tree starts with its
# licence: "// SPDX-License-Identifier: MIT" (C++), or
# "# SPDX-License-Identifier: MIT" (scripts, CMake, Python), after a shebang
# where there is one. Lists the files that do not.
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files)
else
  files=$(find . -type f -not -path './build/*' -not -path './.git/*' | sed 's#^\./##')
fi

missing=0 checked=0
while IFS= read -r f; do
  [ -f "$f" ] || continue
  case $f in
    *.cpp|*.h|*.hpp|*.h.in) want='// SPDX-License-Identifier: MIT' ;;
    CMakeLists.txt|*/CMakeLists.txt|*.cmake|*.cmake.in|*.sh|*.py|*.pc.in) want='# SPDX-License-Identifier: MIT' ;;
    scripts/*|.ci/*)
      head -c 2 "$f" | grep -q '^#!' || continue
      want='# SPDX-License-Identifier: MIT' ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  first=$(sed -n 1p "$f")
  if [ "${first#\#!}" != "$first" ]; then first=$(sed -n 2p "$f"); fi
  if [ "$first" != "$want" ]; then
    echo "no licence line at the top: $f" >&2
    missing=$((missing + 1))
  fi
done <<<"$files"
echo "$((checked - missing)) passed, $missing failed"
[ "$missing" -eq 0 ]
