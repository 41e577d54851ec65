#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
status=0
ctest --preset ci || status=$?
# ctest lists a test that could not run here only as skipped: say why.
grep -h '^SKIPPED:' build/Testing/Temporary/LastTest.log 2>/dev/null | sort -u >&2 || true
exit "$status"
