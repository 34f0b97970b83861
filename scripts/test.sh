#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ (CTest) on the plain build and again
# under AddressSanitizer + UndefinedBehaviorSanitizer (build-san/), every fuzz
# target for a short time under the same sanitizers, the page's scripts, and the
# end-to-end tests of the real binary under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bauen.sh
export GSETTINGS_BACKEND=memory
jobs="$(nproc)"

# The tests' bounds stretch by one factor (LORVO_TEST_ZEIT, a whole number): given,
# or from the machine's load against its cores, looked at again before each stage
# since other work on the machine comes and goes.
zeitfaktor() {
  if [[ -n "${LORVO_TEST_ZEIT_VORGABE:-}" ]]; then
    echo "$LORVO_TEST_ZEIT_VORGABE"
  else
    awk -v kerne="$(nproc)" '{ print 1 + int($1 / kerne) }' /proc/loadavg
  fi
}
LORVO_TEST_ZEIT_VORGABE="${LORVO_TEST_ZEIT:-}"
faktor() {
  export LORVO_TEST_ZEIT
  LORVO_TEST_ZEIT="$(zeitfaktor)"
  echo "test.sh: $1 mit Zeitfaktor $LORVO_TEST_ZEIT (Last $(cut -d' ' -f1 /proc/loadavg), $(nproc) Kerne)"
}

faktor "C++-Tests"
cmake -S . -B build -DLORVO_TEST_ZEIT="$LORVO_TEST_ZEIT" >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j"$jobs"

# The same C++ tests under the sanitizers; the first finding ends the test.
faktor "C++-Tests unter den Sanitizern"
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLORVO_SANITIZE=address,undefined \
  -DLORVO_TEST_ZEIT="$LORVO_TEST_ZEIT" >/dev/null
cmake --build build-san --target lorvo_tests
# Stress tests run a tenth of their rounds there (LORVO_TEST_UMFANG).
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" LORVO_TEST_UMFANG=10 \
  ctest --test-dir build-san --output-on-failure -j"$jobs"

bash bench/fuzz/fuzz.sh "${LORVO_FUZZ_SEKUNDEN:-30}"

node --test tests/js/
faktor "Ende-zu-Ende-Tests"
node --test --test-concurrency=1 tests/e2e/

# The host and the web-process extension under AddressSanitizer, end to end:
# the page's writes and reads through the byte channel, where the extension
# copies between the page's arrays and shared memory. The engine is not built
# with the sanitizer, so its processes load the runtime first; its own JS
# contexts trip UBSan's type check inside shared library code, so this build
# is ASan alone.
faktor "Ende-zu-Ende-Tests unter AddressSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLORVO_SANITIZE=address \
  -DLORVO_TEST_ZEIT="$LORVO_TEST_ZEIT" >/dev/null
cmake --build build-asan --target lorvo-desktop
asan_berichte="$(mktemp -d)"
LORVO_E2E_BAU=build-asan LORVO_E2E_VORLADEN="$(gcc -print-file-name=libasan.so)" \
ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$asan_berichte/asan" \
  node --test --test-concurrency=1 tests/e2e/kanal_schreiben.test.mjs tests/e2e/transport.test.mjs
if compgen -G "$asan_berichte/asan.*" >/dev/null; then
  cat "$asan_berichte"/asan.*
  echo "test.sh: AddressSanitizer meldete Fehler" >&2
  exit 1
fi
rm -rf "$asan_berichte"
