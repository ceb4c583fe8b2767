#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the test peers need.
# Idempotent: the package index is refreshed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-19 libclang-rt-19-dev lld
  # libraries
  libboost1.81-dev libboost-stacktrace1.81-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libre2-dev libyaml-dev libcurl4-openssl-dev libssl-dev libzip-dev zlib1g-dev
  prometheus-cpp-dev golang-github-prometheus-client-model-dev
  libcli11-dev libfmt-dev libexpected-dev nlohmann-json3-dev
  uuid-dev libcap-dev libgoogle-perftools-dev libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test peers
  snmpd snmp snmpsim libsnmp-dev
  golang-go golang-starlark-dev
  prometheus victoria-metrics
  python3 python3-grpcio python3-protobuf python3-yaml google-perftools
  node-semver zip unzip openssl iproute2 procps
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
