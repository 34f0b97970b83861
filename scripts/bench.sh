#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its ratios against a baseline
# measured in the same run. A failing benchmark does not stop the others; one
# table of all ratios closes the run.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/bauen.sh || exit 1
export GSETTINGS_BACKEND=memory
ausgabe=$(mktemp -d)
trap 'rm -rf "$ausgabe"' EXIT
namen=()
status=()

laufen() {
  local name=$1
  shift
  echo "== $name"
  timeout 1800 "$@" 2>&1 | tee "$ausgabe/${#namen[@]}"
  status+=("${PIPESTATUS[0]}")
  namen+=("$name")
}

for b in build/bench_*; do
  [ -x "$b" ] || continue
  case "$b" in *bench_leere_sicht) continue ;; esac  # the bare window of the page benchmarks
  laufen "${b#build/}" "$b"
done
for b in bench/*.mjs; do
  laufen "$b" node "$b"
done

echo
echo "== all ratios"
printf '%-28s %-78s %s\n' benchmark measure ratio
fehlgeschlagen=0
for i in "${!namen[@]}"; do
  # "RATIO<tab>measure<tab>value" lines, or any other line that names a ratio.
  awk -v b="${namen[$i]}" -F'\t' '
    $1 == "RATIO" { printf "%-28s %-78s %s\n", b, $2, $3; next }
    match(tolower($0), /ratio|verhältnis/) {
      line = $0; sub(/^[ \t]+/, "", line)
      match(tolower(line), /ratio|verhältnis/)
      m = substr(line, 1, RSTART - 1); sub(/[ ;,]+$/, "", m)
      v = substr(line, RSTART + RLENGTH)
      # "ratio <what>: <value>" names the measure after the word
      if (m == "" && match(v, /:[ \t]*[0-9.]+[ \t]*$/)) { m = "ratio" substr(v, 1, RSTART - 1); v = substr(v, RSTART) }
      sub(/^[^0-9]*/, "", v); sub(/[^0-9.].*$/, "", v)
      printf "%-28s %-78s %s\n", b, substr(m, 1, 78), v
    }' "$ausgabe/$i"
  if [ "${status[$i]}" != 0 ]; then
    printf '%-28s %-78s %s\n' "${namen[$i]}" "FAILED (exit ${status[$i]})" "-"
    fehlgeschlagen=1
  fi
done
exit $fehlgeschlagen
