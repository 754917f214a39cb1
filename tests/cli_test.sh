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
# A background job of a script ignores SIGINT (and under nohup, SIGHUP), and the tool leaves an
# ignored signal so: a job to be stopped by a signal starts through this, with SIGINT, SIGTERM
# and SIGHUP at their defaults as a terminal's job would have them, and the same process id.
cat > with-signals <<EOF
#!/bin/bash
exec $py -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "\$@"
EOF
chmod +x with-signals
no_partial() {  # nothing named like a temporary file is left in the folder
  if ls -A "${1:-.}" | grep -q '\.partial-'; then fail "a partial file was left: $(ls -A "${1:-.}" | grep '\.partial-')"
  else pass; fi
}

# --- Help and usage ---
expect 0 "usage: xelo [--module-dir DIR] COMMAND" "$xelo" --help
expect 2 "usage: xelo [--module-dir DIR] COMMAND" "$xelo"
check "xelo alone prints its usage on standard error only" test -z "$("$xelo" 2>/dev/null)"
expect 0 "module: Compressor_" "$xelo" --version
expect 0 "module: none loaded: cannot load no-such-dir/Compressor_" "$xelo" --module-dir no-such-dir --version
"$xelo" --version | head -n 1 | grep -qx 'xelo [0-9]*\.[0-9]*\.[0-9]*' && pass || fail "--version names the tool's version"
for c in compress decompress inspect verify recover plot find bench; do expect 0 "usage: xelo $c" "$xelo" $c --help; done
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
2|FLAC holds 8-, 16- or 24-bit samples, not 32|decompress --bits 32 x.blk x.flac
2|VOC holds 8- or 16-bit samples, not 24|decompress --bits 24 x.blk x.voc
2|--to takes raw-i32, raw-u32, text, csv, wav, flac, aiff, caf, w64, rf64, au, ircam, nist, voc, svx or block, not "ogg"|decompress --to ogg x.blk x
2|--from takes raw-i32, raw-u32, text, csv, audio, wav, flac, aiff, caf, w64, rf64, au, ircam, nist, voc, svx, xelo or block, not "mp3"|compress --from mp3 values.txt x.blk
2|--rate does not apply: the output is not audio|decompress --rate 8000 x.blk x.txt
2|--unsigned does not apply: the input is not text|compress --unsigned --from raw-i32 values.txt x.blk
2|--channel does not apply: the input is not audio|compress --channel 1 values.txt x.blk
2|--unfinished does not apply: it tells an append (--append) what to do|compress --unfinished keep values.txt x.xelo
2|--rounds takes a whole number from 1 to 100000, not "+5"|bench --rounds +5
1|cannot load|--module-dir . bench --values 10
EOF
check "no output from refused commands" test ! -e x.blk
# The coding options are a Xelo file's frames': a bare block codes the values' steps alone, so
# they are refused there, as --frame-length is, rather than ignored.
for opt in "--max-order 2" "--pairs none" "--max-order 9"; do
  # shellcheck disable=SC2086
  expect 2 "${opt%% *} does not apply" "$xelo" compress $opt values.txt coding.blk
  check "compress $opt to a bare block leaves no file" test ! -e coding.blk
  rm -f coding.blk
done
# Wrong usage is told as such before any file is looked at, whatever the files would say.
: > existing.blk
while IFS='|' read -r text args; do
  # shellcheck disable=SC2086
  expect 2 "$text" "$xelo" $args
done <<'EOF'
--from takes|compress --from bogus values.txt existing.blk
--from takes|compress --from values.txt a.blk b.blk
--from takes|compress --from bogus no-such-input.txt x.blk
--channel takes a whole number from 1|compress --channel 0 no-such-input.wav x.blk
--column takes a whole number from 1|compress --column 0 no-such-input.csv x.blk
--from takes|bench --from bogus no-such-input.txt
EOF
rm -f existing.blk
# An input ending that names no format is not taken for raw values; --from says what it holds.
printf '\x1f\x8b\x08\x00\x00\x00\x00\x00' > values.gz
expect 2 'values.gz: the ending ".gz" names no format the tool reads; say --from' "$xelo" compress values.gz x.blk
check "a refused input leaves no output" test ! -e x.blk
expect 0 "2 values" "$xelo" compress --from raw-i32 values.gz x.blk
rm -f x.blk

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
"$xelo" compress --from text --to block - - < values.txt > piped.blk 2> status.txt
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
# Audio needs a rate; where none is recorded the one it gets is said, unless asked for quiet.
expect 0 "stereo.blk: a bare block records no sample rate; the audio says 48000 Hz (--rate HZ sets it)" \
  "$xelo" decompress --bits 16 stereo.blk unrated.wav
"$xelo" compress -q --channels 2 stereo.txt unrated.xelo
expect 0 "unrated.xelo: no sample rate recorded; the audio says 48000 Hz (--rate HZ sets it)" \
  "$xelo" decompress -f unrated.xelo unrated.wav
check "no word of the rate under -q" test -z "$("$xelo" decompress -qf unrated.xelo unrated.wav 2>&1)"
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
"$xelo" inspect notag.blk > notag-report.txt
check "inspect stops at an unknown tag" test "$(wc -l < notag-report.txt)" -eq 2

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

# --- Containers: each one written is read back by its content under any name; what is not
# integer samples is refused; endings that name nothing written are refused ---
while read -r container bits; do
  "$xelo" decompress -q --bits "$bits" --channels 1 extremes-$bits.blk "any-$container.$container"
  cp "any-$container.$container" "any-$container.bin"
  "$xelo" compress -q "any-$container.bin" "any-$container.blk"
  same extremes-$bits.blk "any-$container.blk"
  "$xelo" decompress -q extremes-16.blk "widest-$container.$container"  # --bits: the widest held
  "$xelo" compress -q "widest-$container.$container" "widest-$container.blk"
  same extremes-16.blk "widest-$container.blk"
done <<'EOF'
wav 16
flac 16
aiff 8
caf 24
w64 32
rf64 16
au 24
ircam 16
nist 24
voc 16
svx 16
EOF
check "RF64 written is RF64" test "$(head -c 4 any-rf64.rf64)" = RF64
check "CAF written is CAF" test "$(head -c 4 any-caf.caf)" = caff
check "AU written is AU" test "$(head -c 4 any-au.au)" = .snd
expect 0 "" "$xelo" decompress --to csv values.blk values-out.csv
same values.txt values-out.csv
expect 0 "7 values" "$xelo" compress values-out.csv values-csv.blk
same values.blk values-csv.blk
for name in no-ending raw.bin raw.dat; do  # endings that say nothing: raw-i32
  expect 0 "7 values" "$xelo" decompress values.blk $name
  same values.raw $name
done
for name in out.xyz out.ogg out.mp3 out.xelo; do
  expect 2 "$name: the ending \".${name#out.}\" names no format the tool writes; say --to raw-i32" "$xelo" decompress values.blk $name
  check "a refused ending leaves nothing" test ! -e $name
done
expect 2 "the input is a bare block already" "$xelo" decompress values.blk out.blk
check "a block is not decompressed into a block" test ! -e out.blk
expect 0 "7 values" "$xelo" decompress --to raw-i32 values.blk forced-raw.xyz
same values.raw forced-raw.xyz
if command -v sndfile-convert >/dev/null; then
  sndfile-convert -alac16 extremes-16.wav extremes-16-alac.caf  # lossless, so read
  "$xelo" compress -q extremes-16-alac.caf alac.blk
  same extremes-16.blk alac.blk
  sndfile-convert -vorbis extremes-16.wav lossy.ogg && cp lossy.ogg lossy.bin
  sndfile-convert -ulaw extremes-16.wav ulaw.wav
  while read -r file text; do
    expect 1 "$file: $text" "$xelo" compress $file lossy.blk
  done <<'EOF'
lossy.ogg OGG (OGG Container format) of Vorbis samples, a lossy coding
lossy.bin OGG (OGG Container format) of Vorbis samples, a lossy coding
ulaw.wav WAV (Microsoft) of U-Law samples, a lossy coding
EOF
  check "lossy input leaves no block" test ! -e lossy.blk
fi
# Raw values that start like a weak audio header (a MAT4 one is the integers 0, 1, 1, 0, 11)
# stay raw values.
$py -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<8i", 0, 1, 1, 0, 11, -5, 6, 7))' > matlike.bin
expect 0 "matlike.bin: 8 values" "$xelo" compress matlike.bin matlike.blk
"$xelo" decompress -q matlike.blk matlike-back.bin
same matlike.bin matlike-back.bin
# A WAV cut short or ending in part of a frame is read as far as it goes, with a warning.
fmt='WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00'
printf "RIFF\x2a\x00\x00\x00${fmt}data\x10\x00\x00\x00\x01\x00\x02\x00\x03" > cut-short.wav
printf "RIFF\x29\x00\x00\x00${fmt}data\x05\x00\x00\x00\x01\x00\x02\x00\x03" > odd-byte.wav
printf "RIFF\x28\x00\x00\x00${fmt}data\x04\x00\x00\x00\x01\x00\x02\x00" > whole.wav
# A streaming writer leaves the data size unset (all ones): the samples run to the end, none lost.
printf "RIFF\xff\xff\xff\xff${fmt}data\xff\xff\xff\xff\x01\x00\x02\x00" > streamed.wav
"$xelo" compress streamed.wav streamed.blk 2> streamed-status.txt
check "a streamed WAV gives no warning" test "$(grep -c warning streamed-status.txt)" -eq 0
check "a streamed WAV gives its samples" test "$("$xelo" decompress --to text streamed.blk - 2>/dev/null | tr '\n' ' ')" = "1 2 "
expect 0 "warning: cut-short.wav: its data chunk says 16 bytes of samples but the file ends after 5: 11 bytes are missing; they end in 1 byte(s) of a 2-byte frame" "$xelo" compress cut-short.wav cut-short.blk
expect 0 "warning: odd-byte.wav: its samples end in 1 byte(s) of a 2-byte frame, which are not read; read are the 2 whole frames" "$xelo" compress odd-byte.wav odd-byte.blk
"$xelo" compress whole.wav whole.blk 2> whole-status.txt
check "a whole WAV gives no warning" test "$(grep -c warning whole-status.txt)" = 0
"$xelo" compress -q cut-short.wav quiet-cut.blk 2> quiet-cut.txt
check "-q silences the warning" test ! -s quiet-cut.txt
head -c $(( $(stat -c %s extremes-16.flac) - 3 )) extremes-16.flac > cut.flac
expect 1 "cut.flac: " "$xelo" compress cut.flac cut-flac.blk
check "audio shorter than its header leaves no block" test ! -e cut-flac.blk
printf '1\n' > one.txt
expect 0 "warning: one.blk: the block is larger than its input (15 bytes against 2 bytes)" "$xelo" compress one.txt one.blk
"$xelo" compress values.raw smaller.blk 2> smaller.txt
check "a block smaller than its input gives no warning" test "$(grep -c warning smaller.txt)" = 0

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
check "a failed rename says so" grep -q "renamed.blk: already exists (not replaced)" rename-error.txt
no_partial
# A signal ends the command by that signal and leaves no output; SIGBUS too, when it comes from
# elsewhere than a shrinking input.
for signal in TERM:143 HUP:129 INT:130 BUS:135; do
  name=${signal%:*} want=${signal#*:}
  ./with-signals "$xelo" compress -q --from text slow-input killed.blk &
  job=$!
  exec 3<> slow-input
  for _ in $(seq 100); do ls | grep -q 'killed.blk.partial-' && break; sleep 0.05; done
  kill -"$name" $job
  { wait $job; } 2>/dev/null; status=$?
  exec 3>&-
  check "SIG$name ends the command by the signal" test $status -eq "$want"
  check "SIG$name leaves no output" test ! -e killed.blk
  no_partial
done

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
3 /dev//fd/3 --force
3 /dev/./fd/3 --force
EOF
"$xelo" compress -q --to block values.txt /dev/stdout | cmp -s - values.blk && pass || fail "/dev/stdout to a pipe"
"$xelo" compress -q --to block values.txt /dev/fd/3 3>&1 >/dev/null | cmp -s - values.blk && pass || fail "/dev/fd/3 to a pipe"
"$xelo" compress -q --to block values.txt >(cat > substituted.blk); wait $!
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

# A mapped input cut while it is read: the tool maps its input as it reads it and writes to a
# FIFO that nothing drains yet, so it waits with the mapping made; the input is cut while it
# waits. Cut to nothing, its pages fault; cut within its last page, the lost bytes would read
# as zeros.
head -c 400000 /dev/urandom > shrinking-source.raw
mkfifo shrink-output
for cut in 0 399000; do
  cp shrinking-source.raw shrinking.raw
  # Frames of 1000 values on 4 threads: the threads reading the mapping fault together.
  "$xelo" compress -q --force -T 4 --frame-length 1000 shrinking.raw shrink-output 2> shrink-error.txt &
  job=$!
  exec 4< shrink-output
  for _ in $(seq 200); do grep -q shrinking.raw /proc/$job/maps 2>/dev/null && break; sleep 0.05; done
  truncate -s $cut shrinking.raw
  cat <&4 > /dev/null; exec 4<&-
  wait $job; status=$?
  check "an input cut to $cut bytes fails the command (exit $status)" test $status -eq 1
  check "an input cut to $cut bytes is named in one line ($(cat shrink-error.txt))" test \
    "$(cat shrink-error.txt)" = "xelo: shrinking.raw: shrank from 400000 to $cut bytes while it was read (truncated by another program?)"
done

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
expect 3 "header:      cut short: 3 of its 8 bytes; no block" "$xelo" inspect short.blk
check "no output from bad input" test ! -e x.blk
no_partial

# --- Text as editors and spreadsheets write it: values read, and errors on the right line ---
while IFS='|' read -r content name options values; do
  printf -- "$content" > "$name"
  # shellcheck disable=SC2086
  rm -f conv.txt
  "$xelo" compress -q --force $options "$name" conv.blk && "$xelo" decompress -q --force conv.blk conv.txt
  got=$(tr '\n' ' ' < conv.txt)
  if [[ "$got" == "$values " ]]; then pass; else fail "$name ($content): got \"$got\", wanted \"$values\""; fi
done <<'EOF'
\xef\xbb\xbf1\n2\n|bom.txt||1 2
1\r2\r-3|cr.txt||1 2 -3
1\r\n2\r\n|crlf.txt||1 2
# a header\n1 # one\n\n  # indented\n2\n|comments.txt||1 2
time,value\n0,5\n1, -6\r\n2,"7"\n|columns.csv|--column 2|5 -6 7
time,2m_temperature\n1,280\n2,281\n|digit-name.csv|--column 2|280 281
7\n8\n|numbers.csv||7 8
"a","b"\n# note\n"1","2"\n|quoted.csv|--column 1|1
\xef\xbb\xbfx\r\n4294967295\r\n|unsigned.csv|--unsigned|4294967295
0\n4294967295\n|top.txt|--unsigned|0 4294967295
EOF
expect 0 "columns.csv:1: a header row, skipped (it is not kept)" "$xelo" compress -f --column 2 columns.csv conv.blk
while IFS='|' read -r content name options text; do
  printf -- "$content" > "$name"
  # shellcheck disable=SC2086
  expect 1 "$text" "$xelo" compress $options "$name" refused.blk
done <<'EOF'
1\n\n# note\nx\n|lines.txt||lines.txt:4: not an integer: "x"
1\r\r\rx|cr-lines.txt||cr-lines.txt:4: not an integer: "x"
1\r\n\r\n2 3\r\n|crlf-lines.txt||crlf-lines.txt:3: not an integer: "2 3"
18446744073709551617\n|wrap.txt||wrap.txt:1: 18446744073709551617 is out of signed 32-bit range
18446744073709551616\n|wrap-u.txt|--unsigned|wrap-u.txt:1: 18446744073709551616 is out of unsigned 32-bit range
4294967296\n|past.txt|--unsigned|past.txt:1: 4294967296 is out of unsigned 32-bit range
a,b\n1,2\n3\n|wide.csv||wide.csv:3: a row of 1 field(s), where the first row holds 2 (a channel a field); say --column N
1,2\n3\n|narrow.csv|--column 2|narrow.csv:2: a row of 1 field(s) has no column 2
h\n\nx\n|twice.csv||twice.csv:3: not an integer: "x"
1,,3\n|hole.csv|--column 2|hole.csv:1: field 2 is empty
3.5\n7\n|float.csv||float.csv:1: not an integer: "3.5"
EOF
check "refused text leaves no block" test ! -e refused.blk
printf '1\r\n2\r\n' > crlf.dat  # sniffed as text, not read as raw
expect 1 "crlf.dat: looks like text, but its name does not say" "$xelo" compress crlf.dat sniffed.blk
printf '# values\n1\n' > commented.dat
expect 1 "commented.dat: looks like text" "$xelo" compress commented.dat sniffed.blk
: > empty-no-ending
expect 0 "empty-no-ending: 0 values" "$xelo" compress empty-no-ending empty-raw.blk
"$xelo" decompress -q --to raw-u32 values.blk tagged.U32 && "$xelo" compress -q tagged.U32 tagged.blk
expect 0 "(unsigned)" "$xelo" inspect tagged.blk
"$xelo" compress -q --from raw-u32 tagged.U32 tagged-from.blk
same tagged.blk tagged-from.blk
while IFS='|' read -r status text args; do
  # shellcheck disable=SC2086
  expect "$status" "$text" "$xelo" $args
done <<'EOF'
2|--channels takes a whole number from 1 to 65535, not "0"|decompress --channels 0 values.blk bounds.wav
2|--rate takes a whole number from 1 to 2147483647, not "0"|decompress --rate 0 values.blk bounds.wav
2|--bits takes a whole number from 1 to 64, not "0"|decompress --bits 0 values.blk bounds.wav
2|--column takes a whole number from 1 to 1000000, not "0"|compress --column 0 columns.csv bounds.blk
2|--channel takes a whole number from 1 to 65535, not "0"|compress --channel 0 stereo.WAV bounds.blk
2|--column does not apply: the input is not CSV|compress --column 1 values.txt bounds.blk
2|--bits does not apply: the output is not audio|decompress --bits 16 values.blk bounds.txt
2|--channels does not apply: the output is not audio|decompress --channels 2 values.blk bounds.csv
1|bounds.wav: 7 values do not make whole frames of 2 channel(s)|decompress --channels 2 values.blk bounds.wav
EOF
check "refused options leave nothing" test ! -e bounds.wav -a ! -e bounds.blk -a ! -e bounds.txt

# --- Damaged blocks: reported, refused for decompress, never a crash ---
head -c 14 values.blk > cut.blk
expect 3 "terminator:  none" "$xelo" inspect cut.blk
expect 1 "cut.blk: cut short or damaged: no end mark, and only" "$xelo" decompress cut.blk cut.txt
check "a damaged block leaves no output" test ! -e cut.txt
cp values.blk flipped.blk
printf '\x80' | dd of=flipped.blk bs=1 seek=8 conv=notrunc 2>/dev/null
expect 3 "canonical:   no" "$xelo" inspect flipped.blk
cp values.blk trailing.blk && printf '\x00\x00\x00\x00' >> trailing.blk
expect 3 "bytes follow it" "$xelo" inspect trailing.blk
# Whole but not as our encoder writes it: reported, and not a failure. [5, 5] with an escape for
# the repeat; a block with zero fill after its end mark.
printf '\xa3\xbc\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x05\x01\x00\x00\x00\x05\x00\x01' > other-writer.blk
expect 0 "canonical:   no, the encoder writes these values differently" "$xelo" inspect other-writer.blk
expect 0 "5" "$xelo" decompress --to text other-writer.blk -
# --- Whole blocks only: a cut, joined or padded block, and --lenient ---
# Cut short by a few bytes, a block still decodes to its header's count (the decoder reads zeros
# past the end), so only the missing end mark shows it: decompress refuses it.
printf '1\n2\n3\n' > three.txt
"$xelo" compress -q three.txt three.blk
head -c 12 three.blk > three-cut.blk
expect 1 "three-cut.blk: cut short or damaged: no end mark, and only 0 of the 3 values" "$xelo" decompress --to text three-cut.blk x.txt
check "a cut block leaves no output" test ! -e x.txt
cat three.blk three.blk > joined.blk
expect 1 "joined.blk: 17 bytes follow its end mark" "$xelo" decompress --to text joined.blk x.txt
expect 3 "whole:       no: 17 bytes follow its end mark" "$xelo" inspect joined.blk
# Zero fill up to the end of the payload's 32-bit word is what some writers add: accepted.
cp three.blk padded.blk && printf '\0' >> padded.blk
expect 0 "3 values" "$xelo" decompress --to text padded.blk padded.txt
same three.txt padded.txt
cp three.blk overpadded.blk && printf '\0\0\0\0\0' >> overpadded.blk
expect 1 "overpadded.blk: 5 bytes follow its end mark" "$xelo" decompress --to text overpadded.blk x.txt
# Count 3, then a payload whose end mark follows two values.
printf '\xa3\xbc\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x05\x80\x00\x04' > miscount.blk
expect 1 "miscount.blk: damaged: it holds 2 values before its end mark, but its header claims 3" "$xelo" decompress miscount.blk x.txt
# --lenient keeps exactly the values whose bits are all in the block, and says so; the zeros past
# a cut never come back as repeats of the last value.
printf '%s\n' 3700 3800 3900 4000 > steps.txt
"$xelo" compress -q steps.txt steps.blk
while IFS='|' read -r bytes kept; do
  head -c "$bytes" steps.blk > steps-cut.blk
  out=$("$xelo" decompress --lenient --to text steps-cut.blk - 2> steps-warning.txt | tr '\n' ' ')
  if [[ $out == "$kept" ]] && grep -q "warning: steps-cut.blk: cut short" steps-warning.txt; then pass
  else fail "--lenient on $bytes bytes kept '$out', wanted '$kept': $(cat steps-warning.txt)"; fi
done <<'EOF'
12|
13|3700 
14|3700 
16|3700 3800 3900 
18|3700 3800 3900 4000 
EOF
expect 0 "--lenient kept the first 3 values" "$xelo" decompress --lenient joined.blk x.txt
# A bit set after the end mark, in its last byte: damage, not a block the encoder wrote.
printf '%s\n' 5 6 > five-six.txt; "$xelo" compress -q five-six.txt stray.blk
$py -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-1] |= 1; open(sys.argv[1], "wb").write(b)' stray.blk
expect 3 "stray.blk: damaged: bits that are not zero follow its end mark in its last byte" "$xelo" verify stray.blk
rm -f five-six.txt stray.blk
expect 0 "3 values" "$xelo" decompress --lenient three.blk lenient-sound.txt
check "--lenient says nothing of a whole block" test "$("$xelo" decompress --lenient -f three.blk lenient-sound.txt 2>&1 | grep -c warning)" -eq 0
# Only a block of count 0 with no payload is well-formed and empty.
printf '\xa3\xbc\x00\x00\x03\x00\x00\x00' > claims-three.blk
expect 3 "whole:       no: cut short or damaged" "$xelo" inspect claims-three.blk
printf '\xa3\xbc\x00\x00\x00\x00\x00\x00\x00' > empty-plus.blk
out=$("$xelo" inspect empty-plus.blk); got=$?
[[ $got -eq 3 && $out != *"well-formed empty"* ]] && pass || fail "a count of 0 with a payload is not a well-formed empty block: $out"
expect 0 "" "$xelo" inspect -q three.blk
expect 0 "zero fill follows it to a 32-bit word" "$xelo" inspect padded.blk
expect 0 "canonical:   no, the encoder writes the same without the zero fill" "$xelo" inspect padded.blk
out=$("$xelo" inspect -q joined.blk 2>&1); got=$?
[[ $got -eq 3 && -z $out ]] && pass || fail "inspect -q prints nothing and answers by its status: $got '$out'"
# Short flags combine as the usual tools take them.
expect 0 "" "$xelo" decompress -fq three.blk lenient-sound.txt
expect 2 "unknown option -qz" "$xelo" decompress -qz three.blk lenient-sound.txt

# The block that once showed the walk and the decoder apart: 8 elements walked, 11 decoded.
printf '\xa3\xbc\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00\x05\x88' > unterminated.blk
"$xelo" inspect unterminated.blk > unterminated.txt
elements=$(sed -n 's/^elements: *\([0-9]*\).*/\1/p' unterminated.txt)
decoded=$(sed -n 's/^decodes to: *\([0-9]*\).*/\1/p' unterminated.txt)
check "inspect counts what the decoder decodes ($elements, $decoded)" test "$elements" = "$decoded"

expect 0 "round trip verified" "$xelo" bench --signal walk --values 5000 --rounds 2
expect 0 "medians" "$xelo" bench --rounds 2 values.txt
expect 2 "--signal does not apply: a FILE is given" "$xelo" bench --signal walk values.txt


# --- The Xelo file: written by default, known by its magic, read whole or in slices, verified,
# recovered and appended to ---
rm -f x.*  # names the refusals below must not leave
# A stereo recording whose channels are alike (as a spaced pair gives), in three frames.
$py - <<'EOF'
import random, struct, wave
random.seed(7); x = 0; frames = bytearray()
for i in range(3000):
    x = max(-30000, min(30000, x + random.randint(-300, 300)))
    frames += struct.pack("<hh", x, int(x * 0.7) + random.randint(-5, 5))
w = wave.open("pair.wav", "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(bytes(frames)); w.close()
EOF
expect 0 "pair.wav: 6000 values (2 channels) -> pair.xelo" "$xelo" compress --frame-length 1000 pair.wav pair.xelo
check "a Xelo file starts with its magic" test "$(head -c 5 pair.xelo | tail -c 4)" = XELO
same_wav() {  # same_wav A B: the same channels, width, rate and samples, read by Python's wave
  $py - "$1" "$2" <<'EOF'
import sys, wave
a, b = (wave.open(p) for p in sys.argv[1:3])
assert a.getparams()[:3] == b.getparams()[:3], (a.getparams(), b.getparams())
assert a.readframes(a.getnframes()) == b.readframes(b.getnframes())
EOF
}
cp pair.xelo pair-renamed.txt
for input in pair.xelo pair-renamed.txt; do  # no options, and a name that says nothing of it
  "$xelo" decompress -q "$input" "back-$input.wav"
  same_wav pair.wav "back-$input.wav" && pass || fail "$input decompressed to WAV is not pair.wav"
done
"$xelo" compress -q --to block pair.wav pair-interleaved.blk
check "channels coded apart beat them interleaved ($(stat -c %s pair.xelo) against $(stat -c %s pair-interleaved.blk) bytes)" \
  test "$(stat -c %s pair.xelo)" -lt "$(stat -c %s pair-interleaved.blk)"
"$xelo" inspect -v pair-renamed.txt > pair-report.txt; status=$?
check "inspect of a sound file exits 0 ($status)" test $status -eq 0
while IFS= read -r line; do
  grep -qxF -- "$line" pair-report.txt && pass || fail "inspect lacks \"$line\": $(cat pair-report.txt)"
done <<'EOF'
format:      Xelo file, version 3.1
values:      signed 32-bit, 2 channels
samples:     16-bit
rate:        8000 Hz
frame length: 1000 values per channel
length:      3000 values per channel
index:       found
frames:      3
checksums:   all sound (3 frames)
EOF
check "inspect -v gives a line a frame" test "$(grep -c '^  frame [0-2]: values .*checksums sound$' pair-report.txt)" -eq 3
# (Its walk's steps are drawn evenly, which packed values hold as well as a Rice code does: one
# stretch is predicted.)
check "inspect -v names a predicted stretch's predictor" \
  test "$(grep -c 'channel [12] predicted [0-9]* (predictor of order [0-9]*, coefficients of [23] bytes, shift [0-9]*, partitions of [0-9]*' pair-report.txt)" -ge 1
# At level 0, which stores blocks, plain and packed values only (and writes version 2): the
# second channel follows the first at 0.7 of it, so the first is stored as their difference (a
# side, its steps plainly, a byte each), the second as its steps packed in 9 bits.
"$xelo" compress -q --level 0 --frame-length 1000 pair.wav pair-blocks.xelo
"$xelo" inspect -v pair-blocks.xelo > pair-blocks-report.txt
check "level 0 writes version 2" grep -qx 'format:      Xelo file, version 2.1' pair-blocks-report.txt
check "inspect counts each channel's storage" test "$(grep -c '^channel 2: *0 blocks, 0 plain, 3 packed, 0 predicted' pair-blocks-report.txt)" -eq 1
check "inspect names a side and its order" test "$(grep -c 'channel 1 plain [0-9]* (order 2, side), channel 2 packed [0-9]* (order 2)' pair-blocks-report.txt)" -eq 3
"$xelo" compress -q --level 0 --max-order 1 --pairs none --frame-length 1000 pair.wav pair-plain.xelo
"$xelo" inspect -v pair-plain.xelo > pair-plain.txt
check "inspect counts each channel's codes over its blocks" test "$(grep -c '^channel [12]: *3 blocks' pair-plain.txt)" -eq 2
check "inspect counts the codes of a class" grep -q '^  class 3 (|step| 112-239): [1-9]' pair-plain.txt
# A channel with no block (its stretches packed or plain) has no codes to count, and shows none.
seq 1000 1100 > ramp-packed.txt
"$xelo" compress -q ramp-packed.txt ramp-packed.xelo
"$xelo" inspect ramp-packed.xelo > ramp-packed-report.txt
check "inspect of a channel with no block names no classes" \
  test "$(grep -c '0 blocks' ramp-packed-report.txt)" -eq 1 -a "$(grep -c '^  class' ramp-packed-report.txt)" -eq 0
check "--max-order 1 --pairs none: no order or side named" test "$(grep -c 'order\|side' pair-plain.txt)" -eq 0
check "order and pair make the file smaller ($(stat -c %s pair.xelo) against $(stat -c %s pair-plain.xelo) bytes)" \
  test "$(stat -c %s pair.xelo)" -lt "$(stat -c %s pair-plain.xelo)"
"$xelo" decompress -q pair-plain.xelo back-plain.wav
same_wav pair.wav back-plain.wav && pass || fail "pair-plain.xelo decompressed is not pair.wav"
# 4294967297 is 1 modulo 2^32: a channel number past 32 bits is refused, not wrapped to 1.
expect 2 "--pairs 1+3: channels 1 and 3 are not adjacent" "$xelo" compress -f --pairs 1+3 pair.wav bad-coding.xelo
expect 2 "--pairs 2+3: channels 2 and 3 are not among the 2 channels" "$xelo" compress -f --pairs 2+3 pair.wav bad-coding.xelo
expect 2 "--pairs 0+1: channels 0 and 1 are not among the 2 channels" "$xelo" compress -f --pairs 0+1 pair.wav bad-coding.xelo
expect 2 "--pairs 1+2,1+2: pairs overlap at channels 1 and 2" "$xelo" compress -f --pairs 1+2,1+2 pair.wav bad-coding.xelo
# The file's options are wrong usage, told before any input is looked at; those that depend on
# the channels once the input says how many it has.
expect 2 '--rate takes a number of hertz greater than 0, not "fast"' "$xelo" compress --rate fast no-such-input.txt bad-coding.xelo
expect 2 '--pairs 1-2: "1-2" is not two channels joined by +' "$xelo" compress --pairs 1-2 no-such-input.txt bad-coding.xelo
expect 2 "--frame-length: frames of 16777216 values of 5 channels, more than the 67108864 values a frame holds" \
  "$xelo" compress -f --channels 5 --frame-length 16777216 stereo.txt bad-coding.xelo
for bad in "--level 5" "--level -1" "--max-order 4" "--max-order 0" "--pairs 1+3" "--pairs 2+3" "--pairs 1+2,1+2" "--pairs x" "--pairs 1+" "--pairs 1+2," \
  "--pairs 4294967297+4294967298"; do
  # shellcheck disable=SC2086
  "$xelo" compress -q -f $bad pair.wav bad-coding.xelo 2>/dev/null; status=$?
  check "compress $bad is a usage error ($status)" test $status -eq 2
  check "compress $bad leaves no file" test ! -e bad-coding.xelo
done
frame_at() { sed -n "s/^  frame $1: .* bytes at byte \([0-9]*\),.*/\1/p" pair-report.txt; }
frame1=$(frame_at 1) frame2=$(frame_at 2)

# Bare blocks still both ways: by the ending .blk, --to block and --from block.
"$xelo" compress -q values.txt v.xelo
expect 0 "tag:" "$xelo" inspect values.blk
while IFS='|' read -r args; do
  # shellcheck disable=SC2086
  "$xelo" compress -q $args; same v.xelo from-block.xelo; rm -f from-block.xelo
done <<'EOF'
values.blk from-block.xelo
--from block values.blk from-block.xelo
--from block values.blk --to xelo from-block.xelo
EOF
for args in "v.xelo v-back.blk" "--to block v.xelo v-back.blk"; do
  # shellcheck disable=SC2086
  "$xelo" decompress -q $args; same values.blk v-back.blk; rm -f v-back.blk
done
expect 1 "pair.xelo: holds 2 channels; a bare block holds one" "$xelo" decompress pair.xelo x.blk
expect 1 "pair.xelo: not a block: its tag is 89 58 45 4C" "$xelo" decompress --from block pair.xelo x.txt
check "refused blocks leave nothing" test ! -e x.blk -a ! -e x.txt
expect 2 "--to takes xelo or block, not \"wav\"" "$xelo" compress --to wav values.txt x.wav
# A Xelo file is input to compress too: recoded with other frames, or into a bare block.
expect 0 "pair.xelo: 6000 values (2 channels) -> pair-500.xelo" "$xelo" compress --frame-length 500 pair.xelo pair-500.xelo
expect 0 "frames:      6" "$xelo" inspect pair-500.xelo
"$xelo" decompress -q pair-500.xelo pair-500.wav
same_wav pair.wav pair-500.wav && pass || fail "a recoded file holds other samples"
"$xelo" compress -q v.xelo v-recoded.blk
same values.blk v-recoded.blk

# Slices in values and in seconds; only the frames a slice touches are read.
seq 0 19 > ramp.txt
"$xelo" compress -q --rate 10 --frame-length 4 ramp.txt ramp.xelo
while IFS='|' read -r range values; do
  got=$("$xelo" decompress -q --range "$range" --to text ramp.xelo - | tr '\n' ' ')
  [[ $got == "$values" ]] && pass || fail "--range $range gave '$got', wanted '$values'"
done <<'EOF'
5:9|5 6 7 8 
:3|0 1 2 
17:|17 18 19 
4:4|
:|0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 
0.5s:0.9s|5 6 7 8 
1.7s:|17 18 19 
:0.25s|0 1 2 
3:0.6s|3 4 5 
1.5s:2s|15 16 17 18 19 
2s:|
EOF
while IFS='|' read -r file range text; do
  expect 2 "$text" "$xelo" decompress --range "$range" "$file" x.txt
done <<'EOF'
ramp.xelo|5:21|--range 5:21 ends past the file's 20 values
ramp.xelo|21:|--range 21: starts past the file's 20 values
ramp.xelo|9:5|--range 9:5 starts after it ends
ramp.xelo|0.3s:2.1s|--range 0.3s:2.1s ends past the file's 20 values (2 s at 10 Hz)
ramp.xelo|5s:6s|--range 5s:6s starts past the file's 20 values (2 s at 10 Hz)
ramp.xelo|2.01s:|--range 2.01s: starts past the file's 20 values (2 s at 10 Hz)
ramp.xelo|5|--range takes A:B in values
ramp.xelo|1.5:3|--range takes A:B in values
ramp.xelo|-1:3|--range takes A:B in values
v.xelo|0s:1s|--range in seconds needs a sample rate, and the file has none
v.xelo|0:1s|--range in seconds needs a sample rate, and the file has none
v.xelo|1s:|--range in seconds needs a sample rate, and the file has none
values.blk|1:2|--range does not apply: the input is a bare block
EOF
check "refused slices leave nothing" test ! -e x.txt

# Damage: verify names the frame, decompress refuses it, slices elsewhere still read, inspect
# reports it, recover keeps every other frame.
expect 0 "pair.xelo: sound: 3 frames, 3000 values per channel" "$xelo" verify pair.xelo
expect 0 "values.blk: no fault found in a bare block of 7 values; a bare block carries no checksum" "$xelo" verify values.blk
expect 3 "three-cut.blk: cut short or damaged" "$xelo" verify three-cut.blk
cp pair.xelo damaged.xelo
printf '\xff' | dd of=damaged.xelo bs=1 seek=$((frame1 + 100)) conv=notrunc 2>/dev/null
expect 3 "damaged.xelo: frame 1 (values 1000 to 1999" "$xelo" verify damaged.xelo
out=$("$xelo" verify -q damaged.xelo 2>&1); status=$?
check "verify -q answers by its status alone ($status, '$out')" test $status -eq 3 -a -z "$out"
expect 3 "checksums:   1 fault" "$xelo" inspect damaged.xelo
expect 1 "damaged.xelo: frame 1 (values 1000 to 1999" "$xelo" decompress damaged.xelo x.wav
expect 1 "damaged.xelo: frame 1 (values 1000 to 1999" "$xelo" decompress --range 1500:1501 damaged.xelo x.txt
check "a damaged file leaves no output" test ! -e x.wav -a ! -e x.txt
"$xelo" decompress -q --to raw-i32 pair.xelo pair.raw
for range in 0:1000 2000:3000; do
  "$xelo" decompress -q --range $range --to raw-i32 damaged.xelo damaged-$range.raw
  "$xelo" decompress -q --range $range --to raw-i32 pair.xelo pair-$range.raw
  same pair-$range.raw damaged-$range.raw
done
expect 3 "damaged.xelo: lost values 1000 to 1999: " "$xelo" recover damaged.xelo recovered.xelo
expect 0 "recovered.xelo: sound: 2 frames, 2000 values per channel" "$xelo" verify recovered.xelo
"$xelo" decompress -q --to raw-i32 recovered.xelo recovered.raw
cat pair-0:1000.raw pair-2000:3000.raw > kept.raw
same kept.raw recovered.raw
expect 0 "8000 Hz" "$xelo" inspect recovered.xelo
expect 0 "nothing lost" "$xelo" recover pair.xelo recovered-sound.xelo
expect 1 "recovered.xelo: exists; use --force" "$xelo" recover damaged.xelo recovered.xelo
no_partial

# A damaged header: inspect and verify report it, recover keeps every frame and says what the
# header alone held.
cp pair.xelo header-damaged.xelo
printf '\x05' | dd of=header-damaged.xelo bs=1 seek=20 conv=notrunc 2>/dev/null
expect 3 "header:      header-damaged.xelo: header checksum mismatch" "$xelo" inspect header-damaged.xelo
expect 3 "header-damaged.xelo: header checksum mismatch" "$xelo" verify header-damaged.xelo
expect 3 "its sample rate, start time, sample bits and attributes are lost" "$xelo" recover header-damaged.xelo header-recovered.xelo
"$xelo" decompress -q --to raw-i32 header-recovered.xelo header-recovered.raw
same pair.raw header-recovered.raw
# Whichever byte of the header is damaged (its magic number too, while the rest of the file still
# says what it is), decompress, inspect and verify say so in one line with what keeps the frames;
# verify exits 3 and counts the frames it finds sound. What is plainly no Xelo file keeps its
# message.
while IFS='|' read -r byte value fault; do
  cp pair.xelo hd.xelo; printf %b "$value" | dd of=hd.xelo bs=1 seek="$byte" conv=notrunc 2>/dev/null
  expect 3 "hd.xelo: $fault; 'xelo recover FILE OUT' keeps its frames" "$xelo" verify hd.xelo
  expect 3 "hd.xelo: damaged: its header; 3 frames sound, found by scanning" "$xelo" verify hd.xelo
  expect 3 "header:      hd.xelo: $fault; 'xelo recover FILE OUT' keeps its frames" "$xelo" inspect hd.xelo
  "$xelo" decompress hd.xelo x.txt 2> hd-error.txt; status=$?
  check "decompress of a header damaged at byte $byte: exit 1, one line, the hint ($status: $(cat hd-error.txt))" \
    test $status -eq 1 -a "$(wc -l < hd-error.txt)" -eq 1 -a ! -e x.txt \
    -a "$(grep -cF "hd.xelo: $fault; 'xelo recover FILE OUT' keeps its frames" hd-error.txt)" -eq 1
done <<'EOF'
20|\x05|header checksum mismatch: its bytes are damaged
8|\x09|header damaged: its version reads 9.1, yet the header checks as version 3 with those bytes restored
0|\x88|header damaged: its magic number reads 88 58 45 4C 4F 0D 0A 1A, not 89 58 45 4C 4F 0D 0A 1A
2|\x00|header damaged: its magic number reads 89 58 00 4C 4F 0D 0A 1A, not 89 58 45 4C 4F 0D 0A 1A
6|\x0d|header damaged: its magic number reads 89 58 45 4C 4F 0D 0D 1A, not 89 58 45 4C 4F 0D 0A 1A
EOF
# A version 1 file (made here from one coded as version 1 codes it: order 1, no pairs) is read,
# and damage to its header (its version bytes too) is damage, named with the hint to recover, as
# in a version 2 file: not a newer writer's file.
"$xelo" compress -q --max-order 1 --pairs none --frame-length 1000 pair.wav v1.xelo
"$py" - v1.xelo <<'PY'
import struct, sys
def crc32c(data):
    c = 0xFFFFFFFF
    for x in data:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ (0x82F63B78 & -(c & 1))
    return c ^ 0xFFFFFFFF
f = bytearray(open(sys.argv[1], "rb").read())
f[8] = 1
f[10] = 0  # version 1.0
end = struct.unpack_from("<I", f, 12)[0] + struct.unpack_from("<I", f, 44)[0]
struct.pack_into("<I", f, end, crc32c(f[:end]))
open(sys.argv[1], "wb").write(f)
PY
expect 0 "sound: 3 frames" "$xelo" verify v1.xelo
while IFS='|' read -r byte value fault; do
  cp v1.xelo v1-damaged.xelo; printf %b "$value" | dd of=v1-damaged.xelo bs=1 seek="$byte" conv=notrunc 2>/dev/null
  expect 3 "v1-damaged.xelo: $fault; 'xelo recover FILE OUT' keeps its frames" "$xelo" verify v1-damaged.xelo
done <<'EOF'
20|\x05|header checksum mismatch: its bytes are damaged
8|\x09|header damaged: its version reads 9.0, yet the header checks as version 1 with those bytes restored
EOF
expect 1 "pair.wav: not a block: its tag is 52 49 46 46" "$xelo" verify pair.wav
# No values at all: a file of header, empty index and trailer, read back as nothing.
: > nothing.txt
expect 0 "nothing.txt: 0 values -> nothing.xelo" "$xelo" compress nothing.txt nothing.xelo
expect 0 "sound: 0 frames" "$xelo" verify nothing.xelo
"$xelo" decompress -q nothing.xelo nothing-back.txt
same nothing.txt nothing-back.txt

# A file cut short: complete frames are read, the missing index and the cut frame are said; a
# whole decompress exits 3, for a file without its index may have lost its end unseen, unless
# --lenient asks for what its whole frames hold.
size=$(stat -c %s pair.xelo)
while IFS='|' read -r bytes status text; do
  head -c "$bytes" pair.xelo > cut.xelo
  rm -f cut.raw
  expect "$status" "$text" "$xelo" decompress --to raw-i32 cut.xelo cut.raw
done <<EOF
30|1|cut.xelo: 
$((frame2 + 100))|3|cut.xelo: no index: the file ends inside a frame after frame 1
$((frame2 + 100))|3|the file ends inside frame 2 (values 2000 to 2999)
$frame2|3|warning: cut.xelo: no index: the file ends after frame 1
$frame2|3|--lenient takes the values its whole frames hold
$((size - 10))|3|warning: cut.xelo: no index
EOF
for bytes in $frame2 $((frame2 + 100)) $((size - 10)); do
  head -c "$bytes" pair.xelo > cut.xelo
  expect 0 "warning: cut.xelo: no index" "$xelo" decompress --lenient --force --to raw-i32 cut.xelo cut.raw
done
head -c "$frame2" pair.xelo > cut.xelo
out=$("$xelo" decompress -q --force --to raw-i32 cut.xelo cut.raw 2>&1); status=$?
check "under -q the exit status alone tells a file without its index (exit $status: $out)" test $status -eq 3 -a -z "$out"
head -c $((frame2 + 100)) pair.xelo > cut.xelo
rm -f cut.raw
"$xelo" decompress -q --to raw-i32 cut.xelo cut.raw
head -c 16000 pair.raw > pair-first-two.raw  # two frames of two 4-byte values a sample
same pair-first-two.raw cut.raw
expect 0 "" "$xelo" decompress --range 0:1500 cut.xelo cut-slice.txt
expect 3 "cut.xelo: bytes $frame2 to $((frame2 + 99)): the file ends inside frame 2" "$xelo" verify cut.xelo
expect 3 "cut.xelo: lost values from 2000 to the end" "$xelo" recover cut.xelo cut-recovered.xelo
# Bytes after the last frame that are not this file's (garbage appended, another file joined
# after a whole one or after one cut between frames) are named for what they are: a whole
# decompress writes the first file's values and exits 3, verify and inspect say so too, and an
# append (which would cut them off) and a recode refuse the file.
head -c "$frame2" pair.xelo > between.xelo
printf 'junk\n' > junk.txt
while IFS='|' read -r parts values fault; do
  # shellcheck disable=SC2086
  cat $parts > joined.xelo
  rm -f joined.raw
  expect 3 "joined.xelo: $fault; the $values values per channel before it were written" \
    "$xelo" decompress --to raw-i32 joined.xelo joined.raw
  head -c $((values * 8)) pair.raw > joined-want.raw
  same joined-want.raw joined.raw
  expect 3 "joined.xelo: $fault" "$xelo" verify joined.xelo
  expect 3 "index:       missing: $fault" "$xelo" inspect joined.xelo
  cp joined.xelo joined-before.xelo
  expect 1 "joined.xelo: $fault; an append would cut them off" "$xelo" compress -a joined.xelo pair.wav
  same joined-before.xelo joined.xelo
  expect 1 "joined.xelo: $fault" "$xelo" compress joined.xelo x.xelo
done <<EOF
pair.xelo junk.txt|3000|5 bytes after the file's end at byte $size are not part of it
pair.xelo v.xelo|3000|$(stat -c %s v.xelo) bytes after the file's end at byte $size are not part of it (another Xelo file starts there: two files joined?)
between.xelo v.xelo|2000|bytes $frame2 to $((frame2 + $(stat -c %s v.xelo) - 1)), after frame 1 (values 1000 to 1999), are not part of this file's frames (another Xelo file starts there: two files joined?)
between.xelo junk.txt|2000|bytes $frame2 to $((frame2 + 4)), after frame 1 (values 1000 to 1999), are not part of this file's frames (another file joined after it?)
EOF

# Damage among the frames is named before bytes after them that are not the file's, and a gap
# is named by the values it loses: from the value after the last sound frame to the one before
# the next.
cp between.xelo damaged-between.xelo
printf '\x55' | dd of=damaged-between.xelo bs=1 seek=$(($(frame_at 0) + 60)) conv=notrunc 2>/dev/null
cat damaged-between.xelo junk.txt > damaged-joined.xelo
expect 3 "are not part of this file's frames" "$xelo" verify damaged-joined.xelo
expect 1 "damaged-joined.xelo: frame 0 (values 0 to 999): checksum mismatch" "$xelo" compress damaged-joined.xelo x.xelo
head -c $(($(stat -c %s pair.xelo) - 108)) pair.xelo > gap.xelo  # its index (3 frames) and trailer cut
printf '\x55' | dd of=gap.xelo bs=1 seek=$((frame1 + 60)) conv=notrunc 2>/dev/null
expect 3 "gap.xelo: values 1000 to 1999 are in no sound frame" "$xelo" verify gap.xelo
expect 3 "gap.xelo: bytes $frame1 to $((frame2 - 1)): frame 1 (values 1000 to 1999): checksum mismatch" "$xelo" verify gap.xelo
expect 1 "gap.xelo: values 1000 to 1999 are lost: damage at bytes $frame1 to $((frame2 - 1))" "$xelo" decompress --lenient --force gap.xelo gap.raw
rm -f damaged-*.xelo gap.xelo gap.raw
# A Xelo file is known by its content whatever its name: recoded, it keeps its header.
cp pair.xelo pair-copy.bin
expect 0 "pair-copy.bin: 6000 values (2 channels) -> pair-recoded.xelo" "$xelo" compress pair-copy.bin pair-recoded.xelo
expect 0 "rate:        8000 Hz" "$xelo" inspect pair-recoded.xelo
# An append of audio at another rate is refused before the file is touched.
$py - <<'EOF'
import wave
w = wave.open("pair16k.wav", "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(16000)
w.writeframes(bytes(40)); w.close()
EOF
cp pair.xelo pair-rate.xelo
expect 1 "pair-rate.xelo: its rate is 8000 Hz; pair16k.wav is at 16000 Hz" "$xelo" compress -a pair-rate.xelo pair16k.wav
same pair.xelo pair-rate.xelo
rm -f pair-copy.bin pair-recoded.xelo pair16k.wav pair-rate.xelo
# A WAV written through a descriptor opened to append (>>) is never sought over: it is made
# whole first, so a file it starts is a WAV.
: > appended.wav
"$xelo" decompress -q pair.xelo /dev/fd/3 --to wav 3>> appended.wav
"$xelo" decompress -q pair.xelo direct.wav
same direct.wav appended.wav
rm -f appended.wav direct.wav

# Every cut of a small file: the complete frames are read, always; a cut in the header exits 1,
# any other short of the whole file 3 (its index is gone), and with --lenient 0; never fewer
# values with exit 0 but where the frames end.
seq 1 12 > twelve.txt
"$xelo" compress -q --frame-length 4 twelve.txt twelve.xelo
"$xelo" inspect -v twelve.xelo > twelve-report.txt
mapfile -t frame_ends < <(sed -n 's/^  frame [0-9]*: values .*, \([0-9]*\) bytes at byte \([0-9]*\),.*/\1 \2/p' twelve-report.txt | awk '{print $1 + $2}')
header_end=$(sed -n 's/^  frame 0: .* bytes at byte \([0-9]*\),.*/\1/p' twelve-report.txt)
size=$(stat -c %s twelve.xelo) wrong=""
for ((n = 0; n <= size; n++)); do
  head -c $n twelve.xelo > twelve-cut.xelo
  rm -f twelve-cut.txt
  "$xelo" decompress -q --to text twelve-cut.xelo twelve-cut.txt 2>/dev/null; status=$?
  rm -f twelve-cut.txt
  "$xelo" decompress -q --lenient --to text twelve-cut.xelo twelve-cut.txt 2>/dev/null; lenient=$?
  complete=0
  for e in "${frame_ends[@]}"; do ((e <= n)) && complete=$((complete + 1)); done
  if ((n < header_end)); then want=1 want_lenient=1
  elif ((n < size)); then want=3 want_lenient=0
  else want=0 want_lenient=0; fi
  got=$( [[ -e twelve-cut.txt ]] && tr '\n' ' ' < twelve-cut.txt)
  expected=$( ((want != 1 && complete > 0)) && seq 1 $((4 * complete)) | tr '\n' ' ')
  if [[ $status -ne $want || $lenient -ne $want_lenient || $got != "$expected" ]]; then
    wrong="cut at $n of $size bytes: exit $status and $lenient with --lenient (wanted $want and $want_lenient), values '$got' (wanted '$expected')"; break
  fi
done
check "every cut reads its complete frames${wrong:+: $wrong}" test -z "$wrong"

# Every byte of a small file changed in turn: no decompress exits 0 with other values than the
# file's, and verify passes only what decompresses to them.
mkdir -p flipped
$py - twelve.xelo flipped <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
for i in range(len(data)):
    changed = bytearray(data); changed[i] ^= 0xFF
    open("%s/%d.xelo" % (sys.argv[2], i), "wb").write(changed)
EOF
wrong="" caught=0
for ((i = 0; i < size; i++)); do
  rm -f flipped.txt
  "$xelo" decompress -q --to text flipped/$i.xelo flipped.txt 2>/dev/null; status=$?
  "$xelo" verify -q flipped/$i.xelo; verified=$?
  ((verified == 3)) && caught=$((caught + 1))
  if [[ $status -eq 0 ]] && ! cmp -s flipped.txt twelve.txt; then wrong="byte $i: decompress exits 0 with other values"; break; fi
  if [[ $verified -eq 0 && $status -ne 0 ]]; then wrong="byte $i: verify passes what decompress refuses"; break; fi
done
check "no changed byte gives wrong values silently${wrong:+: $wrong}" test -z "$wrong"
check "verify catches changed bytes ($caught of $size)" test "$caught" -gt $((size * 9 / 10))

# A compress killed while it streams (SIGKILL: nothing can be tidied) has written every frame
# it filled: the file reads without its index, and says so.
rm -f slow-values; mkfifo slow-values
"$xelo" compress -q --frame-length 4 --from text slow-values - < /dev/null > killed.xelo &
job=$!
exec 3> slow-values
seq 1 10 >&3
got=""
for _ in $(seq 200); do
  got=$("$xelo" decompress -q --to text killed.xelo - 2>/dev/null | tr '\n' ' ')
  [[ $got == "1 2 3 4 5 6 7 8 " ]] && break; sleep 0.05
done
kill -KILL $job; { wait $job; } 2>/dev/null
exec 3>&-
check "a killed compress left its two full frames ('$got')" test "$got" = "1 2 3 4 5 6 7 8 "
expect 3 "warning: killed.xelo: no index: the file ends after frame 1" "$xelo" decompress --to text killed.xelo killed.txt

# Appending: twice, then the whole equals the parts joined; a mismatch leaves the file as it was.
printf '%s\n' 1 2 3 > part1.txt; seq 4 10 > part2.txt; seq 11 12 > part3.txt
"$xelo" compress -q --frame-length 4 part1.txt appended.xelo
expect 0 "part2.txt: 7 values appended to appended.xelo: 10 values per channel now" "$xelo" compress -a appended.xelo part2.txt
expect 0 "12 values per channel now" "$xelo" compress --append appended.xelo part3.txt
"$xelo" decompress -q appended.xelo appended.txt
cat part1.txt part2.txt part3.txt > parts.txt
same parts.txt appended.txt
expect 0 "sound" "$xelo" verify appended.xelo
cp pair.xelo pair-longer.xelo
expect 0 "6000 values per channel now" "$xelo" compress -a pair-longer.xelo pair.wav
"$xelo" decompress -q --to raw-i32 pair-longer.xelo pair-longer.raw
cat pair.raw pair.raw > pair-twice.raw
same pair-twice.raw pair-longer.raw
cp appended.xelo appended-before.xelo
while IFS='|' read -r status text args; do
  # shellcheck disable=SC2086
  expect "$status" "$text" "$xelo" compress $args
  same appended-before.xelo appended.xelo
done <<'EOF'
1|appended.xelo: holds 1 channel; pair.wav gives 2 channels|-a appended.xelo pair.wav
1|appended.xelo: holds signed values; part1.txt gives unsigned ones|--unsigned -a appended.xelo part1.txt
1|appended.xelo: is the input file|-a appended.xelo appended.xelo
2|--rate does not apply: an append keeps the file's header|--rate 5 -a appended.xelo part1.txt
2|--force does not apply: an append adds to a Xelo file in place|-f -a appended.xelo part1.txt
2|compress --append FILE takes one IN|-a appended.xelo part1.txt other.xelo
1|part3.txt.missing: cannot open|-a appended.xelo part3.txt.missing
EOF
expect 1 "missing.xelo" "$xelo" compress -a missing.xelo part1.txt
check "a refused append makes no file" test ! -e missing.xelo
# A file that knows its sample width takes only values that fit it, checked before anything is
# touched; raw and text values take its channel count unless --channels says otherwise.
$py - <<'EOF'
import wave
w = wave.open("pair24.wav", "wb"); w.setnchannels(2); w.setsampwidth(3); w.setframerate(8000)
w.writeframes(bytes(6 * 10)); w.close()
EOF
printf '%s\n' 1 -2 3 32768 > wide.txt; printf '%s\n' -32769 0 > low.txt; printf '%s\n' 32767 -32768 > edge.txt
cp pair.xelo pair-16.xelo; cp pair.xelo pair-16-before.xelo
while IFS='|' read -r status text args; do
  # shellcheck disable=SC2086
  expect "$status" "$text" "$xelo" compress $args
  same pair-16-before.xelo pair-16.xelo
done <<'EOF'
1|pair-16.xelo: holds 16-bit samples; pair24.wav gives 24-bit ones|-a pair-16.xelo pair24.wav
1|wide.txt: value 32768 at index 3 does not fit pair-16.xelo's 16-bit signed samples (-32768 to 32767)|-a pair-16.xelo wide.txt
1|low.txt: value -32769 at index 0 does not fit pair-16.xelo's 16-bit signed samples|-a pair-16.xelo low.txt
1|pair-16.xelo: holds 2 channels; edge.txt gives 1 channel|--channels 1 -a pair-16.xelo edge.txt
2|--append takes the Xelo file right after it (--append FILE IN), not "--channels"|-a --channels 2 pair-16.xelo edge.txt
EOF
expect 0 "edge.txt: 2 values (2 channels) appended to pair-16.xelo: 3001 values per channel now" "$xelo" compress -a pair-16.xelo edge.txt
expect 0 "6002 values (2 channels) -> pair-16.wav" "$xelo" decompress pair-16.xelo pair-16.wav

# Raw and text input: channels, rate, start and attributes go into the header.
$py -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<12i", *[c * 100 + s for s in range(4) for c in range(3)]))' > three.raw
expect 0 "three.raw: 12 values (3 channels) -> three.xelo" "$xelo" compress --channels 3 --rate 100.5 \
  --start 2026-12-23T10:00:00.25Z --attr station=ABC --attr "place=a=b" three.raw three.xelo
"$xelo" inspect three.xelo > three-report.txt
while IFS= read -r line; do
  grep -qxF -- "$line" three-report.txt && pass || fail "inspect lacks \"$line\": $(cat three-report.txt)"
done <<'EOF'
values:      signed 32-bit, 3 channels
rate:        100.5 Hz
start:       2026-12-23T10:00:00.25Z
attributes:  {"station":"ABC","place":"a=b"}
length:      4 values per channel
EOF
"$xelo" decompress -q three.xelo three-back.raw
same three.raw three-back.raw
check "CSV holds a row a sample, a column a channel" test "$("$xelo" decompress -q --to csv three.xelo - | sed -n 2p)" = "1,101,201"
# ... and reads back as those channels: a row's fields are its samples' values.
"$xelo" decompress -q --to csv three.xelo three.csv
expect 0 "three.csv: 12 values (3 channels) -> three-again.xelo" "$xelo" compress three.csv three-again.xelo
"$xelo" decompress -q --to csv three-again.xelo three-again.csv
same three.csv three-again.csv
expect 2 "--channels 2: the rows of three.csv hold 3 fields" "$xelo" compress --channels 2 three.csv x.xelo
printf '%s\n' 1 2 3 4 5 > five.txt
while IFS='|' read -r status text args; do
  # shellcheck disable=SC2086
  expect "$status" "$text" "$xelo" compress $args
done <<'EOF'
1|five.txt: 5 values do not make whole samples of 2 channels|--channels 2 five.txt x.xelo
2|--start takes a time in UTC as 2026-12-23T10:00:00Z|--start 2026-12-23T10:00:00 five.txt x.xelo
2|no such date or time|--start 2026-02-29T10:00:00Z five.txt x.xelo
2|--attr takes key=value, not "station"|--attr station five.txt x.xelo
2|--attr station is given twice|--attr station=A --attr place=B --attr station=C five.txt x.xelo
2|--rate takes a number of hertz greater than 0, not "0"|--rate 0 five.txt x.xelo
2|--rate does not apply: a bare block holds values only|--rate 8000 five.txt x.blk
2|--channels does not apply: the audio file says how many it has|--channels 2 pair.wav x.xelo
2|--frame-length takes a whole number from 1 to 16777216, not "0"|--frame-length 0 five.txt x.xelo
EOF
check "refused headers leave nothing" test ! -e x.xelo -a ! -e x.blk
expect 0 "start:       2024-02-29T23:59:59.000000001Z" bash -c "'$xelo' compress -q --start 2024-02-29T23:59:59.000000001Z five.txt leap.xelo && '$xelo' inspect leap.xelo"
# Raw and text values stream into a file in pieces: lines cut by a piece's end, CRLF and lone CR
# ends among them, read as whole; errors name the right line; memory stays bounded by a frame.
$py - <<'EOF'
for name, end in (("lf", "\n"), ("crlf", "\r\n"), ("cr", "\r")):
    with open("long-%s.txt" % name, "w", newline="") as f:
        f.write("\ufeff" + "".join("%d%s" % ((i * 7919) % 200003 - 100000, end) for i in range(300000)))
with open("long-values.txt", "w") as f:
    f.write("".join("%d\n" % ((i * 7919) % 200003 - 100000) for i in range(300000)))
with open("long-bad.txt", "w") as f:
    f.write("".join("%d\n" % i for i in range(249999)) + "x\n1\n")
EOF
for name in lf crlf cr; do
  "$xelo" compress -q --from text - long-$name.xelo < long-$name.txt
  "$xelo" decompress -q long-$name.xelo long-$name-back.txt
  same long-values.txt long-$name-back.txt
done
while IFS='|' read -r status text args; do
  expect "$status" "$text" bash -c "$args"
done <<EOF
1|standard input:250000: not an integer: "x"|'$xelo' compress --from text - x.xelo < long-bad.txt
1|standard input: 5 values do not make whole samples of 2 channels|'$xelo' compress --channels 2 --from text - x.xelo < five.txt
EOF
check "an input file refused half-way leaves nothing" test ! -e x.xelo
# A stream cannot be read again: what it gave before a fault is kept, a whole file.
while IFS='|' read -r text kept args; do
  rm -f x.xelo
  expect 1 "$text" bash -c "$args"
  check "a stream refused half-way keeps what came before ($kept)" \
    test "$("$xelo" decompress -q --to text x.xelo - | tr '\n' ' ')" = "$kept"
done <<EOF
standard input: 7 bytes are not a whole number of 32-bit values|875770417 |printf '1234567' | '$xelo' compress --from raw-i32 - x.xelo
x.xelo: kept the 4 values (2 channels) read before it, a whole file|1 2 3 4 |cat five.txt | '$xelo' compress --channels 2 --from text - x.xelo
EOF
rm -f x.xelo
expect 1 "standard input:1: not an integer" bash -c "echo x | '$xelo' compress --from text - x.xelo"
check "a stream refused before its first value leaves nothing" test ! -e x.xelo
no_partial
if (ulimit -v 200000; "$xelo" --help > /dev/null 2>&1); then
  (ulimit -v 200000; head -c 400000000 /dev/zero | "$xelo" compress -q --from raw-i32 - piped-big.xelo); status=$?
  check "400 MB through a pipe under a 200 MB memory limit (exit $status)" test $status -eq 0
  expect 0 "length:      100000000 values per channel" "$xelo" inspect piped-big.xelo
  rm -f piped-big.xelo
fi
# Threads: the same file, values and reports for every count; counts outside 1..256 refused.
seq -50000 7 250000 > thr-values.txt
"$xelo" compress -q -T 1 --frame-length 1000 thr-values.txt thr-t1.xelo
for t in 2 8; do
  "$xelo" compress -q --threads $t --frame-length 1000 thr-values.txt thr-t$t.xelo
  same thr-t1.xelo thr-t$t.xelo
  "$xelo" decompress -q -T $t --to text thr-t1.xelo thr-back$t.txt
  same thr-values.txt thr-back$t.txt
  "$xelo" decompress -q -T $t --to text --range 1500:40500 thr-t1.xelo thr-part$t.txt
done
same thr-part2.txt thr-part8.txt
# Every output is converted on the threads that decode: the same bytes for every count, raw
# written at its place in a new file or in order into a pipe, CSV, audio; and a sample that does
# not fit is the first one whatever the count.
"$xelo" compress -q --channels 3 --frame-length 999 thr-values.txt thr-three.xelo
seq 1 60000 > thr-rise.txt  # past 16 bits from its 32768th value, in every frame after that
"$xelo" compress -q --channels 3 --frame-length 999 thr-rise.txt thr-rise.xelo
for t in 1 2 8; do
  "$xelo" decompress -q -T $t thr-three.xelo thr-raw$t.i32
  "$xelo" decompress -q -T $t --to raw-i32 thr-three.xelo - | cat > thr-pipe$t.i32
  "$xelo" decompress -q -T $t --to csv thr-three.xelo thr-rows$t.csv
  "$xelo" decompress -q -T $t --bits 24 thr-three.xelo thr-sound$t.wav
  "$xelo" decompress -q -T $t --bits 16 thr-rise.xelo thr-loud.wav 2> thr-loud$t.txt
done
"$xelo" compress -q --from raw-i32 -T 1 thr-raw1.i32 thr-raw.xelo
"$xelo" decompress -q --to text thr-raw.xelo thr-raw.txt
same thr-values.txt thr-raw.txt
check "CSV rows of three values" test "$(sed -n 2p thr-rows1.csv)" = "-49979,-49972,-49965"
for t in 2 8; do
  same thr-raw1.i32 thr-raw$t.i32
  same thr-raw1.i32 thr-pipe$t.i32
  same thr-rows1.csv thr-rows$t.csv
  same thr-sound1.wav thr-sound$t.wav
  same thr-loud1.txt thr-loud$t.txt
done
check "a sample past 16 bits is named ($(cat thr-loud8.txt))" grep -q "value 32768 at index 32767 does not fit a 16-bit sample" thr-loud8.txt
# Text of a file parsed a piece a thread (pieces of about 1 MB): the same file for every count,
# and a fault past the first pieces named at its line, with LF, CRLF and lone CR line ends.
seq 1 400000 > thr-long.txt
(seq 1 500000; echo "12x"; seq 1 1000) > thr-bad-lf.txt
(seq 1 500000 | sed 's/$/\r/'; echo "12x"; seq 5) > thr-bad-crlf.txt
# Lone CRs and LFs in turn: the pieces end at LFs and count the CRs between.
(seq 1 500000 | awk '{ printf "%s%s", $0, (NR % 2 ? "\r" : "\n") }'; printf '12x\r1\r') > thr-bad-cr.txt
for t in 1 3; do
  "$xelo" compress -q -T $t thr-long.txt thr-long$t.xelo
  for ends in lf crlf cr; do
    "$xelo" compress -q -T $t thr-bad-$ends.txt thr-bad.xelo 2> thr-bad-$ends$t.txt
  done
done
same thr-long1.xelo thr-long3.xelo
for ends in lf crlf cr; do
  same thr-bad-${ends}1.txt thr-bad-${ends}3.txt
  check "a fault past the first pieces names its line ($ends: $(cat thr-bad-${ends}3.txt))" \
    grep -q "thr-bad-$ends.txt:500001: not an integer" thr-bad-${ends}3.txt
done
# Frames wider than the text one thread makes ahead (2^20 values): the rest made in order.
seq -1500000 1499999 > thr-wide.txt
"$xelo" compress -q --frame-length 1400000 thr-wide.txt thr-wide.xelo
"$xelo" compress -q --channels 2 --frame-length 700001 thr-wide.txt thr-wide2.xelo
for t in 1 3; do
  "$xelo" decompress -q -T $t --to text thr-wide.xelo thr-wide$t.txt
  same thr-wide.txt thr-wide$t.txt
  "$xelo" decompress -q -T $t --to csv thr-wide2.xelo thr-wide$t.csv
done
same thr-wide1.csv thr-wide3.csv
check "CSV rows of wide frames are whole rows" test "$(paste -d, - - < thr-wide.txt | cmp - thr-wide1.csv && echo same)" = same
# Text of every width, both ends of both kinds.
printf '%s\n' -2147483648 -1000000000 -999999999 -100000 -99 -10 -9 -1 0 1 9 10 99 100 999 1000 \
  99999 100000 999999999 1000000000 2147483647 > thr-edges.txt
printf '%s\n' 0 9 10 4294967295 4000000000 1000000000 999999999 2147483648 > thr-unsigned.txt
"$xelo" compress -q --frame-length 7 thr-edges.txt thr-edges.xelo
"$xelo" compress -q --unsigned --frame-length 3 thr-unsigned.txt thr-unsigned.xelo
for t in 1 3; do
  "$xelo" decompress -q -T $t --to text thr-edges.xelo thr-edges$t.txt
  same thr-edges.txt thr-edges$t.txt
  "$xelo" decompress -q -T $t --to text thr-unsigned.xelo thr-unsigned$t.txt
  same thr-unsigned.txt thr-unsigned$t.txt
done
expect 0 "sound: 43 frames" "$xelo" verify -T 8 thr-t1.xelo
thr_size=$(stat -c %s thr-t1.xelo)  # a steady count codes small: damage by its size
printf '\x55' | dd of=thr-t1.xelo bs=1 seek=$((thr_size / 3)) conv=notrunc 2>/dev/null
printf '\x55' | dd of=thr-t1.xelo bs=1 seek=$((thr_size * 2 / 3)) conv=notrunc 2>/dev/null
"$xelo" verify -T 1 thr-t1.xelo > thr-v1.txt; "$xelo" verify -T 8 thr-t1.xelo > thr-v8.txt
same thr-v1.txt thr-v8.txt
"$xelo" decompress -q -T 8 thr-t1.xelo thr-x8.raw 2> thr-e8.txt; "$xelo" decompress -q -T 1 thr-t1.xelo thr-x1.raw 2> thr-e1.txt
same thr-e1.txt thr-e8.txt
check "a read failing on 8 threads leaves no output" test ! -e thr-x8.raw
check "a read on 8 threads names the first damaged frame ($(cat thr-e8.txt))" grep -q "frame [0-9]* (values" thr-e8.txt
"$xelo" recover -q -T 1 thr-t1.xelo thr-r1.xelo; "$xelo" recover -q -T 8 thr-t1.xelo thr-r8.xelo
same thr-r1.xelo thr-r8.xelo
expect 2 "--threads takes a whole number from 1 to 256" "$xelo" compress -T 0 thr-values.txt thr-t0.xelo
expect 2 "--threads takes a whole number from 1 to 256" "$xelo" verify --threads 300 thr-r1.xelo
rm -f thr-*
no_partial

# --- When things go wrong: appends all or nothing, streams kept, one lock for every writer ---
wait_for() {  # wait_for COMMAND...: up to 10 s for the command to succeed
  local _
  for _ in $(seq 2000); do "$@" && return 0; sleep 0.005; done
  return 1
}
# step_until JOB COMMAND...: lets a stopped job run a few milliseconds at a time until the command
# succeeds, and leaves it stopped there: however loaded the machine, the job is caught in the
# middle of its work rather than after it.
step_until() {
  local job=$1 _; shift
  for _ in $(seq 2000); do
    "$@" && return 0
    kill -CONT "$job"; sleep 0.005; kill -STOP "$job"
  done
  return 1
}
grown() {  # grown FILE BYTES: FILE is more than BYTES larger than grow-before.xelo
  test "$(stat -c %s "$1")" -gt $(($(stat -c %s grow-before.xelo) + $2))
}
seq 1 1000 > grow.txt
"$xelo" compress -q --frame-length 2 grow.txt grow.xelo  # frames of 2: an append that takes a while
cp grow.xelo grow-before.xelo
head -c 4000000 /dev/urandom > grow-big.i32
printf '%s\n' 1001 1002 > grow-more.txt
# A write that fails half-way (a size limit, as a full disk fails it): the append is undone, said
# in one line after the fault, and nothing of it is left.
( ulimit -f $(( $(stat -c %s grow.xelo) / 1024 + 200 )); trap '' XFSZ
  exec "$xelo" compress -T 1 --append grow.xelo grow-big.i32 ) > grow-fail.txt 2>&1; status=$?
check "an append that cannot write exits 1 ($status)" test $status -eq 1
check "... names the fault and says it was undone ($(cat grow-fail.txt))" \
  grep -q "grow.xelo: the append was undone: the file is as it was before it (1000 values per channel)" grow-fail.txt
same grow-before.xelo grow.xelo
check "... and leaves no journal" test ! -e grow.xelo.append-journal
# A stop signal while it writes, early or late: undone, then the tool ends by that signal.
for signal in INT:130:-1000000 INT:130:300000 TERM:143:100000 HUP:129:200000; do
  IFS=: read -r name want bytes <<< "$signal"
  ./with-signals "$xelo" compress -T 1 --append grow.xelo grow-big.i32 2> grow-stop.txt &
  job=$!
  wait_for test -e grow.xelo.append-journal  # it has begun to change the file
  kill -STOP $job
  step_until $job grown grow.xelo "$bytes"
  kill -"$name" $job; kill -CONT $job; { wait $job; } 2>/dev/null; status=$?
  check "SIG$name ends an append by that signal ($status)" test $status -eq "$want"
  check "... once it is undone ($(cat grow-stop.txt))" \
    test "$(cat grow-stop.txt)" = "xelo: grow.xelo: stopped by SIG$name
xelo: grow.xelo: the append was undone: the file is as it was before it (1000 values per channel)"
  same grow-before.xelo grow.xelo
done
# SIGKILL leaves the journal: verify and a read name what the stopped append left, the next
# append refuses until told, and undo puts the file back before it appends.
"$xelo" compress -T 1 --append grow.xelo grow-big.i32 2>/dev/null &
job=$!
wait_for test -e grow.xelo.append-journal
kill -STOP $job
step_until $job grown grow.xelo 100000
kill -KILL $job; { wait $job; } 2>/dev/null
check "SIGKILL leaves the append's journal" test -e grow.xelo.append-journal
cp grow.xelo grow-stopped.xelo; cp grow.xelo.append-journal grow-stopped.journal
expect 3 "grow.xelo: an append stopped before it finished: it left values 1000 to" "$xelo" verify grow.xelo
expect 3 "after the file's 1000 values (its journal grow.xelo.append-journal is beside it)" "$xelo" decompress --force grow.xelo grow-now.raw
expect 1 "grow.xelo: an append stopped before it finished" "$xelo" compress -a grow.xelo grow-more.txt
expect 1 "--unfinished undo undoes what it left before appending" "$xelo" compress -a grow.xelo grow-more.txt
same grow-stopped.xelo grow.xelo
expect 2 "--unfinished takes keep or undo, not \"drop\"" "$xelo" compress --unfinished drop -a grow.xelo grow-more.txt
expect 0 "grow.xelo: the append that stopped was undone: the file is as it was before it (1000 values per channel)" \
  "$xelo" compress --unfinished undo -a grow.xelo grow-more.txt
"$xelo" decompress -q --to text grow.xelo grow-back.txt
cat grow.txt grow-more.txt > grow-want.txt
same grow-want.txt grow-back.txt
check "no journal once the append is done" test ! -e grow.xelo.append-journal
# Or kept: its whole frames stay, and the append follows them.
cp grow-stopped.xelo grow.xelo; cp grow-stopped.journal grow.xelo.append-journal
"$xelo" decompress -q --lenient --to text grow.xelo grow-kept.txt
expect 0 "kept to its last whole frame" "$xelo" compress --unfinished keep -a grow.xelo grow-more.txt
"$xelo" decompress -q -f --to text grow.xelo grow-back.txt
cat grow-kept.txt grow-more.txt > grow-want.txt
same grow-want.txt grow-back.txt
check "the whole frames it left were kept ($(wc -l < grow-kept.txt) values)" test "$(wc -l < grow-kept.txt)" -gt 1000
{ cat grow.txt; od -An -v -t d4 -w4 grow-big.i32 | tr -d ' '; } | head -n "$(wc -l < grow-kept.txt)" > grow-written.txt
same grow-written.txt grow-kept.txt  # what it kept is what was written, each value once
expect 0 "sound" "$xelo" verify grow.xelo
check "no journal once it is kept" test ! -e grow.xelo.append-journal
rm -f grow-stopped.* grow-now.raw

# A file whose end is lost (cut inside a frame in its middle, or after one) is not appended to
# unseen: the appended values would carry the wrong positions and times. Nor is one damaged
# where its index still finds it, nor appended a Xelo file that starts after a gap.
seq 1 40 > forty.txt
"$xelo" compress -q --frame-length 8 --rate 10 --start 2026-01-01T00:00:00Z forty.txt forty.xelo
forty_frame2=$("$xelo" inspect -v forty.xelo | sed -n 's/^  frame 2: .* bytes at byte \([0-9]*\),.*/\1/p')
head -c $((forty_frame2 + 20)) forty.xelo > forty-cut.xelo; cp forty-cut.xelo forty-cut-before.xelo
expect 1 "forty-cut.xelo: no index: the file ends inside a frame after frame 1 (values 8 to 15)" "$xelo" compress -a forty-cut.xelo grow-more.txt
expect 1 "values written after its last whole frame may be lost; --unfinished keep appends after its last whole frame" "$xelo" compress -a forty-cut.xelo grow-more.txt
same forty-cut-before.xelo forty-cut.xelo
cp forty.xelo forty-damaged.xelo
printf '\x55' | dd of=forty-damaged.xelo bs=1 seek=$((forty_frame2 + 45)) conv=notrunc 2>/dev/null
cp forty-damaged.xelo forty-damaged-before.xelo
expect 1 "forty-damaged.xelo: frame 2 (values 16 to 23, at byte $forty_frame2): checksum mismatch: its bytes are damaged; recover the file before appending to it" "$xelo" compress -a forty-damaged.xelo grow-more.txt
same forty-damaged-before.xelo forty-damaged.xelo
seq 41 48 > later.txt
"$xelo" compress -q --rate 10 --start 2027-01-01T00:00:00Z later.txt later.xelo
"$xelo" compress -q --rate 10 --start 2026-01-01T00:00:04Z later.txt follows.xelo
cp forty.xelo forty-before.xelo
expect 1 "later.xelo: starts at 2027-01-01T00:00:00Z, but forty.xelo's values end at 2026-01-01T00:00:04Z: an append joins values with no gap between them, so the gap would be lost" \
  "$xelo" compress -a forty.xelo later.xelo
same forty-before.xelo forty.xelo
expect 0 "48 values per channel now" "$xelo" compress -a forty.xelo follows.xelo
rm -f forty* later.* follows.xelo

# A stream stopped by SIGINT, SIGTERM or SIGHUP: its file is finished under OUT's own name with
# every value that came, said on standard error, and the tool ends by the signal. SIGKILL leaves
# its whole frames there, readable.
for signal in INT:130 TERM:143 HUP:129 KILL:137; do
  name=${signal%:*} want=${signal#*:}
  rm -f logger-in log.xelo; mkfifo logger-in
  ./with-signals "$xelo" compress --from text -T 1 --frame-length 1000 logger-in log.xelo 2> log-status.txt &
  job=$!
  exec 7> logger-in
  seq 1 25000 >&7
  wait_for test "$(stat -c %s log.xelo 2>/dev/null || echo 0)" -gt 30000  # whole frames are there
  sleep 0.2
  kill -"$name" $job; { wait $job; } 2>/dev/null; status=$?
  exec 7>&-
  check "SIG$name ends a stream by that signal ($status)" test $status -eq "$want"
  if [[ $name == KILL ]]; then
    expect 3 "no index: the file ends" "$xelo" verify log.xelo
    "$xelo" decompress -q -f --lenient --to text log.xelo log-back.txt
    check "SIGKILL leaves the frames finished ($(wc -l < log-back.txt) values)" \
      test "$(wc -l < log-back.txt)" -ge 24000 -a "$(head -n 1 log-back.txt)" = 1
  else
    check "SIG$name's stream says what it kept ($(cat log-status.txt))" \
      test "$(cat log-status.txt)" = "xelo: log.xelo: stopped by SIG$name: kept the 25000 values read before it, a whole file"
    expect 0 "sound: 25 frames, 25000 values per channel" "$xelo" verify log.xelo
    "$xelo" decompress -q -f --to text log.xelo log-back.txt
    seq 1 25000 > log-want.txt
    same log-want.txt log-back.txt
  fi
done
# A stream stopped while values keep coming, at several moments: the file holds exactly the values
# that came, from the first, each once, and no value cut short.
for signal in INT:0.1 TERM:0.3 HUP:0.5 KILL:0.4; do
  IFS=: read -r name delay <<< "$signal"
  rm -f logger-in log.xelo; mkfifo logger-in
  ./with-signals "$xelo" compress -q --from text -T 2 --frame-length 5000 logger-in log.xelo 2>/dev/null &
  job=$!
  seq 1 100000000 > logger-in 2>/dev/null &
  feeder=$!
  wait_for test -e log.xelo
  sleep "$delay"
  kill -"$name" $job; { wait $job; } 2>/dev/null
  kill $feeder 2>/dev/null; wait $feeder 2>/dev/null
  "$xelo" decompress -q -f --lenient --to text log.xelo log-back.txt
  n=$(wc -l < log-back.txt)
  seq 1 "$n" > log-want.txt
  check "SIG$name after ${delay} s: the values that came, from 1, each once ($n)" \
    test "$n" -gt 0 -a "$(cmp log-want.txt log-back.txt && echo same)" = same
  [[ $name == KILL ]] || expect 0 "sound" "$xelo" verify log.xelo
done
# A line a stop cut short is no value: a stream of "1 2 3" whose last line has no end yet keeps 1
# and 2 (a value cut to "3" might have been 30).
rm -f logger-in log.xelo; mkfifo logger-in
./with-signals "$xelo" compress -q --from text logger-in log.xelo 2>/dev/null &
job=$!
exec 7> logger-in; printf '1\n2\n3' >&7
sleep 0.3
kill -INT $job; { wait $job; } 2>/dev/null; exec 7>&-
check "a stream stopped inside a line keeps the whole lines before it" \
  test "$("$xelo" decompress -q --to text log.xelo - | tr '\n' ' ')" = "1 2 "
rm -f log.xelo
# A CSV stream's first row tells its channels as soon as it comes: rows that come slowly are not
# waited on, and a stop after two of them keeps both.
rm -f logger-in; mkfifo logger-in
./with-signals "$xelo" compress -q --from csv logger-in log.xelo 2>/dev/null &
job=$!
exec 7> logger-in; printf '1,10\n2,20\n' >&7
wait_for test -e log.xelo
sleep 0.2
kill -TERM $job; { wait $job; } 2>/dev/null; exec 7>&-
check "a slow CSV stream stopped after two rows keeps them, a channel a field" \
  test "$("$xelo" decompress -q --to csv log.xelo - | tr '\n' ' ')" = "1,10 2,20 "
rm -f log.xelo
# A stream whose OUT fails (a full disk; here a limit on file size) says so first, and its whole
# frames stay readable under OUT.
(trap '' XFSZ; ulimit -f 20; seq 1 3000000 | "$xelo" compress --from text -T 1 - log.xelo 2> log-status.txt); status=$?
check "a stream whose OUT fails says so, and what it left ($status: $(cat log-status.txt))" \
  test $status -eq 1 -a "$(cat log-status.txt)" = "xelo: log.xelo: write failed: File too large
xelo: log.xelo: left unfinished; its whole frames before the fault read (no index)"
# Whole frames, each of the length the header states.
lines=$("$xelo" decompress -q --lenient --to text log.xelo - | wc -l)
length=$("$xelo" inspect log.xelo 2>/dev/null | sed -n 's/^frame length: \([0-9]*\) .*/\1/p')
check "... and they do ($lines values, frames of $length)" test "$lines" -gt 0 -a $((lines % length)) -eq 0
rm -f log.xelo log-status.txt
# A stream that replaces a file (--force) keeps the old one when it is stopped, and says that
# what it read is not kept.
echo old > log.xelo; rm -f logger-in; mkfifo logger-in
./with-signals "$xelo" compress -f --from text -T 1 logger-in log.xelo 2> log-status.txt &
job=$!
exec 7> logger-in; seq 1 100 >&7
wait_for test -n "$(ls log.xelo.partial-* 2>/dev/null)"
kill -TERM $job; { wait $job; } 2>/dev/null; status=$?; exec 7>&-
check "a stopped replace keeps the old file" test "$(cat log.xelo)" = old
check "... and says what it did not keep ($status: $(cat log-status.txt))" \
  grep -qxE "xelo: log.xelo: stopped by SIGTERM: not replaced; the [0-9]+ values? read before it were not kept" log-status.txt
check "... ending by the signal" test $status -eq 143
no_partial
# A signal ignored when the tool starts (nohup) stays ignored: the stream goes on.
rm -f logger-in log.xelo; mkfifo logger-in
(trap '' HUP; exec "$xelo" compress -q --from text logger-in log.xelo) &
job=$!
exec 7> logger-in; seq 1 10 >&7
wait_for test -e log.xelo
kill -HUP $job; sleep 0.2; seq 11 20 >&7; exec 7>&-
wait $job; status=$?
check "an ignored SIGHUP stays ignored ($status)" test $status -eq 0
check "... and the stream goes on to its end" test "$("$xelo" decompress -q --to text log.xelo - | wc -l)" -eq 20
rm -f logger-in log*.xelo log-*.txt

# One lock for every writer: a file an append is writing is not replaced (--force) and not
# appended to twice; an append whose file another program replaced meanwhile fails.
cp grow-before.xelo grow.xelo
"$xelo" compress -T 1 --append grow.xelo grow-big.i32 2> grow-held.txt &
job=$!
wait_for test -e grow.xelo.append-journal
kill -STOP $job
expect 1 "grow.xelo: another process is writing it (an append, or a writer replacing it); not replaced" "$xelo" compress -f grow.txt grow.xelo
expect 1 "grow.xelo: another process is writing it" "$xelo" compress -a grow.xelo grow-more.txt
cp grow-before.xelo grow-other.xelo
mv grow-other.xelo grow.xelo  # replaced by another program, which takes no lock
kill -CONT $job; wait $job; status=$?
check "an append whose file was replaced meanwhile fails ($status)" test $status -eq 1
check "... and says so ($(cat grow-held.txt))" grep -q "grow.xelo: was replaced by another program while values were appended to it" grow-held.txt
same grow-before.xelo grow.xelo
rm -f grow.xelo.append-journal grow-big.i32
# Two writers to one new name: one gets it, the other fails rather than replace it.
rm -f twin-a twin-b twin.blk; mkfifo twin-a twin-b
"$xelo" compress -q --from text twin-a twin.blk 2> twin-a.txt & job_a=$!
"$xelo" compress -q --from text twin-b twin.blk 2> twin-b.txt & job_b=$!
exec 7> twin-a 8> twin-b
wait_for test "$(ls twin.blk.partial-* 2>/dev/null | wc -l)" -eq 2
echo 1 >&7; exec 7>&-; wait $job_a; status_a=$?
echo 2 >&8; exec 8>&-; wait $job_b; status_b=$?
check "the first of two writers to a new name gets it ($status_a)" test $status_a -eq 0
check "the second fails ($status_b: $(cat twin-b.txt))" test $status_b -eq 1 -a "$(cat twin-b.txt)" = "xelo: twin.blk: already exists (not replaced)"
check "the name holds the first one's values" test "$("$xelo" decompress -q --to text twin.blk -)" = 1
no_partial
# A temporary file its writer left (killed) is removed by the next writer of that name.
: > twin.blk.partial-Ab12Cd
"$xelo" compress -q -f grow-more.txt twin.blk
check "the next writer of a name removes the temporary a killed writer left" test ! -e twin.blk.partial-Ab12Cd
rm -f twin*

# The order of flushes that makes a file's promises hold through a power loss, as the system
# calls show it: a new file flushed before it takes its name and its folder after; an append's
# journal durable before the file is cut, its frames flushed before the index that names them,
# the index before the trailer that finds it, and both before the journal goes.
calls() {  # the traced calls' names, one line; writes to pipes (a sanitizer's own) left out
  grep -v '^[0-9]* *write([0-9]*<pipe:' "$1" | sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' | tr '\n' ' '
}
# (A sanitizer's leak check cannot run under a tracer, and would add its writes.)
traced=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -y -f -qq -e trace=fsync,fdatasync,rename,renameat,renameat2,link,unlink,ftruncate,write,pwrite64)
seq 1 300 > flush.txt
"${traced[@]}" -o flush-new.trace "$xelo" compress -q -T 1 --frame-length 100 flush.txt flush.xelo
check "a new file is flushed, named, and its folder flushed ($(calls flush-new.trace))" \
  grep -qE '(write )+fsync renameat2 fsync $' <(calls flush-new.trace)
"${traced[@]}" -o flush-append.trace "$xelo" compress -q -T 1 -a flush.xelo flush.txt
check "an append's journal, frames, index and the journal's removal are flushed in order ($(calls flush-append.trace))" \
  grep -qE '^(write )*fsync rename fsync ftruncate (pwrite64 )+fsync pwrite64 fsync pwrite64 fsync unlink fsync $' <(calls flush-append.trace)
# A stop that comes while an append is being finished (sent by the tracer at its third flush,
# the frames', so that no timing decides where it lands) finds nothing to undo: the append
# completes, says so, and the tool exits 0.
"${traced[@]}" -o /dev/null -e inject=fsync:signal=TERM:when=3 \
  "$xelo" compress -T 1 -a flush.xelo flush.txt 2> flush-stop.txt; status=$?
check "a stop while an append finishes lets it finish ($status: $(cat flush-stop.txt))" \
  test $status -eq 0 -a "$(head -n 1 flush-stop.txt)" = "xelo: flush.xelo: SIGTERM came as the append finished: it is complete"
# One that comes once the append is whole, as it says so (its first write to stderr, the only
# calls -P traces), is no stop either: the tool does not end by it.
length_of() { "$xelo" inspect "$1" | sed -n 's/^length: *\([0-9]*\) .*/\1/p'; }
cp flush.xelo flush-whole.xelo
before=$(length_of flush-whole.xelo)
: > flush-stop.txt
"${traced[@]}" -o /dev/null -P "$PWD/flush-stop.txt" -e inject=write:signal=TERM:when=1 \
  "$xelo" compress -T 1 -a flush-whole.xelo flush.txt 2> flush-stop.txt; status=$?
check "a stop as an append says it is whole ends with 0 ($status: $(cat flush-stop.txt))" \
  test $status -eq 0 -a "$(length_of flush-whole.xelo)" -eq $((before + 300))
expect 0 "sound: 9 frames, 900 values per channel" "$xelo" verify flush.xelo
rm -f flush*
# A decompress cut short while its threads write frames at their places, by a full disk and by a
# stop (the tracer fails or signals the third placed write, so that no timing decides where it
# lands), leaves the file it was to replace as it was and nothing beside it; so does a compress
# of a text file parsed on several threads, stopped at its output's second write.
seq 1 400000 > placed.txt
"$xelo" compress -q --frame-length 10000 placed.txt placed.xelo
printf 'old\n' > placed.i32; cp placed.i32 placed-before.i32
"${traced[@]}" -o /dev/null -e inject=pwrite64:error=ENOSPC:when=3 \
  "$xelo" decompress -q -f -T 3 placed.xelo placed.i32 2> placed-error.txt; status=$?
check "a full disk under placed writes fails the command ($status: $(cat placed-error.txt))" \
  test $status -eq 1 -a "$(cat placed-error.txt)" = "xelo: placed.i32: write failed: No space left on device"
same placed-before.i32 placed.i32
no_partial
"${traced[@]}" -o /dev/null -e inject=pwrite64:signal=TERM:when=3 \
  "$xelo" decompress -q -f -T 3 placed.xelo placed.i32 2>/dev/null; status=$?
check "a stop under placed writes ends the command by it ($status)" test $status -eq 143
same placed-before.i32 placed.i32
no_partial
"${traced[@]}" -o /dev/null -e inject=write:signal=TERM:when=2 \
  "$xelo" compress -q -T 3 placed.txt placed-new.xelo 2>/dev/null; status=$?
check "a stop while text is parsed on threads ends the command by it ($status)" \
  test $status -eq 143 -a ! -e placed-new.xelo
no_partial
"$xelo" decompress -q -f -T 3 placed.xelo placed.i32
"$xelo" compress -q -f -T 1 --from raw-i32 placed.i32 placed-back.xelo
"$xelo" decompress -q --to text placed-back.xelo placed-back.txt
same placed.txt placed-back.txt
rm -f placed*

# A slice reads the frames it needs through the file, not a map of all of it: under a limit on
# address space a 1,000-value slice of a file larger than that limit reads.
if (ulimit -v 100000; "$xelo" --help > /dev/null 2>&1); then
  head -c 160000000 /dev/urandom > huge.i32
  "$xelo" compress -q -T 2 huge.i32 huge.xelo; rm -f huge.i32
  (ulimit -v 100000; "$xelo" decompress -q -T 1 --range 20000000:20001000 --to text huge.xelo huge-part.txt); status=$?
  check "a slice of a file larger than the address space allowed reads ($status)" test $status -eq 0 -a "$(wc -l < huge-part.txt)" -eq 1000
  rm -f huge.xelo huge-part.txt
else
  echo "note: this build cannot run under a memory limit; the slice under one is not checked"
fi

# What the file layer checks beyond checksums is checked and refused alike by every command.
expect 2 "the attribute \"xelo.lost\" is not the user's: keys that begin \"xelo.\" are the file's own" "$xelo" compress --attr xelo.lost=1 grow-more.txt x.xelo
"$xelo" compress -q --rate 8000 nothing.txt nothing8k.xelo
expect 1 "nothing.flac: no samples to write, and a FLAC file of none is not made" "$xelo" decompress nothing8k.xelo nothing.flac
check "no FLAC file of nothing is left" test ! -e nothing.flac
expect 0 "nothing.wav" "$xelo" decompress nothing8k.xelo nothing.wav
# 1000 channels of 3 samples: the default frame length is what a frame of them holds.
$py -c 'print("\n".join(",".join(str(c * 10 + s) for c in range(1000)) for s in range(3)))' > wide1000.csv
expect 0 "wide1000.csv: 3000 values (1000 channels) -> wide1000.xelo" "$xelo" compress wide1000.csv wide1000.xelo
expect 0 "frame length: 67108 values per channel" "$xelo" inspect wide1000.xelo
rm -f wide1000.* nothing8k.xelo nothing.wav grow*
no_partial

# A fault of the file layer is one line naming the file, and exit 1.
cp v.xelo future.xelo && printf '\x09' | dd of=future.xelo bs=1 seek=8 conv=notrunc 2>/dev/null
"$xelo" decompress future.xelo x.txt 2> future.txt; status=$?
check "a version not known is refused in one line ($status: $(cat future.txt))" \
  test $status -eq 1 -a "$(wc -l < future.txt)" -eq 1 -a "$(grep -c '^xelo: future.xelo: .*version' future.txt)" -eq 1
no_partial

echo "cli: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
