#!/usr/bin/env bash
# Writes the small committed seeds of the fuzz targets into fuzz/corpus/.
# The ELF seeds of fuzz_trace_decoder are made at build time from the library
# itself (fuzz/CMakeLists.txt). Run from anywhere; needs bash, bzip2 and a
# C++20 compiler ($CXX, c++ by default).
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fuzz_trace_decoder
mkdir -p "$out"

# Text table, .vorbel.trace (after the entry-point byte 3) and two dumps, by
# the encoders of contract/trace_codec.h (trace_seeds.cpp).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${CXX:-c++}" -std=c++20 -I.. -o "$tmp/trace_seeds" trace_seeds.cpp
"$tmp/trace_seeds" "$out"
# The same table as the bzip2 stream the library carries.
bzip2 -9 -c "$out/text-table" > "$out/text-table.bz2"

# ---- fuzz_tree_ops ------------------------------------------------------------
# Byte 0: memory mode (0..6); then operations: opcode, key byte, arguments.
# Opcodes: 0 insert(k, variant)  2 delete(k, odd?)  3 lookup  4 next/prev by key
# 5 threaded (k, index)  6 threaded of a free record  7 ends and counters
# 8 suspend  9 resume  10 rebalance(k, how, a, b)  11 cursor first  12 cursor last
# 13 cursor seek(k, odd?)  14/15 cursor next/prev(k, steps)  16 build(k, count,
# stride, flags)  17 checkpoint  18 abort to checkpoint  19 start over(k, 0)
# 20 delete first / last(k, last?)  21 cursor delete(k)  22 inclusive bounds(k,
# odd?, ctx?)  23 _ctx form(k, odd?, which: 0 insert 1 delete 2 lookup, next,
# prev 3 threaded 4 cursor first 5 cursor last 6 cursor seek).
# 240 + 3i merge(k, flags, count, stride)  241 + 3i split(k, flags)
# 242 + 3i sorted batch(k, flags, count, stride); flags bit 0: _ctx form.
out=corpus/fuzz_tree_ops
mkdir -p "$out"
hexbyte() { printf "\\\\x%02x" "$1"; }
emit() { printf "$(for b in "$@"; do hexbyte "$b"; done)"; }
for mode in 0 1 2 3 4 5 6; do
  { emit "$mode"
    for k in $(seq 0 63); do emit 0 "$k" 0; done
    emit 7 0  11 0  14 0 3  12 0  15 0 3  13 40 1  14 0 2  5 10 7  6 33  4 20 1  3 21 0
  } > "$out/ascending-$mode"
  { emit "$mode" 8 0
    for k in $(seq 0 49); do emit 0 "$k" 0; done
    emit 9 0  0 60 0  10 0 0  10 0 1 5  10 0 2 3 4  7 0  12 0  15 0 3
  } > "$out/suspended-chain-$mode"
  { emit "$mode"
    for k in $(seq 0 15); do emit 0 "$((k * 5))" 1; done
    for i in $(seq 1 80); do emit 2 15 0  0 15 0; done
    emit 8 0; for i in $(seq 1 30); do emit 2 20 0  0 20 0; done; emit 9 0  2 21 1  7 0
  } > "$out/deletions-$mode"
  { emit "$mode" 16 0 200 2 1  16 0 5 1 3  13 32 0  14 0 3  13 255 1  15 0 3  5 16 0  6 17
    emit 0 1 0  0 1 1  2 100 0  19 0 0  16 7 9 3 3  16 7 9 3 0  7 0
  } > "$out/build-$mode"
  { emit "$mode"
    for k in $(seq 0 30); do emit 0 "$((k * 7 % 31))" 0; done
    emit 17 0; for k in $(seq 0 10); do emit 2 "$k" 0; done; emit 18 0  7 0
    emit 8 0; for k in $(seq 40 50); do emit 0 "$k" 0; done; emit 17 0  9 0  0 200 0  18 0  10 0 0
  } > "$out/checkpoints-$mode"
  { emit "$mode"
    for k in $(seq 0 40); do emit 0 "$((k * 3 % 41))" 0; done
    emit 20 0 1  20 0 0  13 10 0  21 0  21 0  14 0 2  21 0  22 7 1 1  22 8 0 0
    emit 23 5 0 6  21 0  23 5 0 1  23 9 1 2  23 0 0 3  23 0 0 4  14 0 3  21 0  23 0 0 5  15 0 2  21 0
    emit 8 0; for k in $(seq 41 100); do emit 0 "$k" 0; done
    emit 9 0  13 90 0  21 0  21 0  15 0 3  21 0  23 0 1 6  21 0  14 0 4  21 0  20 0 1  7 0
  } > "$out/positions-$mode"
  { emit "$mode"
    for k in $(seq 0 60); do emit 0 "$((k * 4 % 61))" 0; done
    emit 240 1 0 40 2  240 0 1 3 3  241 30 0  241 10 6  241 50 4  242 5 0 30 3  242 200 1 2 1
    emit 242 7 4 9 2  8 0  240 100 8 20 1  242 0 2 255 1  9 0  241 0 0  240 3 5 200 1  7 0
  } > "$out/batches-$mode"
done
