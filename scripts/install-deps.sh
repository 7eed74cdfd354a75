#!/usr/bin/env bash
# Installs the Debian packages a task needs, if any are missing.
#   scripts/install-deps.sh [build|test|demo|bench|counts|fuzz|ci|docs]...
# Uses apt-get as root, sudo otherwise; without either it prints the exact
# command and fails.
set -euo pipefail

build=(cmake ninja-build g++ gcc make pkg-config binutils libbz2-dev bzip2 libelf-dev)
test=(libgtest-dev libgmock-dev dpkg-dev file clang-14)
fuzz=(clang-14 libclang-rt-14-dev llvm-14)
coverage=(gcovr)
bench=(libbenchmark-dev libboost-dev libbsd-dev libglib2.0-dev libabsl-dev gnuplot-nox python3)
docs=(graphviz)
counts=(valgrind python3)

wanted=("${build[@]}")
for task in "${@:-test}"; do
  case "$task" in
    build) ;;
    test) wanted+=("${test[@]}") ;;
    demo) wanted+=("${test[@]}" "${bench[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    counts) wanted+=("${counts[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    ci) wanted+=("${test[@]}" "${fuzz[@]}" "${coverage[@]}") ;;
    docs) wanted+=("${docs[@]}") ;;
    *) echo "install-deps: unknown task '$task'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages; run as root:" >&2
  echo "  apt-get update && ${install[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" "${install[@]}"
