#!/usr/bin/env bash
# Builds the cache-reader fuzz targets with clang and libFuzzer, the whole build instrumented, and runs each for a
# bounded time (default 60 s each): the two entry readers and the incremental listing of a cache folder.
# usage: scripts/fuzz-cache.sh [SECONDS_PER_TARGET]
# Findings (crashes, hangs over 5 s, memory over 2 GiB) are left in build-fuzz/findings/ and fail the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz

command -v clang++ >/dev/null || { echo "fuzz-cache: clang++ is needed (apt-get install clang)" >&2; exit 2; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DVARDUNE_BUILD_FUZZ=ON -DVARDUNE_FUZZ_WITH_LIBFUZZER=ON \
      -DSANITIZE=fuzzer-no-link,address,undefined -DVARDUNE_BUILD_TESTS=OFF -DVARDUNE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target fuzz_chromium_cache fuzz_firefox_cache fuzz_cache_pass fuzz_cache_seeds

corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$corpus/chromium" "$corpus/firefox" "$corpus/pass" "$findings"
"$build/fuzz/fuzz_cache_seeds" "$corpus/chromium" "$corpus/firefox"
cp "$corpus"/chromium/* "$corpus/pass/"

status=0
for target in chromium_cache firefox_cache cache_pass; do
    corpus_of=${target%_cache}
    [ "$target" = cache_pass ] && corpus_of=pass
    echo "== fuzz_${target} for ${seconds} s"
    if ! "$build/fuzz/fuzz_${target}" "$corpus/$corpus_of" -max_total_time="$seconds" -timeout=5 \
            -rss_limit_mb=2048 -max_len=1048576 -artifact_prefix="$findings/${target}-" -print_final_stats=1; then
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "fuzz-cache: no findings" || echo "fuzz-cache: findings in $findings" >&2
exit "$status"
