#!/usr/bin/env bash
# Runs the README's first command, the one that builds the tool and runs it
# on the example image, twice in a copy of the sources: each run must end
# with status 0 and show the example's listing and its three files.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "readme check: $*" >&2
  exit 1
}

command=$(awk '/^## Set up/ {in_setup = 1; next} in_setup && /^    / {sub(/^    /, ""); print; exit}' README.md)
[ -n "$command" ] || fail "README.md has no command under \"## Set up\""
echo "readme check: $command"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sources" "$work/tmp"
tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$work/sources"
for run in 1 2; do
  (cd "$work/sources" && TMPDIR=$work/tmp bash -c "$command") >"$work/run$run.txt" 2>&1 ||
    { cat "$work/run$run.txt" >&2; fail "run $run of the README's first command failed"; }
  for line in "diskname: demo.01" "    657 blocks free" "HELLO.P00" "READ ME.S00" "TOOLS.P00"; do
    grep -qxF "$line" "$work/run$run.txt" || { cat "$work/run$run.txt" >&2; fail "run $run did not show \"$line\""; }
  done
done
echo "readme check: the README's first command worked twice"
