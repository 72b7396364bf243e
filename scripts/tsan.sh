#!/usr/bin/env bash
# Builds the tests that call Cancel while an export runs, and those of the
# render-ahead's worker threads, under ThreadSanitizer, in build-tsan, and
# runs them; any report fails the run.
# Programs that start child processes must pass TSAN_OPTIONS on to them, or
# the children run without the suppressions and without halting.
# Usage: scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build-tsan

# The test programs that exercise cancellation from a second thread (or a
# signal) while a command or a batch export is under way, and the work done
# side by side. Add new ones here.
tests=(
  main_test          # the interrupt indication set while export loops run
  signal_test        # SIGINT/SIGTERM into a running lumaroll mid-call
  bridge_batch_test  # photos_request_cancel from another thread mid-batch
  platform_render_ahead_test  # renders ahead on worker threads, handed over
  platform_photos_library_test  # an album's originals looked at from threads
  platform_parallel_for_test    # ranges run side by side
)

bash scripts/deps.sh --test
cmake -S . -B "$dir" -DLUMAROLL_SANITIZE=thread >/dev/null
# Only the programs above are built (signal_test brings the program it runs).
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${tests[@]}" >/dev/null

regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# liborc compiles libvips' vector code at run time, under a lock of its own
# that ThreadSanitizer sees taken and never released, and runs code it
# cannot instrument; libvips then takes its plain C paths, which compute
# the same pixels (as under valgrind).
export VIPS_NOVECTOR=1
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  ctest --test-dir "$dir" --output-on-failure --no-tests=error \
        -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" -R "$regex"
