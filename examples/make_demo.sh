#!/usr/bin/env bash
# Rebuilds examples/demo.cvt with the test container builder.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build build/release --target make_container >/dev/null
build/release/tests/support/make_container demo examples/demo.cvt
echo "examples/demo.cvt rebuilt"
