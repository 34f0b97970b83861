#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its ratios against a baseline
# measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bauen.sh
export GSETTINGS_BACKEND=memory
for b in build/bench_*; do
  [ -x "$b" ] || continue
  case "$b" in *bench_leere_sicht|*bench_befehl) continue ;; esac  # helpers of bench/seite.mjs
  echo "== ${b#build/}"
  "$b"
done
for b in bench/*.mjs; do
  echo "== $b"
  node "$b"
done
