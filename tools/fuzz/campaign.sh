#!/usr/bin/env bash
# A fuzzing campaign of the picture reader: afl-fuzz on the instrumented harness and the harness's
# own mutational driver, side by side, each on one core, for DURATION; everything goes into OUT.
#   tools/fuzz/campaign.sh DURATION OUT [AFL_BUILD_DIR] [HARNESS]
# DURATION is in seconds or with m or h (90s, 30m, 2h). AFL_BUILD_DIR (build-fuzz-afl) holds the
# harness built with afl-g++ and is configured and built when missing; HARNESS is the project's
# uninstrumented one (build-fuzz/tools/fuzz/kestrova-image-fuzz). TARGET=reduced or opencv picks
# the target, BOUND and TIMEOUT_MS pass --bound and --timeout. Findings: OUT/afl/default/crashes
# and hangs, OUT/mutate; OUT/summary.txt has the executions and findings of both.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  sed -n '2,9p' "$0"
  exit 64
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
duration=$1
out=$(mkdir -p "$2" && cd "$2" && pwd)
afl_build=${3:-$root/build-fuzz-afl}
plain=${4:-$root/build-fuzz/tools/fuzz/kestrova-image-fuzz}
case $duration in
  *h) seconds=$((${duration%h} * 3600)) ;;
  *m) seconds=$((${duration%m} * 60)) ;;
  *s) seconds=${duration%s} ;;
  *) seconds=$duration ;;
esac
options=(--target "${TARGET:-ours}" --bound "${BOUND:-832M}" --timeout "${TIMEOUT_MS:-3000}")

if ! command -v afl-fuzz >/dev/null; then
  echo "afl-fuzz is missing (Debian: apt-get install afl++)"
  exit 1
fi
if [[ ! -x $plain ]]; then
  echo "build the harness first: cmake --build build-fuzz --target kestrova-image-fuzz"
  exit 1
fi
if [[ ! -f $afl_build/build.ninja ]]; then
  CXX=afl-g++ cmake -S "$root/tools/fuzz" -B "$afl_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$afl_build" -j4

# The decoder library reads its limits when it is loaded, before afl-fuzz's fork server starts.
while IFS= read -r setting; do export "${setting?}"; done < <("$plain" --limits-env)
rm -rf "$out/seeds" "$out/afl" "$out/mutate"
"$plain" --seeds "$out/seeds"

echo "afl-fuzz and the mutational driver for $seconds s into $out (${options[*]})"
# Seeds that are findings already (hostile pictures a reader without the header check believes)
# are skipped by afl-fuzz and kept as seeds by the mutational driver.
AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_SKIP_CRASHES=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
  afl-fuzz -V "$seconds" -m none -t $((${TIMEOUT_MS:-3000} + 5000)) -i "$out/seeds" -o "$out/afl" \
  -- "$afl_build/kestrova-image-fuzz" "${options[@]}" @@ >"$out/afl.log" 2>&1 &
afl=$!
"$plain" "${options[@]}" --mutate "$out/seeds" "$seconds" "$out/mutate" >"$out/mutate.log" 2>&1 &
mutate=$!
wait $afl || echo "afl-fuzz ended with status $?"
wait $mutate || true

{
  echo "afl-fuzz: $afl_build/kestrova-image-fuzz ${options[*]} @@"
  grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs|bitmap_cvg)' \
    "$out/afl/default/fuzzer_stats" || tail -5 "$out/afl.log"
  echo "mutational driver: $plain ${options[*]} --mutate"
  grep ' runs in ' "$out/mutate.log" | tail -1
  grep -E '^ +[0-9]+  ' "$out/mutate.log" || true
  echo "findings kept:"
  ls "$out/afl/default/crashes" "$out/afl/default/hangs" "$out/mutate" 2>/dev/null | grep -v README
} | tee "$out/summary.txt"
