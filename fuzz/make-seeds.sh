#!/usr/bin/env bash
# Writes the small committed seeds of the fuzz targets into fuzz/corpus/.
# The ELF seeds of fuzz_trace_decoder are made at build time from the library
# itself (fuzz/CMakeLists.txt). Run from anywhere; needs bash and bzip2.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fuzz_trace_decoder
mkdir -p "$out"

# Identifier of the library's one message, " stackoverflow in gbt stack".
id='\xda\xb2\xb0\xc6\xc2\x5e\xf7\x14\x3a\x13\x27\x23\x4f\x89\x41\xdc'
text=' stackoverflow in gbt stack'

# Text table: "VBTX", u32 format 1, u32 count 1, identifier, u16 length, text.
printf "VBTX\x01\x00\x00\x00\x01\x00\x00\x00${id}\x1b\x00%s" "$text" > "$out/text-table"
# The same table as the bzip2 stream the library carries.
bzip2 -9 -c "$out/text-table" > "$out/text-table.bz2"
# .vorbel.trace after the entry-point byte 3: u32 format 1, one 24-byte record.
printf "\x03\x01\x00\x00\x00${id}\x00\x00\x00\x00\x1b\x00\x00\x00" > "$out/trace-section"
# Dump: module "vorbel" with id 1, two records of the one message.
printf "VBTD\x01\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x06\x00vorbel" > "$out/dump"
printf "\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00${id}" >> "$out/dump"
printf "\x07\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00${id}" >> "$out/dump"
# An empty dump.
printf "VBTD\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00" > "$out/dump-empty"
