#!/bin/sh
# scan_test.sh BUILD
# The exit codes of ./scan, run on the tree already built in BUILD
# (MORL_BUILD, so that it neither sets up nor builds), and folder names
# that no shell, printf or Windows path may garble.
set -u
# shellcheck source=../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../support/e2e.sh"
e2e_begin "$1" e2e-scan

# wait_for_open PATH LIMIT: true once a process holds a file under PATH
# (a prefix) open, looked for LIMIT seconds (0: looked at once). Wine's
# programs open their files themselves, so this shows morlscan at work.
wait_for_open() {
  tries=0
  while :; do
    find /proc/[0-9]*/fd -lname "$1*" 2>/dev/null | grep -q . && return 0
    [ $tries -lt $(($2 * 10)) ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}

# check NAME EXPECTED_CODE ARGS...: ./scan's exit code. A folder that
# fails is named on stderr and counted in the summary.
check() {
  name=$1 code=$2
  shift 2
  MORL_BUILD=$build "$root/scan" "$@" >"$work/out" 2>"$work/err"
  actual=$?
  ok=1
  [ "$actual" = "$code" ] || { printf "%s: exit code %s, expected %s\n" "$name" "$actual" "$code"; ok=0; }
  case $name in
    "not a folder"|"missing folder")
      grep -q "^morlscan: \".*\": " "$work/err" && grep -qx 'folders failed: 1' "$work/out" ||
        { printf "%s: no message on stderr, or not counted\n" "$name"; ok=0; } ;;
  esac
  if [ $ok = 1 ]; then
    pass "$name"
  else
    fail "$name"; echo "stdout:"; cat "$work/out"; echo "stderr:"; cat "$work/err"
  fi
}

mkdir "$work/clean" "$work/infected"
echo "clean" > "$work/clean/a.txt"
"$root/tools/make-test-file" "$work/infected/eicar.com"

check "clean folder" 0 "$work/clean"
check "infected folder" 1 "$work/infected"
check "clean and infected folders" 1 "$work/clean" "$work/infected"
check "demo folder" 1
cd "$work"
check "relative path" 1 infected
cd - >/dev/null
check "not a folder" 2 "$work/clean/a.txt"
check "missing folder" 2 "$work/none"
MORL_SIGNATURES='C:\none\signatures.txt' check "engine cannot start" 2 "$work/clean"

# Names that Windows programs reach by their long name (blanks, '$',
# letters of the ANSI code page, a leading dash), by their short name (a
# double quote, a backslash, letters outside it, a trailing dot, which
# Windows would strip and so name the folder "dot" beside it), or not at
# all (a line feed, reached through a link). One run scans them all; each
# holds a test file of its own name, which its report must name.
newline=$(printf '\n.')
newline=${newline%.}
mkdir "$work/dot"
set --
i=0
for name in 'a $HOME `b` %s' 'é ü' 'q"uote\back\t\n é' '日本' '-' 'dot.' \
            "line${newline}feed" "ends in a line feed$newline"; do
  dir=$work/$name
  mkdir -p "$dir"
  i=$((i + 1))
  "$root/tools/make-test-file" "$dir/odd-$i.com"
  set -- "$@" "$dir"
done
check "odd folder names" 1 "$@"
i=0
for dir do
  i=$((i + 1))
  grep -q "odd-$i\.com" "$work/out" ||
    fail "folder named '$(printf '%s' "${dir#"$work/"}" | tr '\n' '|')' was not scanned"
done

# expect NAME CODE EXPECTED_FILE ARGS...: ./scan's (or $command's) exit code,
# and its report lines and summary counts (sorted, the time left out)
# must equal the file's lines.
reports() {
  grep -v -e '^time: ' -e '^----------- summary' -e '^MORL ' "$1" | LC_ALL=C sort
}
expect() {
  name=$1 code=$2 expected=$3
  shift 3
  MORL_BUILD=$build "$root/${command:-scan}" -q "$@" >"$work/out" 2>"$work/err"
  actual=$?
  reports "$work/out" > "$work/out.sorted"
  LC_ALL=C sort "$expected" > "$work/expected.sorted"
  e2e_compare "$name" "$code" "$actual" "$work/expected.sorted" "$work/out.sorted" "$work/err"
}
infects() { printf '%s  ***Infects***  EICAR-Test-File\n' "$@"; }
# counts SCANNED FAILED LISTED INFECTED [NOT_CHECKED]
counts() {
  printf '%s\n' "folders scanned: $1" "folders failed: $2" "files listed: $3" \
    "files reported infected: $4" "files not checked: ${5:-0}"
}

cd "$work"
# A tree three levels deep, shown by the paths as typed; a folder that
# cannot be listed (root needs the capabilities that override file modes
# dropped for that) is named with the reason.
mkdir -p tree/one/two/three tree/locked
for dir in tree tree/one tree/one/two tree/one/two/three tree/locked; do
  "$root/tools/make-test-file" "$dir/eicar.com"
done
chmod 000 tree/locked
{ infects tree/eicar.com tree/one/eicar.com tree/one/two/eicar.com tree/one/two/three/eicar.com
  counts 4 1 4 4; } > expected
e2e_drop_capabilities
if [ $lockable = 1 ]; then
  MORL_BUILD=$build $drop "$root/scan" -q -r tree >"$work/out" 2>"$work/err"
  code=$?
  reports out > out.sorted
  LC_ALL=C sort expected > expected.sorted
  if [ $code = 2 ] && cmp -s expected.sorted out.sorted &&
     grep -qxF 'morlscan: "tree/locked": cannot be listed: Access denied. (error 5)' err; then
    pass "-r over a tree with a folder that cannot be listed"
  else
    fail "-r over a tree: exit code $code"; diff expected out.sorted; cat err
  fi
else
  echo "skipped: -r over a tree (root without the right to drop capabilities)"
fi
chmod 700 tree/locked

# A bad folder between two good ones: all tried, the bad one counted.
{ infects tree/eicar.com tree/one/eicar.com; counts 2 1 2 2; } > expected
expect "bad folder between two good ones" 2 expected tree /no/such tree/one
grep -qxF 'morlscan: "/no/such": no such folder' err || { fail "the bad folder's line:"; cat err; }

# A Cyrillic folder and file, in UTF-8 by their long names; a link shown
# as the link, not as its target.
mkdir -p Папка
"$root/tools/make-test-file" Папка/Вирус.com
ln -s Папка ссылка
{ infects Папка/Вирус.com ссылка/Вирус.com; counts 2 0 2 2; } > expected
expect "Cyrillic names, a link" 1 expected Папка ссылка

# 1,100 folders, each with a test file: by --list - (NUL-separated, as
# find -print0 writes them) and by arguments, past what one Windows
# command line holds, and past the thousand or so loads of the engine's
# DLL (one a folder) that a DLL taking a TLS index at each would survive.
mkdir many
i=0
while [ $i -lt 1100 ]; do
  mkdir "many/folder-with-a-fairly-long-name-$i"
  "$root/tools/make-test-file" "many/folder-with-a-fairly-long-name-$i/eicar.com"
  i=$((i + 1))
done
{ for dir in many/*; do infects "$dir/eicar.com"; done; counts 1100 0 1100 1100; } > expected
find many -mindepth 1 -type d -print0 | expect "1,100 folders by --list -" 1 expected --list -
expect "1,100 folders by arguments" 1 expected many/*

# --json: one object a line, each one that python3's json module reads.
MORL_BUILD=$build "$root/scan" --json tree/one /no/such > out 2>/dev/null
code=$?
if [ $code = 2 ] && python3 -c '
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert lines[0]["engine"].startswith("MORL "), lines[0]
files = sorted((o["folder"], o["file"], o["verdict"], o["name"]) for o in lines if o.get("verdict") == "infected")
assert files == [("tree/one", "tree/one/eicar.com", "infected", "EICAR-Test-File")], files
assert {"folder": "/no/such", "verdict": "failed", "reason": "no such folder"} in lines, lines
summary = lines[-1]["summary"]
assert (summary["folders_scanned"], summary["folders_failed"], summary["files_infected"]) == (1, 1, 1), summary
' out; then
  pass "JSON lines"
else
  fail "JSON lines: exit code $code"; cat out
fi

# Help, and a folder named like an option after --.
MORL_BUILD=$build "$root/scan" --help > out 2>&1
grep -q -- '--list FILE' out && grep -q -- '--recursive' out || { fail "./scan --help"; cat out; }
mkdir -- -dash
"$root/tools/make-test-file" ./-dash/eicar.com
{ infects -dash/eicar.com; counts 1 0 1 1; } > expected
expect "-- before a folder named like an option" 1 expected -- -dash

# A scan that is long on any machine: a sparse file of 1 TiB, read at
# some GB/s. TERM goes once a process holds it open, that is once morlscan
# is in the scan, and must end ./scan and morlscan within seconds.
mkdir huge
truncate -s 1T huge/zeros.bin
MORL_BUILD=$build "$root/scan" huge > out 2>&1 &
scan=$!
if wait_for_open "$work/huge/" 120; then
  e2e_terminate $scan 20
  if [ $code = 143 ] && [ $waited -lt 20 ] && ! wait_for_open "$work/huge/" 0; then
    pass "TERM ends ./scan and morlscan (after ${waited} s)"
  else
    fail "TERM: exit code $code after ${waited} s"; tail -5 out
  fi
else
  kill -TERM $scan; wait $scan
  fail "TERM: morlscan never opened the file in 120 s"; tail -5 out
fi

# ./scan-clamd with a daemon of the test's own, whose database names a
# marked file "MORL.NotChecked: test reason" (a logical signature's name
# may hold blanks and colons): that file is shown apart as not checked,
# counted, and makes the exit code 2; --raw keeps the line as it came.
mkdir db nc
cp "$root/engines/clamd/demo-db/"* db/
printf 'MORL.NotChecked: test reason;Engine:51-255,Target:0;0;%s\n' \
  4d4f524c2d4e4f542d434845434b4544 > db/not-checked.ldb   # MORL-NOT-CHECKED
printf 'xx MORL-NOT-CHECKED yy\n' > nc/odd.txt
"$root/tools/make-test-file" nc/eicar.com
if port=$("$root/tools/clamd-daemon" start "$work/clamd" "$work/db"); then
  { printf '%s\n' 'nc/eicar.com  ***Infects***  EICAR-Test-File.UNOFFICIAL' \
      'nc/odd.txt  not checked: test reason.UNOFFICIAL'; counts 1 0 2 1 1; } > expected
  command=scan-clamd expect "not checked, through clamd" 2 expected --daemon "127.0.0.1:$port" nc
  MORL_BUILD=$build "$root/scan-clamd" --raw --daemon "127.0.0.1:$port" nc > out 2>/dev/null
  if [ $? = 1 ] && grep -qxF 'odd.txt  ***Infects***  MORL.NotChecked: test reason.UNOFFICIAL' out; then
    pass "not checked, --raw as the library gave it"
  else
    fail "not checked, --raw:"; cat out
  fi
  # The settings of MORL_CLAMD give way to --daemon, and it says so.
  MORL_CLAMD=127.0.0.1:1 MORL_BUILD=$build "$root/scan-clamd" --daemon "127.0.0.1:$port" nc \
    > out 2> err
  if [ $? = 2 ] && grep -q '^scan-clamd: the daemons of --daemon are in force: .*(MORL_CLAMD is ignored)$' err &&
     grep -qx 'files not checked: 1' out; then
    pass "--daemon in force over MORL_CLAMD"
  else
    fail "--daemon over MORL_CLAMD:"; cat out err
  fi
  "$root/tools/clamd-daemon" stop "$work/clamd"
else
  fail "cannot start the test's clamd"
fi
mkdir files
MORL_BUILD=$build "$root/scan-clamd" --daemon 127.0.0.1 files > out 2> err
code=$?
{ echo '$ ./scan-clamd --daemon 127.0.0.1 files'; cat out err; } > "$work/sample"
if [ $code = 2 ] && grep -qxF "scan-clamd: the settings '127.0.0.1' were refused: MORL Kernel2: bad clamd settings: '127.0.0.1' is not <host>:<port>" err; then
  pass "refused settings, with the engine's reason"
else
  fail "refused settings:"; cat err
fi
sample docs/clamd-engine.md scan-clamd-refused "$work/sample"

# The demo folders of ./scan and ./scan-clamd as the README shows them,
# run from the folder that holds the tree, as from a clone; the private
# daemon's port and version are the run's own.
cd "$(dirname "$build")"
MORL_BUILD=$build "$root/scan" > "$work/out" 2>&1
code=$?
{ echo '$ ./scan'; cat "$work/out"; echo '$ echo $?'; echo $code; } > "$work/sample"
sample README.md scan-demo "$work/sample" --shown-as "$(basename "$build")/demo" build/demo
MORL_BUILD=$build "$root/scan-clamd" > "$work/out" 2>&1
code=$?
{ echo '$ ./scan-clamd'; cat "$work/out"; echo '$ echo $?'; echo $code; } > "$work/sample"
sample README.md scan-clamd-demo "$work/sample" --shown-as "$(basename "$build")/demo-clamd" build/demo-clamd \
  --vary '127[.]0[.]0[.]1:[0-9]+' '127.0.0.1:<port>' --vary '^MORL [0-9]+[.]0[.][0-9]+, AVI: 0 $' "MORL <clamd's version>"
cd "$work"

# TERM to ./scan-clamd at each stage ends it, morlscan and the private
# clamd within seconds: once the daemon has a process id (before morlscan
# starts); during a scan that is long on any machine (2,000 sparse files
# of 9 MiB, below the daemon's stream limit, each streamed whole), once
# morlscan holds one open; and once morlscan has ended, while ./scan-clamd
# stops the daemon. Every stage must leave no daemon behind.
mkdir streams
python3 -c '
import os, sys
for i in range(2000):
    with open(os.path.join(sys.argv[1], "zeros-%04d.bin" % i), "wb") as f:
        f.truncate(9 << 20)
' streams
clamd_pid_file=$build/clamd-scan/pid
# term_scan_clamd NAME WHEN CODES ARGS...: runs ./scan-clamd ARGS, waits
# for WHEN (a command that succeeds once the stage is reached), sends TERM
# and checks the end: an exit code among CODES (a case pattern), no daemon
# left, no file held open, and no summary unless the scan had ended.
term_scan_clamd() {
  name=$1 when=$2 codes=$3
  shift 3
  rm -f "$clamd_pid_file"
  MORL_BUILD=$build "$root/scan-clamd" "$@" > out 2>&1 &
  scan=$!
  tries=0
  until $when || [ $tries -ge 1200 ]; do sleep 0.05; tries=$((tries + 1)); done
  ended=no
  morlscan_has_ended && ended=yes
  daemon=$(cat "$clamd_pid_file" 2>/dev/null)
  e2e_terminate $scan 20
  summary=no
  morlscan_has_ended && summary=yes
  code_ok=no
  eval "case \$code in $codes) code_ok=yes ;; esac"
  if [ $tries -lt 1200 ] && [ $waited -lt 20 ] && [ $code_ok = yes ] && [ -n "$daemon" ] &&
     ! kill -0 "$daemon" 2>/dev/null && ! wait_for_open "$work/streams/" 0 &&
     [ $summary = $ended ]; then
    pass "TERM $name ends ./scan-clamd and its clamd (after ${waited} s)"
  else
    fail "TERM $name: exit code $code after ${waited} s, daemon ${daemon:-none}, summary $summary$( \
      [ $tries -lt 1200 ] || echo ', the stage never came')"
    tail -5 out
    [ -z "$daemon" ] || kill -KILL "$daemon" 2>/dev/null
  fi
}
daemon_has_pid() { [ -s "$clamd_pid_file" ]; }
morlscan_reads_streams() { wait_for_open "$work/streams/" 0; }
morlscan_has_ended() { grep -q '^----------- summary' out; }
term_scan_clamd "before the scan" daemon_has_pid 143 -r streams
term_scan_clamd "during the scan" morlscan_reads_streams 143 -r streams
# Once the scan has ended the exit code may be its own (1) or TERM's.
term_scan_clamd "after the scan" morlscan_has_ended '1|143' infected
cd - >/dev/null

rm -rf "$work"
e2e_end
