#!/bin/sh
# Builds the reference Go interpreter's runner (GOPATH mode, offline, from Debian's
# golang-starlark-dev) and ours, runs both on the language's benchmark file and on
# report.star, and prints CPU time per operation side by side.
# usage: compare.sh BUILD_DIR [N] [REPEAT]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: compare.sh BUILD_DIR [N] [REPEAT]}
n=${2:-1000}
repeat=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/gopath/src"
cp -r "$here/gopeer" "$work/gopath/src/gopeer"
(cd "$work/gopath/src/gopeer" &&
  GOPATH="$work/gopath:/usr/share/gocode" GO111MODULE=off GOFLAGS= GOPROXY=off \
    GOCACHE="$work/cache" go build -o "$work/gopeer" .)
ninja -C "$build" starlark_peer_runner >/dev/null
ours="$build/bench/starlark/starlark_peer_runner"

printf '%-28s %14s %14s %8s\n' benchmark "go ns/op" "ours ns/op" ratio
for file in /usr/share/gocode/src/go.starlark.net/starlark/testdata/benchmark.star "$here/report.star"; do
  "$work/gopeer" "$file" "$n" "$repeat" >"$work/go.txt"
  "$ours" "$file" "$n" "$repeat" >"$work/ours.txt"
  join "$work/go.txt" "$work/ours.txt" |
    awk '{ printf "%-28s %14d %14d %8.2f\n", $1, $2, $3, ($2 > 0 ? $3 / $2 : 0) }'
done
