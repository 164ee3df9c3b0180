#!/bin/sh
# morlscan_test.sh BUILD
# End to end: morlscan.exe, morl.dll and the reference engine under Wine,
# in a prefix of their own, on folders made here on the Linux side.
set -u
build=$(cd "$1" && pwd)
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
run="$tools/wine-run $build/wineprefix-e2e"
work=$build/e2e
rm -rf "$work"
mkdir -p "$work"
passed=0
failed=0

winpath() { $run winepath -w "$1"; }

# check NAME EXPECTED_CODE EXPECTED_STDOUT_FILE EXPECTED_STDERR_PREFIX -- ARGS...
check() {
  name=$1 code=$2 expected=$3 errprefix=$4
  shift 5
  $run "$build/bin/morlscan.exe" "$@" >"$work/out" 2>"$work/err"
  actual=$?
  ok=1
  [ "$actual" = "$code" ] || { echo "$name: exit code $actual, expected $code"; ok=0; }
  if [ -n "$expected" ] && ! cmp -s "$expected" "$work/out"; then
    echo "$name: output differs:"; diff "$expected" "$work/out" | head -20; ok=0
  fi
  case $(cat "$work/err") in
    "$errprefix"*) ;;
    *) echo "$name: stderr: $(cat "$work/err")"; ok=0 ;;
  esac
  if [ $ok = 1 ]; then passed=$((passed + 1)); echo "ok: $name"; else failed=$((failed + 1)); fi
}

expect() { printf "$@" > "$work/expected"; echo "$work/expected"; }

$run regsvr32 /s "$(winpath "$build/bin/refengine.dll")" ||
  { echo "cannot register the reference engine"; echo "0 passed, 1 failed"; exit 1; }
version="MORL 1.0.1, AVI: 1a"

# A folder of every kind of file; what the listing yields comes in its order.
mixed=$work/mixed
mkdir -p "$mixed/sub"
echo "clean" > "$mixed/clean.txt"
"$tools/make-test-file" "$mixed/eicar.com"
"$tools/make-test-file" "$mixed/eicar-blanks.com" ' \t\r\n\032  '
"$tools/make-test-file" "$mixed/eicar-padded.com" "$(printf '%61s' '')"   # 129 bytes
"$tools/make-test-file" "$mixed/eicar-tail.com" 'x'
"$tools/make-test-file" "$mixed/sub/eicar.com"
# A signature across the boundary of the engine's 256 KiB reads.
{ head -c 262138 /dev/zero; printf 'MORL-MARKER-ALPHA'; head -c 300000 /dev/zero; } > "$mixed/big.bin"
$run "$build/bin/morlscan.exe" "$(winpath "$mixed")" > "$work/mixed.out"
mixed_code=$?
{ head -n 1 "$work/mixed.out"; tail -n +2 "$work/mixed.out" | sort; } > "$work/mixed.sorted"
cp "$work/mixed.sorted" "$work/out"
expected=$(expect '%s\n' "$version" \
  "big.bin  ***Infects***  Morl.Marker.Alpha" \
  "eicar-blanks.com  ***Infects***  EICAR-Test-File" \
  "eicar.com  ***Infects***  EICAR-Test-File")
if [ $mixed_code = 1 ] && cmp -s "$expected" "$work/mixed.sorted"; then
  passed=$((passed + 1)); echo "ok: mixed folder"
else
  failed=$((failed + 1)); echo "mixed folder: exit code $mixed_code, output:"; cat "$work/mixed.out"
fi

clean=$work/clean
mkdir -p "$clean"
echo "clean" > "$clean/a.txt"
check "clean folder" 0 "$(expect '%s\n' "$version")" "" -- "$(winpath "$clean")"
check "two folders" 1 "$(expect '%s\n' "$version" "$(cat "$work/mixed.out")" | sed 1d)" "" -- \
  "$(winpath "$clean")" "$(winpath "$mixed")"
check "missing folder" 0 "$(expect '%s\n' "$version")" "" -- 'Z:\no\such\folder'

check "help" 0 "" "" -- --help
check "no folder" 2 "$(expect '')" "morlscan: no folder to scan" --
check "unknown option" 2 "$(expect '')" "morlscan: unknown option --fast" -- --fast x
check "library missing" 2 "$(expect '')" "morlscan: cannot load" -- --library 'C:\none\morl.dll' x

# The engine's start-up failures reach the status text and the exit code.
export MORL_SIGNATURES
MORL_SIGNATURES='C:\none\signatures.txt'
check "missing signature file" 2 \
  "$(expect '%s\n' 'MORL Kernel1: cannot read signature file C:\none\signatures.txt (error 3)')" "" -- \
  "$(winpath "$clean")"
printf '# bad\nMORL-SIGNATURES 7\nGood 4142\nBad 41ZZ\n' > "$work/bad.txt"
MORL_SIGNATURES=$(winpath "$work/bad.txt")
check "malformed signature file" 2 \
  "$(expect '%s\n' "MORL Kernel2: bad.txt line 4: 'ZZ' is not a hex byte")" "" -- "$(winpath "$clean")"
unset MORL_SIGNATURES

# A status text far longer than morlscan's first buffer comes out whole.
long=$work/long
mkdir -p "$long"
pad=$(printf '%0200d' 0)
i=0
while [ $i -lt 400 ]; do
  printf 'MORL-MARKER-BETA' > "$long/f$i-$pad"
  i=$((i + 1))
done
$run "$build/bin/morlscan.exe" "$(winpath "$long")" > "$work/long.out"
long_code=$?
lines=$(tail -n +2 "$work/long.out" | grep -c "^f[0-9]*-$pad  \*\*\*Infects\*\*\*  Morl.Marker.Beta\$")
if [ $long_code = 1 ] && [ "$lines" = 400 ] && [ "$(head -n 1 "$work/long.out")" = "$version" ]; then
  passed=$((passed + 1)); echo "ok: long status text ($(wc -c < "$work/long.out") bytes)"
else
  failed=$((failed + 1)); echo "long status text: exit code $long_code, $lines report lines"
fi

rm -rf "$work"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
