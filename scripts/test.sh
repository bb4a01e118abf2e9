#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), the ThreadSanitizer build
# and a short fuzz run.
# JOBS=N sets the build and test jobs (default: the cores, at most 8).
# PACKAGE_TEST=1 also builds the Debian package and tests it in fresh Debian
# chroots (tests/package/run.sh: slow, and needs root).
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/jobs.sh
. scripts/jobs.sh
set_jobs test.sh
scripts/install-deps.sh

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF -DWERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

# Threads that share what they should not (the interpreter instances, doorhost's
# threads): 82 s to build and 86 s to test with four jobs on 15 cores.
echo "== thread sanitizer build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF \
  -DWERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600

if [ -x fuzz/run-fuzz.sh ]; then
  echo "== fuzz run (one line a target; full logs in build-fuzz/fuzz-*.log)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZERS=ON -DBUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
  # Only the fuzz targets (fuzz/<name>/ builds fuzz_<name>).
  targets=()
  for dir in fuzz/*/; do
    [ -f "$dir/CMakeLists.txt" ] || continue
    name=${dir#fuzz/}
    targets+=("fuzz_${name%/}")
  done
  cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" >build-fuzz/build.log 2>&1 ||
    { tail -n 40 build-fuzz/build.log; exit 1; }
  fuzz/run-fuzz.sh build-fuzz 60
fi
if [ "${PACKAGE_TEST:-}" = 1 ]; then
  echo "== Debian package (PACKAGE_TEST=1)"
  JOBS=$jobs tests/package/run.sh
fi
echo "== all tests passed"
