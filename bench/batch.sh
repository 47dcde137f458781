#!/usr/bin/env bash
# A batch as people run one: COUNT containers, one brelk per container with
# `xargs -P JOBS`, every core busy; beside the floor program run the same
# way. Each round starts from empty folders (the pictures are removed,
# untimed); rounds alternate between the two programs; prints the median
# wall time of each and their ratio.
#   bench/batch.sh BRELK FLOOR MAKE_CONTAINER WORK_DIR [COUNT] [JOBS] [ROUNDS]
set -euo pipefail
brelk=$(realpath "$1")
floor=$(realpath "$2")
make_container=$(realpath "$3")
work=$4
count=${5:-64}
jobs=${6:-8}
rounds=${7:-7}

rm -rf "$work"
mkdir -p "$work/one"
cd "$work"
# The large case of the whole runs: 100 frames of 512 x 512 (every tenth
# 768 x 768), 30.7 MiB of pictures.
"$make_container" bench one/c.cvt 4
(cd one && "$brelk" c >/dev/null && ls ./*.bmp | while read -r picture; do
  echo "${picture#./} $(stat -c %s "$picture")"
done >manifest && rm -f ./*.bmp)
for i in $(seq 2 "$count"); do cp -r one "c$i"; done
mv one c1

# Milliseconds of one round of `program` over every folder.
round() {
  rm -f c*/*.bmp
  local start end
  start=$(date +%s%N)
  if [ "$1" = floor ]; then
    ls -d c* | xargs -P "$jobs" -I{} sh -c "cd {} && exec '$floor' c.cvt manifest"
  else
    ls -d c* | xargs -P "$jobs" -I{} sh -c "cd {} && exec '$brelk' c >/dev/null"
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

brelk_times=()
floor_times=()
for _ in $(seq "$rounds"); do
  brelk_times+=("$(round brelk)")
  floor_times+=("$(round floor)")
done
b=$(printf '%s\n' "${brelk_times[@]}" | median)
f=$(printf '%s\n' "${floor_times[@]}" | median)
echo "$count containers of 100 frames (512 x 512), xargs -P $jobs, $rounds rounds:"
echo "brelk $b ms, floor $f ms, ratio $(awk -v b="$b" -v f="$f" 'BEGIN { printf "%.3f", b / f }')"
rm -rf "$work"
