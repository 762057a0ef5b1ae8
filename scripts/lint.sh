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
# A failure's `what()` is its text cut at the first NUL (util/error.hpp):
# our errors give theirs through `message()`, are passed on with words in
# front through `with_prefix`, and a `catch (const std::exception&)` gives
# the text of whatever it caught through `message_of`, the one call of
# `what()` there is, in util/error.hpp. Not looked at: the build tool
# tools/assets, which includes none of our code and catches only the
# standard library's failures, and the tests.
echo "== what()"
if git grep -n -E '(\.|->)what\(\)' -- src tools ':!src/util/error.hpp' ':!tools/assets'; then
  echo "error: call message() (our errors), with_prefix or message_of (util/error.hpp) instead of what()"
  status=1
fi
if [ -f frontend/package.json ]; then
  echo "== prettier"
  (cd frontend && npx prettier --check . --log-level warn) || status=1
  echo "== eslint"
  (cd frontend && npx eslint --max-warnings 0 .) || status=1
fi
exit $status
