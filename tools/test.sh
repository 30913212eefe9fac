#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a plain build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs each fuzz target
# for 20 s (clang, both sanitizers), failing on a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

tools/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

tools/build.sh build-sanitize -DGATEWAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

bench/fuzz 20
