#!/bin/sh
# Checks that the includes of src/ go one way, as ARCHITECTURE.md draws it:
#
#   cli  ->  include/brelk.h  (the command is a client of the header alone)
#   lib  ->  files  ->  run  ->  picture  ->  container
#
# A folder may include its own headers and those of the folders to its right;
# only lib/ and cli/ include brelk.h. Any other include in quotes fails, as
# does a folder of src/ that the order does not name.
#   include_direction.sh SOURCE_DIR
set -u
src=${1:?usage: include_direction.sh SOURCE_DIR}/src
order="container picture run files lib"

rank() {
  i=0
  for folder in $order; do
    if [ "$folder" = "$1" ]; then
      echo "$i"
      return
    fi
    i=$((i + 1))
  done
  echo none
}

failures=0
for path in "$src"/*/*; do
  case $path in *.cpp | *.hpp) ;; *) continue ;; esac
  from=$(basename "$(dirname "$path")")
  from_rank=$(rank "$from")
  if [ "$from" != cli ] && [ "$from_rank" = none ]; then
    echo "src/$from/: a folder the include order does not name"
    failures=$((failures + 1))
    continue
  fi
  for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$path"); do
    to=${included%%/*}
    allowed=no
    if [ "$included" = brelk.h ]; then
      case $from in lib | cli) allowed=yes ;; esac
    elif [ "$to" = "$included" ]; then
      allowed=no  # a header without its folder
    elif [ "$from" = cli ]; then
      [ "$to" = cli ] && allowed=yes
    else
      to_rank=$(rank "$to")
      [ "$to_rank" != none ] && [ "$to_rank" -le "$from_rank" ] && allowed=yes
    fi
    if [ "$allowed" = no ]; then
      echo "src/$from/$(basename "$path"): includes \"$included\" against the include order"
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) against cli -> lib -> files -> run -> picture -> container"
  exit 1
fi
echo "every include of src/ goes one way"
