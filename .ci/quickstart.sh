#!/usr/bin/env bash
# The README's quick start as a new user meets it: a minimal Debian 12 made
# with debootstrap --variant=minbase from the apt source this machine uses,
# the README's install line as it stands, then, as an ordinary user in a
# fresh clone, the README's demo command (which must write pictures) and its
# test command. The three lines are read from the README's first sh block,
# not copied here. The system lives in a temporary folder removed at the end.
# Needs root and debootstrap; the apt cache of this machine is shared with the
# new system so that packages are fetched once.
#   bash .ci/quickstart.sh
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "quick start failed: $*"; exit 1; }

# The first ```sh block of the README: the install line, the demo command and
# the test command, in that order.
mapfile -t lines < <(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  "$source/README.md")
[ "${#lines[@]}" -eq 3 ] || fail "the README's first sh block has ${#lines[@]} lines, not 3"
install_line=${lines[0]} demo_line=${lines[1]} test_line=${lines[2]}
[[ $install_line == "sudo apt-get install "* ]] || fail "no install line: $install_line"
[[ $demo_line == *"--preset demo"* ]] || fail "no demo command: $demo_line"
[[ $test_line == *"--preset test"* ]] || fail "no test command: $test_line"
echo "install: $install_line"
echo "demo:    $demo_line"
echo "test:    $test_line"

# The Debian archive this machine installs from: the first source of
# bookworm in sources.list or sources.list.d (deb822 or one-line form).
mirror=$(
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    # "deb [options] URI SUITE COMPONENT...", the options in one or more words.
    [ -f "$file" ] && awk '$1 == "deb" { i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == "bookworm") print $i }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && awk 'BEGIN { RS = ""; FS = "\n" } {
      uri = ""; suite = 0; deb = 0; off = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
        if ($i ~ /^Suites:.*[ ]bookworm( |$)/) suite = 1
        if ($i ~ /^Types:.*[ ]deb( |$)/) deb = 1
        if ($i ~ /^Enabled: *no/) off = 1
      }
      if (uri != "" && suite && deb && !off) print uri }' "$file"
  done | head -n 1)
[ -n "$mirror" ] || fail "no bookworm source in /etc/apt/sources.list or sources.list.d"
echo "archive: $mirror"

root=$(mktemp -d /var/tmp/brelk-bare-debian.XXXXXX)
chmod 755 "$root"  # the new system's /, which apt's and the new user's processes walk
cache=/var/cache/apt/archives
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" || true; done
  # Never across a mount that is still there (the shared apt cache).
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

started=$SECONDS
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -n 30 "$root.log"; rm -f "$root.log"; fail "debootstrap"; }
rm -f "$root.log"
echo "minimal Debian 12 in $((SECONDS - started)) s"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind "$cache" "$root/var/cache/apt/archives" && mounted+=("$root/var/cache/apt/archives")

# The new user answers yes to apt-get's question; root needs no sudo.
in_root() { chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90yes"
in_root apt-get -q update >/dev/null
started=$SECONDS
in_root DEBIAN_FRONTEND=noninteractive bash -c "${install_line#sudo }" >"$root/install.log" 2>&1 ||
  { tail -n 30 "$root/install.log"; fail "the install line"; }
echo "the install line in $((SECONDS - started)) s"

# A fresh clone of this checkout's commit, owned by a new ordinary user.
in_root useradd --create-home newcomer
git clone --quiet --no-hardlinks "$source" "$root/home/newcomer/brelk"
git -C "$root/home/newcomer/brelk" checkout --quiet "$(git -C "$source" rev-parse HEAD)"
in_root chown -R newcomer:newcomer /home/newcomer/brelk
as_newcomer() {
  chroot --userspec=newcomer:newcomer "$root" env -i HOME=/home/newcomer \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bash -c "cd ~/brelk && $1"
}

started=$SECONDS
as_newcomer "$demo_line" >"$root/demo.log" 2>&1 || { tail -n 30 "$root/demo.log"; fail "the demo command"; }
pictures=$(find "$root/home/newcomer/brelk/build" -name '*.bmp' | wc -l)
[ "$pictures" -gt 0 ] || { tail -n 30 "$root/demo.log"; fail "the demo command wrote no picture"; }
echo "the demo command in $((SECONDS - started)) s: $pictures pictures"

started=$SECONDS
as_newcomer "$test_line" >"$root/test.log" 2>&1 || { tail -n 80 "$root/test.log"; fail "the test command"; }
grep -E 'tests passed|Skipped|\*\*\*Skipped' "$root/test.log" || true
echo "the test command in $((SECONDS - started)) s"
