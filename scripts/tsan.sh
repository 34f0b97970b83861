#!/usr/bin/env bash
# ThreadSanitizer run of the command tests that share state across threads:
# the switch lock, the worker pool, the folder watcher and the move/switch.
# Too slow for every run of test.sh; run it after changing any of these.
#   scripts/tsan.sh [extra gtest flags…]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLORVO_SANITIZE=thread >/dev/null
cmake --build build-tsan --target lorvo_tests -j"${LORVO_JOBS:-$(nproc)}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# Without address-space randomisation: TSan's fixed shadow layout does not fit
# every randomised layout of newer kernels. The kill test of the move forks a
# process with threads, which TSan does not support; it runs in test.sh.
exec setarch "$(uname -m)" -R build-tsan/lorvo_tests \
  --gtest_filter='Sperre*:Beobachtung*:WurzelBeobachtung*:Umzug*:UmzugPlan*:Wechsel*:-Umzug.KilledAtRandomPoints*' "$@"
