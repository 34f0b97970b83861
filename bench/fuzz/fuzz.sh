#!/usr/bin/env bash
# Builds every fuzz target bench/fuzz/*_fuzz.cpp against the host library with
# clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (build-fuzz/),
# and runs each for a bounded time, starting from its corpus
# bench/fuzz/korpus/<target>/ when there is one. Any finding fails the run; the
# input that shows it is kept in build-fuzz/funde/.
#   bench/fuzz/fuzz.sh [seconds per target, default 30] [extra libFuzzer flags…]
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v clang++ >/dev/null || { echo "clang++ fehlt: apt-get install clang" >&2; exit 1; }
dauer="${1:-30}"; shift || true
aus=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$aus" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVO_FUZZ=ON \
  -DLORVO_WERROR=OFF >/dev/null
cmake --build "$aus" --target fuzz -j"${LORVO_JOBS:-$(nproc)}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p "$aus/funde"
fehlgeschlagen=()
for quelle in bench/fuzz/*_fuzz.cpp; do
  name="$(basename "$quelle" .cpp)"
  # New inputs go to the build folder; the seeds in the repository stay as they are.
  arbeit="$aus/korpus/$name"
  mkdir -p "$arbeit"
  korpus=("$arbeit")
  [[ -d "bench/fuzz/korpus/$name" ]] && korpus+=("bench/fuzz/korpus/$name")
  echo "== $name: $dauer s" >&2
  if ! "$aus/fuzz/$name" -max_total_time="$dauer" -max_len=8192 -print_final_stats=1 \
       -artifact_prefix="$aus/funde/$name-" "$@" "${korpus[@]}"; then
    fehlgeschlagen+=("$name")
  fi
done
if ((${#fehlgeschlagen[@]})); then
  echo "Fuzzing fand Fehler in: ${fehlgeschlagen[*]} (Eingaben in $aus/funde/)" >&2
  exit 1
fi
