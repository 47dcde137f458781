#!/usr/bin/env bash
# Builds the benchmarks and runs them: page decoding, compositing and whole
# conversions in memory (the internal call and the C interface) with Google
# Benchmark, then whole runs of brelk beside the floor program, over the
# pictures of the run before and into an empty folder, and a batch of them.
#   bench/run.sh [RUNS]     (RUNS: whole runs of each program per container and mode, default 21)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
echo "== decode_page, compositing, page loads, whole conversions in memory =="
build/bench/bench/bench_pages --benchmark_min_time=0.5
echo
echo "== whole runs: brelk beside the floor (median of $runs runs each, alternating) =="
build/bench/bench/bench_whole_run build/bench/brelk build/bench/bench/bench_floor \
  build/bench/tests/support/make_container build/bench/whole_run "$runs"
echo
echo "== a batch: one brelk per container with xargs -P 8, beside the floor =="
bench/batch.sh build/bench/brelk build/bench/bench/bench_floor \
  build/bench/tests/support/make_container build/bench/batch
echo
echo "== containers per second: the Python module on Dask and in threads, beside xargs -P brelk =="
PYTHONPATH=build/bench/python /usr/bin/python3 bench/dask_bench.py build/bench/brelk \
  build/bench/tests/support/make_container build/bench/dask_bench
echo
echo "== peak memory: brelk.convert against brelk.frames over one large container =="
PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_stream_memory.py \
  build/bench/tests/support/make_container build/bench/python_stream
