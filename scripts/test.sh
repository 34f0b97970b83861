#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ (CTest), the page's scripts and the
# end-to-end tests of the real binary under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bauen.sh
export GSETTINGS_BACKEND=memory
ctest --test-dir build --output-on-failure -j"$(nproc)"
node --test tests/js/
node --test --test-concurrency=1 tests/e2e/
