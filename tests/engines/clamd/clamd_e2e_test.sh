#!/bin/bash
# clamd_e2e_test.sh BUILD CLAMD_DIR
# End to end: morlscan.exe, morl.dll and the clamd engine under Wine, in a
# prefix of their own, against the suite's daemons (tests/engines/clamd/daemons.sh)
# on folders made here on the Linux side.
set -u
# shellcheck source=../../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../../support/e2e.sh"
e2e_begin "$1" clamd-e2e
daemons=$(cd "$2" && pwd)
run="$tools/wine-run $build/wineprefix-clamd-e2e"
main=127.0.0.1:$(cat "$daemons/main/port")
pool=127.0.0.1:$(cat "$daemons/pool/port")

morlscan() { $run "$build/bin/morlscan.exe" --raw "$@"; }
register() { $run regsvr32 /s "/i:$1" "$(winpath "$build/bin/clamdengine.dll")"; }

# The first line, then the report lines in a fixed order: the listing's
# order is the file system's.
sorted() { { head -n 1 "$1"; tail -n +2 "$1" | LC_ALL=C sort; } > "$1.sorted"; echo "$1.sorted"; }
expect() { printf '%s\n' "$@" > "$work/expected.lines"; sorted "$work/expected.lines"; }
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
# verdicts_by PID LOG BEFORE: waits while the background job PID runs
# until the daemon's LOG holds 1,000 verdicts more than BEFORE lines.
# Sets checked to the verdicts it saw.
verdicts_by() {
  checked=0
  while kill -0 "$1" 2>/dev/null; do
    checked=$(($(lines "$2") - $3))
    [ $checked -ge 1000 ] && break
    sleep 0.02
  done
}

# The version line: ClamAV's major version, then minor * 100 + patch; no
# daily database is loaded, so the definitions read 0, with no letter.
version=$(clamd --version | sed -n 's|^ClamAV \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*|\1 \2 \3|p')
set -- $version
version="MORL $1.0.$(($2 * 100 + $3)), AVI: 0 "
found() { echo "$1  ***Infects***  $2.UNOFFICIAL"; }

register "$main" || e2e_abort "cannot register the clamd engine"

# A folder of every kind of file; a subfolder is not entered.
mixed=$work/mixed
mkdir -p "$mixed/sub"
echo "clean" > "$mixed/clean.txt"
: > "$mixed/empty"
"$tools/make-test-file" "$mixed/eicar.com"
"$tools/make-test-file" "$mixed/eicar-tail.com" 'x'   # not the test file
"$tools/make-test-file" "$mixed/sub/eicar.com"
printf 'head MORL-MARKER-ALPHA tail' > "$mixed/alpha.txt"
# A marker across the boundary of the engine's 1 MiB chunks.
{ head -c 1048570 /dev/zero; printf 'MORL-MARKER-BETA'; head -c 1000 /dev/zero; } > "$mixed/beta.bin"
morlscan "$(winpath "$mixed")" > "$work/mixed.out"
e2e_compare "mixed folder" 1 $? "$(expect "$version" "$(found eicar.com EICAR-Test-File)" \
  "$(found alpha.txt Morl.Marker.Alpha)" "$(found beta.bin Morl.Marker.Beta)")" \
  "$(sorted "$work/mixed.out")"

clean=$work/clean
mkdir -p "$clean"
echo "clean" > "$clean/a.txt"
"$tools/make-test-file" "$clean/b.txt" '\n\n'
morlscan "$(winpath "$clean")" > "$work/clean.out"
e2e_compare "clean folder" 0 $? "$(expect "$version")" "$work/clean.out"

# A file past the daemon's 101 MiB stream limit (it holds a marker in its
# first bytes, which a verdict on a part would find) is reported as not
# checked, or with notchecked=clean not at all; the files around it are
# checked, on a session opened afresh.
limit=$work/limit
mkdir -p "$limit"
{ printf 'MORL-MARKER-ALPHA'; head -c 1000 /dev/zero; } > "$limit/huge.bin"
truncate -s 102M "$limit/huge.bin"
for i in 1 2 3 4; do printf 'MORL-MARKER-BETA' > "$limit/small$i.bin"; done
small_found=$(for i in 1 2 3 4; do found small$i.bin Morl.Marker.Beta; done)
morlscan "$(winpath "$limit")" > "$work/limit.out"
e2e_compare "file past the stream limit" 1 $? "$(expect "$version" "$small_found" \
  "huge.bin  ***Infects***  MORL.NotChecked: the file is larger than the stream limit of clamd at $main")" \
  "$(sorted "$work/limit.out")"
MORL_CLAMD="$main;notchecked=clean" morlscan "$(winpath "$limit")" > "$work/limit.out"
e2e_compare "file past the stream limit, notchecked=clean" 1 $? "$(expect "$version" "$small_found")" \
  "$(sorted "$work/limit.out")"

# A 100 MiB file, its marker at the very end, is streamed whole while the
# engine's process stays far below the file's size.
large=$work/large
mkdir -p "$large"
truncate -s $((100 * 1024 * 1024 - 16)) "$large/large.bin"
printf 'MORL-MARKER-BETA' >> "$large/large.bin"
morlscan "$(winpath "$large")" > "$work/large.out" &
pid=$!
peak=0
# morlscan runs in a subshell of its own: the Wine process is its child.
while kill -0 $pid 2>/dev/null; do
  child=$(pgrep -P $pid | head -n 1)
  hwm=$([ -z "$child" ] || sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/$child/status 2>/dev/null)
  [ -n "$hwm" ] && peak=$hwm
  sleep 0.05
done
wait $pid
code=$?
echo "[ figures  ] 100 MiB file: peak resident memory of the scanning process $((peak / 1024)) MiB"
e2e_compare "100 MiB file" 1 $code "$(expect "$version" "$(found large.bin Morl.Marker.Beta)")" "$work/large.out"
if [ "$peak" -gt 0 ] && [ "$peak" -lt $((48 * 1024)) ]; then
  pass "100 MiB file streamed with flat memory (${peak} kB)"
else
  fail "100 MiB file: peak resident memory ${peak} kB"
fi
rm -f "$large/large.bin" "$limit/huge.bin"

# Start-up failures: the host reads the engine's own text and exits 2.
nobody=$("$tools/clamd-daemon" free-port)
MORL_CLAMD=127.0.0.1:$nobody morlscan "$(winpath "$clean")" > "$work/nobody.out"
e2e_compare "no daemon" 2 $? "$(expect "MORL Kernel2: cannot reach clamd at 127.0.0.1:$nobody (connection refused)")" \
  "$work/nobody.out"
MORL_CLAMD="127.0.0.1:$nobody;connect=fast" morlscan "$(winpath "$clean")" > "$work/bad.out"
e2e_compare "malformed settings" 2 $? \
  "$(expect "MORL Kernel2: bad clamd settings in MORL_CLAMD: connect must be a time in milliseconds from 1 to 600000")" \
  "$work/bad.out"
cat "$work/nobody.out" "$work/bad.out" > "$work/sample"
sample docs/clamd-engine.md clamd-start-failures "$work/sample" --shown-as "127.0.0.1:$nobody" 127.0.0.1:3310
MORL_CLAMD= morlscan "$(winpath "$clean")" > "$work/empty.out"
e2e_compare "MORL_CLAMD set but empty" 2 $? "$(expect "MORL Kernel2: MORL_CLAMD is set but empty")" \
  "$work/empty.out"
# Each is refused and nothing is stored: the settings registered before
# (the main daemon's, which no default would reach) still hold.
for settings in "127.0.0.1:99999" "" " " "bare /i"; do
  if [ "$settings" = "bare /i" ]; then
    $run regsvr32 /s /i "$(winpath "$build/bin/clamdengine.dll")"
  else
    register "$settings"
  fi
  if [ $? = 0 ]; then
    fail "regsvr32 /i stored '$settings'"
  else
    morlscan "$(winpath "$clean")" > "$work/kept.out"
    e2e_compare "settings '$settings' refused by regsvr32 /i, the old ones kept" 0 $? "$(expect "$version")" \
      "$work/kept.out"
  fi
done

# A pool, one daemon a call (spread=0): successive calls of one process
# start on successive daemons.
register "$pool,$main;spread=0" || fail "cannot register the pool"
for d in first second; do
  mkdir -p "$work/$d"
  for i in 1 2 3; do printf 'MORL-MARKER-ALPHA' > "$work/$d/$d$i"; done
done
before=$(lines "$daemons/pool/clamd.log")
morlscan "$(winpath "$work/first")" "$(winpath "$work/second")" > "$work/spread.out"
code=$?
on_pool=$(($(lines "$daemons/pool/clamd.log") - before))
{ echo "$version"; echo "$version"
  for d in first second; do for i in 1 2 3; do found $d$i Morl.Marker.Alpha; done; done; } |
  LC_ALL=C sort > "$work/expected"
LC_ALL=C sort "$work/spread.out" > "$work/spread.sorted"
e2e_compare "two folders on a pool" 1 $code "$work/expected" "$work/spread.sorted"
[ "$on_pool" = 3 ] && pass "the second call went to the second daemon" ||
  fail "the pool's first daemon checked $on_pool files of the two calls, expected 3"

# The pool's first daemon is killed half-way through a walk of 2,000 files,
# each of which holds a marker: every one is still reported, exactly once.
walk=$work/walk
mkdir -p "$walk"
(cd "$walk" && seq -f 'a%04g' 0 2 1999 | xargs -n 500 sh -c 'for f; do printf MORL-MARKER-ALPHA > $f; done' sh &&
  seq -f 'b%04g' 1 2 1999 | xargs -n 500 sh -c 'for f; do printf MORL-MARKER-BETA > $f; done' sh)
{ echo "$version"
  for f in $(ls "$walk"); do
    case $f in a*) found $f Morl.Marker.Alpha ;; *) found $f Morl.Marker.Beta ;; esac
  done | LC_ALL=C sort; } > "$work/walk.expected"

# Spread over both daemons, the folder's files go to each, and every
# marked file is reported once.
before=$(lines "$daemons/pool/clamd.log")
MORL_CLAMD="$pool,$main" morlscan "$(winpath "$walk")" > "$work/walk.out"
code=$?
on_pool=$(($(lines "$daemons/pool/clamd.log") - before))
echo "[ figures  ] one folder of 2000 files spread over two daemons: $on_pool on the first"
e2e_compare "one folder spread over two daemons" 1 $code "$work/walk.expected" "$(sorted "$work/walk.out")"
[ "$on_pool" -gt 0 ] && [ "$on_pool" -lt 2000 ] && pass "both daemons took files of the folder" ||
  fail "the first daemon took $on_pool of the 2000 files"

before=$(lines "$daemons/pool/clamd.log")
morlscan "$(winpath "$walk")" > "$work/walk.out" &
pid=$!
verdicts_by $pid "$daemons/pool/clamd.log" "$before"
kill -KILL "$(cat "$daemons/pool/pid")"
wait $pid
code=$?
e2e_compare "pool daemon killed after $checked of 2000 files" 1 $code "$work/walk.expected" \
  "$(sorted "$work/walk.out")"
[ $checked -ge 1000 ] && [ $checked -lt 2000 ] || fail "the pool's first daemon was killed after $checked files"

# A daemon of this script's own, which it breaks, stops, kills and starts
# again on the same port; it logs every verdict.
own=$work/own-daemon
limits=$work/limits-daemon
trap '"$tools/clamd-daemon" stop "$own"; "$tools/clamd-daemon" stop "$limits"' EXIT
"$tools/clamd-daemon" start "$own" "$daemons/database" "LogClean yes" >/dev/null ||
  e2e_abort "cannot start a daemon of the script's own"
ownd=127.0.0.1:$(cat "$own/port")
notchecked() { echo "$1  ***Infects***  MORL.NotChecked: $2"; }

# A daemon with small limits and its alert for them on: a file past its
# MaxFileSize is not checked (never clean), one past its StreamMaxLength
# too, and over two sessions every other marked file keeps its own verdict
# while the daemon ends sessions under the files sent ahead.
"$tools/clamd-daemon" start "$limits" "$daemons/database" "StreamMaxLength 4M" "MaxFileSize 1M" \
  "MaxScanSize 4M" >/dev/null || e2e_abort "cannot start a daemon with small limits"
limitsd=127.0.0.1:$(cat "$limits/port")
small=$work/small-limits
mkdir -p "$small"
: > "$work/small.expected"
for i in $(seq 10 57); do
  case $((i % 8)) in
    3) { printf 'MORL-MARKER-ALPHA'; head -c 2M /dev/zero; } > "$small/f$i"
       notchecked "f$i" "the file exceeds clamd's scan limits at $limitsd" >> "$work/small.expected" ;;
    6) { printf 'MORL-MARKER-ALPHA'; head -c 5M /dev/zero; } > "$small/f$i"
       notchecked "f$i" "the file is larger than the stream limit of clamd at $limitsd" >> "$work/small.expected" ;;
    0|1|5) printf 'MORL-MARKER-BETA %s' $i > "$small/f$i"; found "f$i" Morl.Marker.Beta >> "$work/small.expected" ;;
    *) echo "clean $i" > "$small/f$i" ;;
  esac
done
{ echo "$version"; LC_ALL=C sort "$work/small.expected"; } > "$work/small.sorted"
for try in 1 2 3; do
  MORL_CLAMD="$limitsd;connections=2" morlscan "$(winpath "$small")" > "$work/small.out"
  e2e_compare "daemon with small limits, connections=2, run $try: every marked file reported" 1 $? \
    "$work/small.sorted" "$(sorted "$work/small.out")"
done
# Without --raw the files past the limits are counted as not checked: exit 2.
MORL_CLAMD="$limitsd;connections=2" $run "$build/bin/morlscan.exe" "$(winpath "$small")" > "$work/small.out"
code=$?
if [ $code = 2 ] && grep -qxF 'files not checked: 12' "$work/small.out"; then
  pass "daemon with small limits: the files past them not checked, exit 2"
else
  fail "daemon with small limits: exit code $code"; tail -n 8 "$work/small.out"
fi
"$tools/clamd-daemon" stop "$limits"
# A daemon that drops a connection may reach the engine as a reset or as a
# close, and while the stream is still being sent or after it: which one
# depends on timing, so the reasons are compared in one form.
# The time a file waited for a daemon is the time really waited: 1.5 s,
# and a little more on a busy machine.
lost_form() {
  sed -E -e 's/\(connection (reset|closed)\)/(connection lost)/' \
    -e 's/, tried for (1\.[5-9]|[2-9](\.[0-9])?|10(\.[0-9])?) s$/, tried for 1.5 s/' \
    -e 's/MORL\.NotChecked: cannot send the file to (clamd at [^ ]+) \(connection lost\)$/MORL.NotChecked: \1 ended the session before its answer/' \
    "$1" > "$1.lost" && echo "$1.lost"
}

# Its temporary folder gone, the daemon ends the session under each stream.
broken=$work/broken
mkdir -p "$broken"
for i in 1 2 3; do printf 'MORL-MARKER-ALPHA' > "$broken/f$i"; done
rm -rf "$own/tmp"
MORL_CLAMD="$ownd" morlscan "$(winpath "$broken")" > "$work/broken.out"
e2e_compare "daemon without its temporary folder: files not checked" 1 $? "$(expect "$version" \
  "$(for i in 1 2 3; do notchecked f$i "clamd at $ownd ended the session before its answer"; done)")" \
  "$(sorted "$(lost_form "$work/broken.out")")"
MORL_CLAMD="$ownd;notchecked=clean" morlscan "$(winpath "$broken")" > "$work/broken.out"
e2e_compare "daemon without its temporary folder, notchecked=clean" 0 $? "$(expect "$version")" \
  "$work/broken.out"
mkdir -p "$own/tmp"

# 2,000 files, 1,800 of them marked, so that a file lost shows.
walk2=$work/walk2
mkdir -p "$walk2"
(cd "$walk2" && seq -f 'c%04g' 0 10 1999 | xargs sh -c 'for f; do echo clean > $f; done' sh &&
  seq 0 1999 | awk '$1 % 10 != 0 { printf "%s%04d\n", ($1 % 2 ? "b" : "a"), $1 }' |
  xargs -n 500 sh -c 'for f; do case $f in a*) printf MORL-MARKER-ALPHA > $f ;; *) printf MORL-MARKER-BETA > $f ;; esac; done' sh)
{ echo "$version"
  for f in $(ls "$walk2"); do
    case $f in a*) found $f Morl.Marker.Alpha ;; b*) found $f Morl.Marker.Beta ;; esac
  done | LC_ALL=C sort; } > "$work/walk2.expected"
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# walk_with_outage NAME ACTION SETTINGS
# Walks walk2 on the script's own daemon; once it has given 1,000
# verdicts, ACTION runs. Sets code, checked, walk_ms.
walk_with_outage() {
  before=$(lines "$own/clamd.log")
  start=$(now_ms)
  MORL_CLAMD="$ownd$3" morlscan "$(winpath "$walk2")" > "$work/walk2.out" &
  pid=$!
  verdicts_by $pid "$own/clamd.log" "$before"
  $2
  wait $pid
  code=$?
  walk_ms=$(($(now_ms) - start))
  [ $checked -ge 1000 ] && [ $checked -lt 2000 ] || fail "$1: the daemon's outage came after $checked files"
}

# Killed, and started again on the same port a pause after its process
# has ended (which takes a while: until then the port stays taken): the
# files under way wait for it, and every marked file is reported, no other.
kill_and_restart() {
  old=$(cat "$own/pid")
  kill -KILL "$old"
  down=$(now_ms)
  waited=0
  while kill -0 "$old" 2>/dev/null && [ $waited -lt 1000 ]; do sleep 0.01; waited=$((waited + 1)); done
  gone=$(($(now_ms) - down))
  sleep "$pause"
  "$tools/clamd-daemon" restart "$own" || fail "cannot restart the script's own daemon"
  away=$(($(now_ms) - down))
}
for pause in 0.1 2; do
  walk_with_outage "restart after $pause s" kill_and_restart ""
  reported=$(grep -c '  \*\*\*Infects\*\*\*  Morl\.Marker\.' "$work/walk2.out")
  unchecked=$(grep -c 'MORL\.NotChecked: ' "$work/walk2.out")
  echo "[ figures  ] daemon killed after $checked of 2000 files, gone after $gone ms, started again" \
    "$pause s later, answering $away ms after the kill:" \
    "$reported of 1800 marked files reported, $unchecked not checked, walk $walk_ms ms"
  e2e_compare "daemon killed and started again after $pause s: no file lost" 1 $code \
    "$work/walk2.expected" "$(sorted "$work/walk2.out")"
done

# Stopped for 3 s under a walk, with short limits: files that no verdict
# came for are reported as not checked, never passed as clean.
stop_and_continue() { kill -STOP "$(cat "$own/pid")"; sleep 3; kill -CONT "$(cat "$own/pid")"; }
walk_with_outage "stopped daemon" stop_and_continue ";connect=300;reply=1000"
unchecked=$(grep -c 'MORL\.NotChecked: ' "$work/walk2.out")
echo "[ figures  ] daemon stopped for 3 s after $checked of 2000 files: $unchecked not checked, walk $walk_ms ms"
sed -n 's/^\([^ ]*\)  \*\*\*Infects\*\*\*  MORL\.NotChecked: .*/\1/p' "$work/walk2.out" > "$work/unchecked"
# Each file not checked in place of its marker line, if it has one.
{ head -n 1 "$work/walk2.expected"; tail -n +2 "$work/walk2.expected" |
    grep -v -F -f <(sed 's/.*/&  ***Infects***  /' "$work/unchecked") || true
  sed -n '/MORL\.NotChecked: /p' "$work/walk2.out" | LC_ALL=C sort; } > "$work/walk2.stopped"
{ head -n 1 "$work/walk2.out"; tail -n +2 "$work/walk2.out" | grep -v 'MORL\.NotChecked: ' | LC_ALL=C sort
  sed -n '/MORL\.NotChecked: /p' "$work/walk2.out" | LC_ALL=C sort; } > "$work/walk2.out.sorted"
e2e_compare "daemon stopped under a walk: every marked file reported or not checked" 1 $code \
  "$work/walk2.stopped" "$work/walk2.out.sorted"

# Killed for good under a walk: the files after it are not checked, and
# morlscan tells the outage once on stderr, naming the daemon, the first
# file it cost and how many; the summary counts them as not checked.
before=$(lines "$own/clamd.log")
MORL_CLAMD="$ownd;connect=300" $run "$build/bin/morlscan.exe" "$(winpath "$walk2")" \
  > "$work/gone.out" 2> "$work/gone.err" &
pid=$!
verdicts_by $pid "$own/clamd.log" "$before"
kill -KILL "$(cat "$own/pid")"
wait $pid
code=$?
lost=$(grep -c '  not checked: cannot reach clamd at ' "$work/gone.out")
first=$(sed -n 's/^\(.*\)  not checked: cannot reach clamd at .*/\1/p' "$work/gone.out" | head -n 1)
told=$(grep -c '^morlscan: no daemon answered from ' "$work/gone.err")
summed=$(sed -n 's/^files not checked: //p' "$work/gone.out")
echo "[ figures  ] daemon killed for good after $checked of 2000 files: $lost files not checked as unreachable, $summed in all"
if [ $code = 2 ] && [ "$told" = 1 ] && [ "$lost" -gt 0 ] && [ "${summed:-0}" -ge "$lost" ] &&
   grep -qF "morlscan: no daemon answered from \"$first\" on: $lost files not checked (cannot reach clamd at $ownd (" "$work/gone.err"; then
  pass "daemon gone for good: the outage told once on stderr"
else
  fail "daemon gone for good: exit code $code, told $told times, $lost unreachable, $summed not checked"
  cat "$work/gone.err"
fi
"$tools/clamd-daemon" stop "$own"

# A stand-in daemon that misbehaves once the engine has started: the file
# is reported as not checked with the reason, or with notchecked=clean not
# at all. A file waits five connect limits for a daemon that answers.
# It gives itself out as ClamAV 1.4.6, whatever clamd the machine has.
stand_in_version="MORL 1.0.406, AVI: 0 "
single=$work/single
mkdir -p "$single"
printf 'MORL-MARKER-ALPHA' > "$single/f1"
for case in "error|clamd at %s could not scan the file: Can't create temporary file" \
            "close|cannot reach clamd at %s (connection lost), tried for 1.5 s" \
            "silent|cannot reach clamd at %s (no answer within 300 ms), tried for 1.5 s"; do
  mode=${case%%|*}
  for off in "" ";notchecked=clean"; do
    rm -f "$work/stand-in.port"
    python3 "$(dirname "$0")/../../stand-ins/stand_in_clamd.py" "$mode" "$work/stand-in.port" &
    stand_in=$!
    waited=0
    while [ ! -s "$work/stand-in.port" ] && [ $waited -lt 600 ]; do sleep 0.05; waited=$((waited + 1)); done
    standd=127.0.0.1:$(cat "$work/stand-in.port")
    MORL_CLAMD="$standd;connect=300;reply=500$off" morlscan "$(winpath "$single")" > "$work/single.out"
    code=$?
    kill "$stand_in"
    wait "$stand_in" 2>/dev/null
    if [ -z "$off" ]; then
      # shellcheck disable=SC2059
      e2e_compare "stand-in daemon, $mode: file not checked" 1 $code \
        "$(expect "$stand_in_version" "$(notchecked f1 "$(printf "${case#*|}" "$standd")")")" \
        "$(lost_form "$work/single.out")"
    else
      e2e_compare "stand-in daemon, $mode, notchecked=clean" 0 $code "$(expect "$stand_in_version")" "$work/single.out"
    fi
  done
done

rm -rf "$work"
e2e_end
