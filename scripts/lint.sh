#!/usr/bin/env bash
# The format and lint checks of both halves; exits non-zero on any finding.
#   scripts/lint.sh          check
#   scripts/lint.sh --fix    rewrite the files into their formatted form
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
status=0

mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${cxx[@]}"
  (cd frontend && npx prettier --write . >/dev/null && npx eslint --fix .)
  exit $?
fi

echo "== clang-format"
clang-format --dry-run -Werror "${cxx[@]}" || status=1
if [ -f frontend/package.json ]; then
  echo "== prettier"
  (cd frontend && npx prettier --check . --log-level warn) || status=1
  echo "== eslint"
  (cd frontend && npx eslint --max-warnings 0 .) || status=1
fi
exit $status
