#!/usr/bin/env bash
# The xelo tool: its main paths, its outputs and pipes, audio, and its answers to bad input.
# Usage: cli_test.sh XELO
set -u
xelo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0 failed=0
py=/usr/bin/python3

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }
# expect STATUS TEXT COMMAND...: the command exits with STATUS and prints TEXT (on either stream).
expect() {
  local status=$1 text=$2; shift 2
  local out; out=$("$@" 2>&1); local got=$?
  if [[ $got -eq $status && "$out" == *"$text"* ]]; then pass
  else fail "$*"; printf '  wanted exit %s and "%s"; got exit %s:\n%s\n' "$status" "$text" "$got" "$out"; fi
}
same() { if cmp -s "$1" "$2"; then pass; else fail "$1 and $2 differ"; fi; }
check() {  # check DESCRIPTION COMMAND...: the command succeeds
  local what=$1; shift
  if "$@"; then pass; else fail "$what"; fi
}
no_partial() {  # nothing named like a temporary file is left in the folder
  if ls -A "${1:-.}" | grep -q '\.partial-'; then fail "a partial file was left: $(ls -A "${1:-.}" | grep '\.partial-')"
  else pass; fi
}

# --- Help and usage ---
expect 0 "usage: xelo [--module-dir DIR] COMMAND" "$xelo" --help
for c in compress decompress inspect bench; do expect 0 "usage: xelo $c" "$xelo" $c --help; done
printf '%s\n' 0 5 -3 2147483647 -2147483648 1000 1001 > values.txt
while IFS='|' read -r status text args; do
  # shellcheck disable=SC2086
  expect "$status" "$text" "$xelo" $args
done <<'EOF'
2|unknown command "squash"|squash
2|compress takes IN and OUT|compress only-one
2|--rate needs a value|decompress x.blk x.wav --rate
2|unknown option --frob|compress --frob values.txt x.blk
2|--force takes no value|compress --force=yes values.txt x.blk
2|--bits takes 8, 16, 24 or 32|decompress --bits 12 x.blk x.wav
2|FLAC holds at most 24-bit samples|decompress --bits 32 x.blk x.flac
2|--to takes raw-i32, raw-u32, text, wav, flac or aiff, not "csv"|decompress --to csv x.blk x
2|--from takes raw-i32, raw-u32, text or audio, not "csv"|compress --from csv values.txt x.blk
2|--rate does not apply: the output is not audio|decompress --rate 8000 x.blk x.txt
2|--unsigned does not apply: the input is not text|compress --unsigned --from raw-i32 values.txt x.blk
2|--channel does not apply: the input is not audio|compress --channel 1 values.txt x.blk
2|--rounds takes a whole number from 1 to 100000, not "+5"|bench --rounds +5
1|cannot load|--module-dir . bench --values 10
EOF
check "no output from refused commands" test ! -e x.blk

# --- Round trips: text, raw, unsigned, empty, options written as --opt=value and after -- ---
expect 0 "7 values -> values.blk" "$xelo" compress values.txt values.blk
expect 0 "canonical:   yes" "$xelo" inspect values.blk
expect 0 "terminator:  yes, ending at bit" "$xelo" inspect values.blk
expect 0 "class 0 (|step| 0-15): 4" "$xelo" inspect values.blk
expect 0 "escapes:   3" "$xelo" inspect values.blk
expect 0 "7 values -> back.txt" "$xelo" decompress values.blk back.txt
same values.txt back.txt
expect 0 "" "$xelo" decompress --to=raw-i32 values.blk values.raw
expect 0 "" "$xelo" compress values.raw again.blk
same values.blk again.blk
expect 0 "" "$xelo" compress --from=raw-i32 -- values.raw -dash.blk
same values.blk ./-dash.blk
printf '%s\n' 4000000000 1 > big.TXT
expect 0 "" "$xelo" compress --unsigned big.TXT big.blk
expect 0 "(unsigned)" "$xelo" inspect big.blk
expect 0 "" "$xelo" decompress big.blk big-back.txt
same big.TXT big-back.txt
: > empty.txt
expect 0 "0 values -> empty.blk: 8 bytes" "$xelo" compress empty.txt empty.blk
expect 0 "a well-formed empty block" "$xelo" inspect empty.blk
expect 0 "0 values" "$xelo" decompress empty.blk empty-back.txt
same empty.txt empty-back.txt

# --- Pipes: '-' for the standard streams, status never on standard output ---
"$xelo" compress --from text - - < values.txt > piped.blk 2> status.txt
same values.blk piped.blk
check "status goes to standard error" grep -q "values -> standard output" status.txt
"$xelo" decompress --to text values.blk - 2>/dev/null | cmp -s - values.txt && pass || fail "decompress to a pipe"
"$xelo" inspect - < values.blk | grep -q "canonical:   yes" && pass || fail "inspect of standard input"
"$xelo" compress -q values.txt quiet.blk 2> quiet.txt
check "-q silences status" test ! -s quiet.txt
for target in "compress values.txt -" "decompress values.blk -" "decompress --to wav values.blk -"; do
  out=$(script -qec "$xelo $target" /dev/null 2>&1); got=$?
  if [[ $got -eq 1 && $out == *"refusing to write binary data to a terminal"* ]]; then pass
  else fail "$target to a terminal: exit $got: $out"; fi
done
script -qec "$xelo decompress values.blk - --to text" /dev/null | grep -q 2147483647 && pass || fail "text goes to a terminal"

# --- Formats by content first; endings without regard to case; unknown tags ---
printf '%s\n' 1 -1 2 -2 3 -3 > stereo.txt
"$xelo" compress -q stereo.txt stereo.blk
expect 0 "" "$xelo" decompress --bits 16 --channels 2 --rate 8000 stereo.blk stereo.WAV
cp stereo.WAV recording.dat
expect 0 "6 values" "$xelo" compress recording.dat stereo-again.blk
same stereo.blk stereo-again.blk
expect 0 "audio, 2 channel(s) of 16-bit samples at 8000 Hz" "$xelo" compress -v stereo.WAV v.blk
expect 0 "3 values" "$xelo" compress --channel 2 stereo.WAV right.blk
"$xelo" decompress -q right.blk right.txt
printf '%s\n' -1 -2 -3 > right-expected.txt
same right.txt right-expected.txt
printf '12\n-4\n+7\n' > digits.dat
expect 1 "digits.dat: looks like text, but its name does not say; say --from text" "$xelo" compress digits.dat x.blk
expect 0 "3 values" "$xelo" compress --from text digits.dat digits.blk
printf '\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x05\x00\x01' > notag.blk
expect 1 "notag.blk: not a block: its tag is 00 00 00 00" "$xelo" decompress notag.blk x.txt
expect 3 "unknown: not a block of this codec" "$xelo" inspect notag.blk

# --- Audio: every sample width at both extremes, through WAV, AIFF and FLAC ---
for bits in 8 16 24 32; do
  $py - "$bits" > extremes-$bits.txt <<'EOF'
import sys
b = int(sys.argv[1]); lo, hi = -(1 << (b - 1)), (1 << (b - 1)) - 1
print("\n".join(str(v) for v in [lo, hi, 0, -1, 1, lo + 1, hi - 1, lo, hi, 0]))
EOF
  "$xelo" compress -q extremes-$bits.txt extremes-$bits.blk
  for container in wav aiff flac; do
    [[ $container == flac && $bits == 32 ]] && continue
    file=extremes-$bits.$container
    "$xelo" decompress -q --bits $bits --channels 2 --rate 44100 extremes-$bits.blk $file
    "$xelo" compress -q $file back-$bits-$container.blk
    same extremes-$bits.blk back-$bits-$container.blk
  done
  # Python's wave module reads the header and samples of the WAV independently.
  $py - extremes-$bits.wav extremes-$bits.txt "$bits" <<'EOF' && pass || fail "wave module reading extremes-$bits.wav"
import sys, wave
path, values, bits = sys.argv[1], [int(v) for v in open(sys.argv[2])], int(sys.argv[3])
w = wave.open(path)
assert (w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes()) == (2, 44100, bits // 8, 5)
raw = w.readframes(5); n = bits // 8
got = [int.from_bytes(raw[i:i + n], "little", signed=(bits != 8)) for i in range(0, len(raw), n)]
if bits == 8: got = [g - 128 for g in got]
assert got == values, (got, values)
EOF
done
expect 1 "value -32768 at index 0 does not fit a 8-bit sample (-128 to 127)" "$xelo" decompress --bits 8 extremes-16.blk x.wav
printf '1\n2\n40000\n' > wide.txt && "$xelo" compress -q wide.txt wide.blk
expect 1 "value 40000 at index 2 does not fit a 16-bit sample (-32768 to 32767)" "$xelo" decompress --bits 16 wide.blk x.wav
expect 1 "does not fit a WAV header" "$xelo" decompress --rate 2147483647 --channels 2 --bits 32 stereo.blk x.wav
check "a refused audio output leaves nothing" test ! -e x.wav
if command -v sndfile-convert >/dev/null; then
  for container in w64 rf64 caf; do
    sndfile-convert -pcm24 extremes-24.wav extremes-24.$container
    cp extremes-24.$container renamed-$container.bin
    "$xelo" compress -q renamed-$container.bin back-24-$container.blk
    same extremes-24.blk back-24-$container.blk
  done
else
  fail "sndfile-convert (Debian sndfile-programs) is needed to make W64, RF64 and CAF inputs"
fi
$py - > float.wav <<'EOF'
import struct, sys
data = struct.pack("<2f", 0.5, -0.5)
fmt = struct.pack("<HHIIHH", 3, 1, 8000, 32000, 4, 32)
sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", 4 + 8 + 16 + 8 + len(data)) + b"WAVE" +
                        b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)
EOF
expect 1 "float.wav: WAV (Microsoft) of 32 bit float samples; the codec is lossless for integers only" "$xelo" compress float.wav x.blk
expect 1 "stereo.WAV: has 2 channel(s); channel 3 does not exist" "$xelo" compress --channel 3 stereo.WAV x.blk
printf 'RIFF\x24\x00\x00\x00WAVEjunk' > fake.wav
expect 1 "fake.wav: not an audio file libsndfile reads" "$xelo" compress fake.wav x.blk

# --- Outputs: never destroy what they should not ---
expect 1 "back.txt: exists; use --force to replace it" "$xelo" decompress values.blk back.txt
expect 1 "values.blk: exists; use --force" "$xelo" compress values.txt values.blk
for command in "compress values.txt forced.blk" "decompress values.blk forced.txt"; do
  echo old > "${command##* }"
  # shellcheck disable=SC2086
  expect 0 "" "$xelo" $command -f
done
same forced.blk values.blk
same forced.txt values.txt
echo private > private.txt && chmod 600 private.txt
"$xelo" decompress -q --force values.blk private.txt
check "a replaced file keeps its mode" test "$(stat -c %a private.txt)" = 600
if [[ $(id -u) -eq 0 ]]; then
  echo theirs > theirs.txt && chown nobody:nogroup theirs.txt
  "$xelo" decompress -q --force values.blk theirs.txt
  check "a replaced file keeps its owner" test "$(stat -c %U:%G theirs.txt)" = nobody:nogroup
fi
(umask 027 && "$xelo" decompress -q values.blk umask.txt)
check "a new file follows the umask" test "$(stat -c %a umask.txt)" = 640
echo target > link-target.txt && ln -s link-target.txt link.txt
"$xelo" decompress -q --force values.blk link.txt
check "a forced symlink stays a link" test -L link.txt
same link-target.txt values.txt
mkfifo fifo.txt
timeout 20 cat fifo.txt > from-fifo.txt &
reader=$!
"$xelo" decompress -q --force values.blk fifo.txt
wait $reader
check "a FIFO stays a FIFO" test -p fifo.txt
same from-fifo.txt values.txt
# A device of this test's own, so that a fault could replace nothing of the machine's.
if [[ $(id -u) -eq 0 ]] && mknod null-device c 1 3 2>/dev/null; then
  "$xelo" decompress -q --force values.blk null-device
  check "a device stays a device" test -c null-device
fi
ln values.raw hard.raw && ln -s values.raw soft.raw
for out in values.raw hard.raw soft.raw; do
  expect 1 "$out: is the input file" "$xelo" compress --force values.raw $out
done
same values.raw hard.raw
mkdir folder
expect 1 "folder: is a directory" "$xelo" compress folder x.blk
expect 1 "folder: is a directory" "$xelo" compress --force values.txt folder
long=$(printf 'n%.0s' {1..250}).blk
expect 0 "" "$xelo" compress -q values.txt "$long"
same values.blk "$long"
no_partial

# A temporary file is removed when the final rename fails, and on SIGTERM.
mkfifo slow-input
"$xelo" compress -q --from text slow-input renamed.blk 2> rename-error.txt &
job=$!
exec 3<> slow-input
for _ in $(seq 100); do ls | grep -q 'renamed.blk.partial-' && break; sleep 0.05; done
mkdir renamed.blk  # the rename onto it now fails
cat values.txt >&3; exec 3>&-
wait $job; status=$?
check "a failed rename fails the command" test $status -eq 1
check "a failed rename says so" grep -q "renamed.blk: cannot finish writing" rename-error.txt
no_partial
"$xelo" compress -q --from text slow-input killed.blk &
job=$!
exec 3<> slow-input
for _ in $(seq 100); do ls | grep -q 'killed.blk.partial-' && break; sleep 0.05; done
kill -TERM $job
wait $job; status=$?
exec 3>&-
check "SIGTERM ends the command by the signal" test $status -eq 143
check "SIGTERM leaves no output" test ! -e killed.blk
no_partial

# --- Outputs named by descriptors, inputs that shrink, outputs that are lost ---
# A name of a descriptor is written through it, with no --force: the lines a shell writes around
# the tool's output survive, and so does what a file opened with >> held. Every descriptor here
# is opened by this test on files of its own; --force goes only with /proc/self/fd/N, whose
# folder takes no new names, so no fault could rename a file over the machine's /dev/stdout.
ln -s /dev/fd/3 to-fd-3
{ echo header; cat values.txt; echo footer; } > around-expected.txt
{ echo kept; cat around-expected.txt; } > appended-expected.txt
around() {  # around FD REDIRECTION NAME [OPTION]: header, the tool's output through NAME, footer
  ( eval "exec $1$2 around.txt"; echo header >&"$1"
    "$xelo" decompress -q ${4:-} --to text values.blk "$3"; echo footer >&"$1" )
}
while read -r fd name option; do
  around "$fd" ">" "$name" "$option"
  cmp -s around.txt around-expected.txt && pass || fail "$name $option opened with > is written through"
  echo kept > around.txt
  around "$fd" ">>" "$name" "$option"
  cmp -s around.txt appended-expected.txt && pass || fail "$name $option opened with >> is appended to"
done <<'EOF'
1 /dev/stdout
1 /dev/fd/1
1 /proc/self/fd/1
1 /dev//stdout
2 /dev/stderr
3 /dev/fd/3
3 /proc/self/fd/3
3 to-fd-3
3 /proc/self/fd/3 --force
EOF
"$xelo" compress -q values.txt /dev/stdout | cmp -s - values.blk && pass || fail "/dev/stdout to a pipe"
"$xelo" compress -q values.txt /dev/fd/3 3>&1 >/dev/null | cmp -s - values.blk && pass || fail "/dev/fd/3 to a pipe"
"$xelo" compress -q values.txt >(cat > substituted.blk); wait $!
same values.blk substituted.blk
out=$(script -qec "$xelo compress values.txt /dev/stdout" /dev/null 2>&1); got=$?
check "binary data through /dev/stdout to a terminal is refused (exit $got: $out)" \
  test $got -eq 1 -a "${out/*refusing binary data*/yes}" = yes
expect 1 "/dev/fd/9: descriptor 9 is not open" "$xelo" compress values.txt /dev/fd/9
expect 1 "/dev/fd/3: descriptor 3 is not open for writing" "$xelo" compress values.txt /dev/fd/3 3< values.txt
cp values.raw appended-input.raw
expect 1 "/dev/fd/3: is the input file" "$xelo" compress appended-input.raw /dev/fd/3 3>> appended-input.raw
same values.raw appended-input.raw
expect 2 "the output file name is empty" "$xelo" compress values.txt ''

# A forced output in a folder that takes no new files: the folder is at fault, not the file.
mkdir locked && echo old > locked/x.blk && chmod 555 locked
as_user=() locked_xelo=$xelo
if [[ $(id -u) -eq 0 ]]; then  # root writes anywhere: the tool runs as nobody, from a copy
  mkdir tools && cp "$xelo" "$(dirname "$xelo")"/Compressor_*.so tools/ && chmod 755 tools tools/*
  chmod 711 . && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups) locked_xelo=tools/xelo
fi
expect 1 "locked/x.blk: cannot replace it: the temporary file locked/x.blk.partial-XXXXXX cannot be made in the folder locked: Permission denied" \
  "${as_user[@]}" "$locked_xelo" compress -f values.txt locked/x.blk
expect 1 "locked/new.blk: cannot create it: the temporary file locked/new.blk.partial-XXXXXX cannot be made in the folder locked: Permission denied" \
  "${as_user[@]}" "$locked_xelo" compress values.txt locked/new.blk
check "a locked folder keeps its file" test "$(cat locked/x.blk)" = old
chmod 755 locked

# A mapped input cut while it is read: the tool maps its input, then waits to open a FIFO
# output; the input is cut while it waits. Cut to nothing, its pages fault; cut within its last
# page, the lost bytes would read as zeros.
head -c 400000 /dev/urandom > shrinking-source.raw
mkfifo shrink-output
for cut in 0 399000; do
  cp shrinking-source.raw shrinking.raw
  "$xelo" compress -q --force shrinking.raw shrink-output 2> shrink-error.txt &
  job=$!
  for _ in $(seq 200); do grep -q shrinking.raw /proc/$job/maps 2>/dev/null && break; sleep 0.05; done
  truncate -s $cut shrinking.raw
  cat shrink-output > /dev/null
  wait $job; status=$?
  check "an input cut to $cut bytes fails the command (exit $status)" test $status -eq 1
  check "an input cut to $cut bytes is named in one line ($(cat shrink-error.txt))" test \
    "$(cat shrink-error.txt)" = "xelo: shrinking.raw: shrank from 400000 to $cut bytes while it was read (truncated by another program?)"
done
# SIGBUS from elsewhere still removes the temporary file, and ends the tool by the signal.
"$xelo" compress -q --from text slow-input bused.blk &
job=$!
exec 3<> slow-input
for _ in $(seq 100); do ls | grep -q 'bused.blk.partial-' && break; sleep 0.05; done
kill -BUS $job
wait $job; status=$?
exec 3>&-
check "SIGBUS ends the command by the signal" test $status -eq 135
no_partial

# Output lost on standard output is an error, whichever command printed it.
for args in "--help" "compress --help" "inspect values.blk" "bench --values 1000 --rounds 1" \
            "decompress --to text values.blk -"; do
  # shellcheck disable=SC2086
  "$xelo" $args > /dev/full 2> lost.txt; status=$?
  check "'$args' > /dev/full exits 1 (exit $status)" test $status -eq 1
  check "'$args' > /dev/full says so in one line ($(cat lost.txt))" \
    test "$(wc -l < lost.txt)" -eq 1 -a "$(grep -c 'standard output: write failed' lost.txt)" -eq 1
done
"$xelo" inspect values.blk >&- 2> lost.txt; status=$?
check "a report to a closed standard output fails (exit $status)" test $status -eq 1
"$xelo" compress -q values.txt closed-stdout.blk >&-; status=$?
check "a closed standard output that nothing needs is no fault (exit $status)" test $status -eq 0
same values.blk closed-stdout.blk
# A compress that memory cannot hold says so, and quotes no "OK" from the library: 100 million
# values from a sparse file under a limit that the mapping fits but the work space does not.
# A build whose sanitizers reserve more address space than the limit cannot start under it.
if (ulimit -v 800000; "$xelo" --help > /dev/null 2>&1); then
  truncate -s 400M sparse.raw
  (ulimit -v 800000; "$xelo" compress sparse.raw sparse.blk > memory.txt 2>&1); status=$?
  check "a compress out of memory fails (exit $status)" test $status -eq 1
  check "a compress out of memory says so ($(cat memory.txt))" grep -q "sparse.raw: cannot compress: memory ran out" memory.txt
  check "a compress out of memory quotes no OK" test "$(grep -c OK memory.txt)" -eq 0
  rm -f sparse.raw
else
  echo "note: this build cannot run under a memory limit; its out-of-memory message is not checked"
fi
no_partial

# --- Text input: exact, escaped errors ---
while IFS='|' read -r content text; do
  printf -- "$content" > bad.txt
  expect 1 "$text" "$xelo" compress bad.txt x.blk
done <<'EOF'
1\n2\nthree\n|bad.txt:3: not an integer: "three"
+-5\n|bad.txt:1: not an integer: "+-5"
-\n|bad.txt:1: not an integer: "-"
7\n\x1b[31m\n|bad.txt:2: not an integer: "\x1B[31m"
1\n3000000000\n|bad.txt:2: 3000000000 is out of signed 32-bit range (-2147483648 to 2147483647); say --unsigned
99999999999999999999\n|bad.txt:1: 99999999999999999999 is out of signed 32-bit range
EOF
printf -- '-5\n' > negative.txt
expect 1 "negative.txt:1: -5 is negative; unsigned values run from 0" "$xelo" compress --unsigned negative.txt x.blk
printf '\x01\x02\x03' > odd.raw
expect 1 "odd.raw: 3 bytes are not a whole number of 32-bit values" "$xelo" compress odd.raw x.blk
expect 1 "missing.txt: cannot open" "$xelo" compress missing.txt x.blk
printf '\xa3\xbc\x00' > short.blk
expect 1 "short.blk: 3 bytes are shorter than the 8-byte block header" "$xelo" decompress short.blk x.txt
expect 1 "short.blk: 3 bytes are shorter than the 8-byte block header" "$xelo" inspect short.blk
check "no output from bad input" test ! -e x.blk
no_partial

# --- Damaged blocks: reported, refused for decompress, never a crash ---
head -c 14 values.blk > cut.blk
expect 3 "terminator:  none" "$xelo" inspect cut.blk
expect 1 "cut.blk: damaged block: its header claims 7 values but" "$xelo" decompress cut.blk cut.txt
check "a damaged block leaves no output" test ! -e cut.txt
cp values.blk flipped.blk
printf '\x80' | dd of=flipped.blk bs=1 seek=8 conv=notrunc 2>/dev/null
expect 3 "canonical:   no" "$xelo" inspect flipped.blk
cp values.blk trailing.blk && printf '\x00' >> trailing.blk
expect 3 "bytes follow it" "$xelo" inspect trailing.blk
# The block that once showed the walk and the decoder apart: 8 elements walked, 11 decoded.
printf '\xa3\xbc\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00\x05\x88' > unterminated.blk
"$xelo" inspect unterminated.blk > unterminated.txt
elements=$(sed -n 's/^elements: *\([0-9]*\).*/\1/p' unterminated.txt)
decoded=$(sed -n 's/^decodes to: *\([0-9]*\).*/\1/p' unterminated.txt)
check "inspect counts what the decoder decodes ($elements, $decoded)" test "$elements" = "$decoded"

expect 0 "round trip verified" "$xelo" bench --signal walk --values 5000 --rounds 2
expect 0 "medians" "$xelo" bench --rounds 2 values.txt
expect 2 "--signal does not apply: a FILE is given" "$xelo" bench --signal walk values.txt

echo "cli: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
