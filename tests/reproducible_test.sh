#!/usr/bin/env bash
# Two builds of one commit, in clones of different names, a minute apart,
# give byte-identical Debian packages, Windows zip and page: nothing of the
# folder or the time gets into them (file times are clamped to the newest
# changelog entry, paths are mapped away). Each part is left out, saying so,
# where its tools are not installed.
#   reproducible_test.sh [COMMIT]     (default HEAD)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source" rev-parse "${1:-HEAD}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "reproducible test failed: $*"; exit 1; }

parts=(deb)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then parts+=(zip); else
  echo "skipped: the Windows zip (needs g++-mingw-w64-x86-64-posix)"; fi
if [ -f /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake ]; then parts+=(page); else
  echo "skipped: the page (needs emscripten)"; fi

# Builds every part in a new clone at $work/$1/$2 and copies what it makes to $work/$1/out.
build() {
  local tree=$work/$1/$2 out=$work/$1/out
  git clone -q "$source" "$tree"
  git -C "$tree" checkout -q "$commit"
  mkdir -p "$out"
  local part
  for part in "${parts[@]}"; do
    case $part in
      deb)
        cmake -S "$tree" -B "$tree/build/deb" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DBUILD_TESTING=OFF -DBRELK_FUZZ=OFF -DBRELK_BENCH=OFF -DBRELK_PYTHON=OFF >/dev/null
        cmake --build "$tree/build/deb" >/dev/null
        (cd "$tree/build/deb" && cpack -G DEB >/dev/null)
        cp "$tree"/build/deb/*.deb "$out/" ;;
      zip)
        cmake -S "$tree" -B "$tree/build/zip" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64.cmake" -DBUILD_TESTING=OFF \
          -DBRELK_FUZZ=OFF -DBRELK_BENCH=OFF -DBRELK_PYTHON=OFF >/dev/null
        cmake --build "$tree/build/zip" >/dev/null
        (cd "$tree/build/zip" && cpack -G ZIP >/dev/null)
        cp "$tree"/build/zip/*.zip "$out/" ;;
      page)
        (cd "$tree" && cmake --preset web >/dev/null && cmake --build --preset web >/dev/null)
        mkdir "$out/page"
        cp -r "$tree/build/web/." "$out/page/" ;;
    esac
  done
}

started=$SECONDS
build first brelk
# At least a minute between the two builds' starts.
while [ $((SECONDS - started)) -lt 60 ]; do sleep 5; done
build second brelk-elsewhere

first=$(cd "$work/first/out" && find . -type f | sort)
second=$(cd "$work/second/out" && find . -type f | sort)
[ -n "$first" ] || fail "the first build made nothing"
[ "$first" = "$second" ] || fail "the two builds made different files:
$first
--
$second"
differing=()
while IFS= read -r file; do
  cmp -s "$work/first/out/$file" "$work/second/out/$file" || differing+=("$file")
done <<<"$first"
[ ${#differing[@]} -eq 0 ] || fail "these differ between the builds: ${differing[*]}"
echo "reproducible: $(wc -l <<<"$first") files byte-identical (${parts[*]})"
