#!/usr/bin/env bash
# The browser build's benchmark (bench/web/browser_bench.mjs), with everything it compares
# built first: the web preset, the default preset's game (it seeds the player data) and the
# release preset's game and twirlaxy_bench (the desktop's figures). Arguments pick the
# figures: size, start, spin, games (all by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/web --build-only >/dev/null
cmake --preset default >/dev/null && cmake --build --preset default --parallel --target twirlaxy >/dev/null
cmake --preset release >/dev/null && cmake --build --preset release --parallel --target twirlaxy twirlaxy_bench >/dev/null
cd tests/web && exec node ../../bench/web/browser_bench.mjs "$@"
