#!/bin/sh
# scan_edges_test.sh BUILD
# The edges where a file could end unjudged, through ./scan and
# ./scan-clamd on the tree built in BUILD: names that a plain path takes
# for a device, Linux names that no Windows path holds, folders near the
# library's path limit, lists that name nothing, two runs at once in one
# prefix, a run ended from outside, and the reference engine installed
# deeper than MAX_PATH.
set -u
# shellcheck source=../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../support/e2e.sh"
e2e_begin "$1" e2e-edges
export LC_ALL=C.UTF-8
unset MORL_SIGNATURES MORL_CLAMD
prefix=$build/wineprefix-scan

# row NAME COMMAND EXPECTED_CODE EXPECTED_SUMMARY_LINE ARGS...: the
# command's exit code within 50 s, and a line of its output.
row() {
  name=$1 command=$2 code=$3 line=$4
  shift 4
  MORL_BUILD=$build timeout -k 5 50 "$root/$command" -q "$@" >"$work/out" 2>"$work/err" </dev/null
  actual=$?
  if [ "$actual" = "$code" ] && grep -qxF -- "$line" "$work/out"; then
    pass "$command: $name"
  else
    fail "$command: $name: exit code $actual, expected $code and '$line':"
    cat "$work/out" "$work/err"
  fi
}

# Every reserved name with an extension, in both cases, with a trailing
# dot and a blank: each is the test file, and each is reported.
devices=$work/devices
mkdir -p "$devices"
count=0
for name in con.txt PRN.txt aux.com nul.txt conin\$.txt CONOUT\$.log com1.com COM9.exe lpt1.com \
            Lpt9.bat 'nul.txt.' 'aux .txt' 'prn..'; do
  "$tools/make-test-file" "$devices/$name"
  count=$((count + 1))
done
for command in scan scan-clamd; do
  row "device names are read as files" $command 1 "files reported infected: $count" "$devices"
done
# The serial ports alone, so that a hang would show as the time limit.
ports=$work/ports
mkdir -p "$ports"
"$tools/make-test-file" "$ports/aux.com"
"$tools/make-test-file" "$ports/com1.com"
row "aux.com and com1.com end" scan 1 "files reported infected: 2" "$ports"

# Linux names that no Windows path holds: each is counted as not checked.
odd=$work/odd
mkdir -p "$odd"
"$tools/make-test-file" "$odd/a
b.com"
"$tools/make-test-file" "$odd/x\\y.com"
"$tools/make-test-file" "$odd/tab	x.com"
for command in scan scan-clamd; do
  row "names no Windows path holds are not checked" $command 2 "files not checked: 3" "$odd"
done

# Folders of 247 to 254 characters as Wine names them (Z: and the Linux
# path), each holding the test file, and -r over the tree above them.
deep=$work/deep
base=$(printf '%s/%0120d' "$deep" 0)
mkdir -p "$base"
for length in 247 250 252 254; do
  tail=$((length - 2 - ${#base} - 1))
  folder=$base/$(printf '%0*d' "$tail" "$length")
  mkdir -p "$folder"
  "$tools/make-test-file" "$folder/eicar.com"
  row "a folder of $length characters" scan 1 "files reported infected: 1" "$folder"
done
row "-r over the folders near the limit" scan 1 "files reported infected: 4" -r "$deep"

# Lists that name no folder are an error, as no folder is.
empty_list() {
  name=$1
  shift
  MORL_BUILD=$build "$root/scan" "$@" >"$work/out" 2>"$work/err"
  actual=$?
  if [ $actual = 2 ] && grep -qx 'morlscan: no folder to scan' "$work/err" && [ ! -s "$work/out" ]; then
    pass "$name"
  else
    fail "$name: exit code $actual:"; cat "$work/out" "$work/err"
  fi
}
: > "$work/empty"
printf '\n\n\n' > "$work/blank"
find /nowhere -type d -print0 2>/dev/null | empty_list "an empty list on standard input" --list -
empty_list "an empty list file" --list "$work/empty"
empty_list "a list of blank lines" --list "$work/blank"

# Two runs at once in one prefix: each ends with its own summary and exit
# code. A long run ended from outside is never clean.
many=$work/many
mkdir -p "$many"
i=0
while [ $i -lt 2000 ]; do echo clean > "$many/f$i"; i=$((i + 1)); done
MORL_BUILD=$build "$root/scan" -q "$many" "$devices" > "$work/first" 2>&1 &
first=$!
MORL_BUILD=$build "$root/scan" -q "$ports" "$many" > "$work/second" 2>&1
second_code=$?
wait $first
first_code=$?
if [ $first_code = 1 ] && [ $second_code = 1 ] &&
   grep -qx "files reported infected: $count" "$work/first" && grep -qx 'files listed: 2002' "$work/second"; then
  pass "two ./scan runs at once"
else
  fail "two ./scan runs at once: exit codes $first_code and $second_code:"; cat "$work/first" "$work/second"
fi

set --
i=0
while [ $i -lt 100 ]; do set -- "$@" "$many"; i=$((i + 1)); done
# ended_from_outside HOW: a long scan ended after 5 s; HOW is kill (the
# morlscan process, KILL) or wineserver (-k of the prefix).
ended_from_outside() {
  MORL_BUILD=$build "$root/scan" -q "$@" > "$work/long" 2>"$work/long.err" &
  scan=$!
  sleep 5
  case $how in
    kill) pid=$(pgrep -P "$scan" | head -n 1); [ -z "$pid" ] || kill -KILL "$pid" ;;
    wineserver) WINEPREFIX=$prefix wineserver -k ;;
  esac
  wait $scan
  code=$?
  if [ $code = 2 ] && grep -q '^scan: morlscan ' "$work/long.err"; then
    pass "a scan ended from outside ($how) exits 2"
  else
    fail "a scan ended from outside ($how): exit code $code:"; cat "$work/long.err"; tail -n 3 "$work/long"
  fi
}
how=kill ended_from_outside "$@"
how=wineserver ended_from_outside "$@"

# The reference engine installed more than 260 characters deep finds the
# signature file beside it, whatever the current folder holds.
install=$(printf '%s/%0150d/%0150d' "$work/install" 1 2)
mkdir -p "$install"
cp "$build/bin/refengine.dll" "$install/"
printf 'MORL-SIGNATURES 7 d\n\nMorl.Deep.Marker   4D4F524C2D444545502D4D41524B4552\n' > "$install/morl-signatures.txt"
mkdir -p "$work/cwd"
: > "$work/cwd/morl-signatures.txt"
printf 'a MORL-DEEP-MARKER inside\n' > "$work/cwd/marked.txt"
win=$("$tools/wine-run" "$prefix" "$build/bin/ansi-path.exe" "$work/install" 2>/dev/null)
engine="$win\\$(printf '%0150d' 1)\\$(printf '%0150d' 2)\\refengine.dll"
if "$tools/wine-run" "$prefix" regsvr32 /s "$engine"; then
  out=$(cd "$work/cwd" && "$tools/wine-run" "$prefix" "$build/bin/morlscan.exe" --version 2>&1)
  scanned=$(cd "$work/cwd" && "$tools/wine-run" "$prefix" "$build/bin/morlscan.exe" -q . 2>&1)
  if printf '%s\n' "$out" | grep -qx 'MORL 1.0.1, AVI: 7d' &&
     printf '%s\n' "$out" | grep -qxF "signatures: ${engine%refengine.dll}morl-signatures.txt: 1 signatures" &&
     printf '%s\n' "$scanned" | grep -q '  \*\*\*Infects\*\*\*  Morl.Deep.Marker$'; then
    pass "an engine installed deeper than MAX_PATH uses its own signature file"
  else
    fail "an engine installed deep: --version:"; printf '%s\n' "$out" "$scanned"
  fi
else
  fail "regsvr32 of an engine installed deep"
fi
# ./scan registers its own engine again at each run.
"$tools/wine-run" "$prefix" regsvr32 /s /u "$engine" 2>/dev/null
"$tools/wine-run" "$prefix" --stop

rm -rf "$work"
e2e_end
