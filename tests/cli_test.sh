#!/usr/bin/env bash
# The xelo tool's main paths and its answers to bad input. Usage: cli_test.sh XELO
set -u
xelo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0 failed=0

# expect STATUS TEXT COMMAND...: the command exits with STATUS and prints TEXT (on either stream).
expect() {
  local status=$1 text=$2; shift 2
  local out; out=$("$@" 2>&1); local got=$?
  if [[ $got -eq $status && "$out" == *"$text"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  wanted exit %s and "%s"; got exit %s:\n%s\n' "$*" "$status" "$text" "$got" "$out"
  fi
}
same() {  # same FILE FILE
  if cmp -s "$1" "$2"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1 and $2 differ"; fi
}
absent() {
  if [[ ! -e $1 ]] && ! ls "$1".partial-* >/dev/null 2>&1; then passed=$((passed + 1))
  else failed=$((failed + 1)); echo "FAILED: $1 or a partial file of it was left behind"; fi
}

# Help everywhere.
expect 0 "usage: xelo [--module-dir DIR] COMMAND" "$xelo" --help
for c in compress decompress inspect bench; do expect 0 "usage: xelo $c" "$xelo" $c --help; done
expect 2 "unknown command" "$xelo" squash
expect 2 "compress takes IN and OUT" "$xelo" compress only-one

# Text, raw and WAV round trips.
printf '%s\n' 0 5 -3 2147483647 -2147483648 1000 1001 > values.txt
expect 0 "7 values -> values.blk" "$xelo" compress values.txt values.blk
expect 0 "canonical:   yes" "$xelo" inspect values.blk
expect 0 "7 values -> back.txt" "$xelo" decompress values.blk back.txt
same values.txt back.txt
expect 0 "" "$xelo" decompress values.blk values.raw
expect 0 "" "$xelo" compress values.raw again.blk
same values.blk again.blk
printf '%s\n' 4000000000 1 > big.txt
expect 0 "" "$xelo" compress --unsigned big.txt big.blk
expect 0 "(unsigned)" "$xelo" inspect big.blk
expect 0 "" "$xelo" decompress big.blk big-back.txt
same big.txt big-back.txt

# Stereo 16-bit WAV: written from interleaved values, read back whole and by channel.
printf '%s\n' 1 -1 2 -2 3 -3 > stereo.txt
expect 0 "" "$xelo" compress stereo.txt stereo.blk
expect 0 "" "$xelo" decompress --bits 16 --channels 2 --rate 8000 stereo.blk stereo.wav
expect 0 "6 values" "$xelo" compress stereo.wav stereo-again.blk
same stereo.blk stereo-again.blk
expect 0 "3 values" "$xelo" compress --channel 2 stereo.wav right.blk
expect 0 "" "$xelo" decompress right.blk right.txt
printf '%s\n' -1 -2 -3 > right-expected.txt
same right.txt right-expected.txt
expect 1 "does not fit a 16-bit sample" "$xelo" decompress --bits 16 values.blk wide.wav
absent wide.wav

# Bad input: one line naming the file and the fault, and no output left.
expect 1 "missing.txt: cannot open" "$xelo" compress missing.txt out.blk
printf '1\n2\nthree\n' > words.txt
expect 1 "words.txt:3: not an integer: \"three\"" "$xelo" compress words.txt out.blk
printf '1\n3000000000\n' > range.txt
expect 1 "range.txt:2: 3000000000 is out of signed 32-bit range" "$xelo" compress range.txt out.blk
printf '99999999999999999999\n' > huge.txt
expect 1 "huge.txt:1: value out of 32-bit range" "$xelo" compress huge.txt out.blk
printf 'RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00data\x08\x00\x00\x00abcdefgh' > eight.wav
expect 1 "eight.wav: 8-bit samples" "$xelo" compress eight.wav out.blk
expect 1 "stereo.wav: has 2 channel(s); channel 3 does not exist" "$xelo" compress --channel 3 stereo.wav out.blk
printf 'not a wav' > fake.wav
expect 1 "fake.wav: not a RIFF/WAVE file" "$xelo" compress fake.wav out.blk
printf '\x01\x02\x03' > odd.raw
expect 1 "odd.raw: 3 bytes is not a whole number of 32-bit values" "$xelo" compress odd.raw out.blk
absent out.blk
printf '\xa3\xbc\x00' > short.blk
expect 1 "short.blk: 3 bytes is shorter than the 8-byte block header" "$xelo" decompress short.blk out.txt
expect 1 "short.blk: 3 bytes is shorter than the 8-byte block header" "$xelo" inspect short.blk
expect 1 "back.txt: exists; use --force to replace it" "$xelo" decompress values.blk back.txt
expect 0 "" "$xelo" decompress --force values.blk back.txt
expect 2 "--bits takes a whole number from 16 to 32" "$xelo" decompress --bits 8 values.blk x.wav
expect 2 "--from takes raw-i32, raw-u32, text or wav" "$xelo" compress --from csv values.txt x.blk
expect 1 "cannot load" "$xelo" --module-dir "$work" bench --values 10

# Damaged blocks: reported, refused for decompress, never a crash.
head -c 14 values.blk > cut.blk
expect 3 "terminator:  none" "$xelo" inspect cut.blk
expect 1 "cut.blk: damaged block: its header claims 7 values but" "$xelo" decompress cut.blk cut.txt
absent cut.txt
cp values.blk flipped.blk
printf '\x80' | dd of=flipped.blk bs=1 seek=8 conv=notrunc 2>/dev/null
expect 3 "canonical:   no" "$xelo" inspect flipped.blk

expect 0 "round trip verified" "$xelo" bench --signal walk --values 5000 --rounds 2
expect 0 "compress:" "$xelo" bench --rounds 2 values.txt

echo "cli: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
