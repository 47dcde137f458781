#!/usr/bin/env bash
# Converting a folder of containers from a script, as the README shows: every
# good container converts although a broken one fails, and the exit status
# tells which.
#   batch_test.sh BRELK MAKE_CONTAINER WORK_DIR
set -u
brelk=$1
make_container=$2
work=$3
fail() { echo "batch test failed: $*"; exit 1; }

setup() {
  rm -rf "$work"
  mkdir -p "$work/in/sub folder"
  "$make_container" demo "$work/in/a.cvt" || fail "make_container"
  "$make_container" bench-small "$work/in/sub folder/b.cvt" || fail "make_container"
  head -c 300 /dev/zero >"$work/in/broken.cvt"  # no address table
}
converted() {
  [ -f "$work/in/a.bmp" ] && [ -f "$work/in/a4.bmp" ] && [ -f "$work/in/sub folder/b99.bmp" ] ||
    fail "$1: a good container was not converted"
  [ ! -e "$work/in/broken.bmp" ] || fail "$1: the broken container left a bitmap"
}

# find -exec with \; runs brelk once per container (brelk reads one argument).
setup
find "$work/in" -name '*.cvt' -exec "$brelk" {} \; >"$work/find.out"
converted "find -exec"
grep -qx "$work/in/broken.cvt:table not found!" "$work/find.out" || fail "find -exec: message"

# xargs -P runs several at once and exits 123 when any of them failed.
setup
find "$work/in" -name '*.cvt' -print0 | xargs -0 -n 1 -P 2 "$brelk" >"$work/xargs.out"
status=$?
[ "$status" -eq 123 ] || fail "xargs: status $status, expected 123"
converted "xargs -P"

# A loop that collects the containers that failed.
setup
failed=()
while IFS= read -r -d '' container; do
  "$brelk" "$container" >/dev/null || failed+=("$container")
done < <(find "$work/in" -name '*.cvt' -print0 | sort -z)
[ "${#failed[@]}" -eq 1 ] && [ "${failed[0]}" = "$work/in/broken.cvt" ] ||
  fail "loop: failed containers: ${failed[*]}"
converted "loop"

# GNU parallel over SSH logins, with ':' (this machine) for the remote one, as
# docs/python.md shows: its status is the number of containers that failed.
if command -v parallel >/dev/null; then
  setup
  find "$work/in" -name '*.cvt' |
    parallel --will-cite --sshlogin : --workdir "$PWD" --tag "$brelk" {} >"$work/parallel.out"
  status=$?
  [ "$status" -eq 1 ] || fail "parallel: status $status, expected 1"
  converted "parallel --sshlogin :"
  grep -q "broken.cvt:table not found!$" "$work/parallel.out" || fail "parallel: message"
elif [ -n "${CI:-}" ]; then
  fail "GNU parallel is missing (Debian's parallel)"
else
  echo "GNU parallel is missing: its form is not checked"
fi
echo "batch conversion ok"
