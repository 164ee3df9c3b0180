#!/bin/sh
# scan_test.sh BUILD
# The exit codes of ./scan, run on the tree already built in BUILD
# (MORL_BUILD, so that it neither sets up nor builds), and folder names
# that no shell, printf or Windows path may garble.
set -u
# shellcheck source=../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../support/e2e.sh"
e2e_begin "$1" e2e-scan

# wait_for_open PATH LIMIT [PID]: true once a process holds a file under
# PATH (a prefix) open, looked for LIMIT seconds (0: looked at once), and
# false at once when process PID has ended. Wine's programs open their
# files themselves, so this shows morlscan at work. A look through /proc
# can take a good part of a second on a busy machine, so the limit is
# counted on the clock.
wait_for_open() {
  open_by=$(($(date +%s) + $2))
  while :; do
    find /proc/[0-9]*/fd -lname "$1*" 2>/dev/null | grep -q . && return 0
    [ -z "${3:-}" ] || kill -0 "$3" 2>/dev/null || return 1
    [ "$(date +%s)" -lt "$open_by" ] || return 1
    sleep 0.1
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
    "missing folder")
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

# A file in place of a folder is checked alone and reported by the path
# given: a clean one, an infected one whose name holds blanks and Cyrillic
# letters, relative and absolute, beside a folder, in JSON (no "folder");
# the private folder that it was checked in has gone afterwards.
private_folders() { ls -d "$build"/wineprefix-scan/drive_c/users/*/Temp/morlscan-* 2>/dev/null; }
private_folders > private.before
mkdir single
echo clean > single/clean.txt
"$root/tools/make-test-file" "single/a Вирус b.com"
counts 0 0 1 0 > expected
expect "a clean file" 0 expected single/clean.txt
{ infects "single/a Вирус b.com"; counts 0 0 1 1; } > expected
expect "an infected file, blanks and Cyrillic" 1 expected "single/a Вирус b.com"
{ infects "$work/single/a Вирус b.com" tree/one/eicar.com; counts 1 0 2 2; } > expected
expect "a file by its absolute path, beside a folder" 1 expected "$work/single/a Вирус b.com" tree/one
MORL_BUILD=$build "$root/scan" --json "single/a Вирус b.com" > out 2>/dev/null
if [ $? = 1 ] && python3 -c '
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert lines[1] == {"file": "single/a Вирус b.com", "verdict": "infected", "name": "EICAR-Test-File"}, lines
' out; then
  pass "a file in JSON"
else
  fail "a file in JSON:"; cat out
fi
private_folders > private.after
if cmp -s private.before private.after; then
  pass "no private folder left"
else
  fail "private folders were left:"; diff private.before private.after
fi
# A file on another file system than the prefix's temporary folder, where
# no hard link reaches: checked through a copy.
other=$(mktemp -d /dev/shm/morl-e2e.XXXXXX 2>/dev/null) || other=
if [ -n "$other" ] && [ "$(stat -c %d "$other")" != "$(stat -c %d "$build")" ]; then
  "$root/tools/make-test-file" "$other/Вирус.com"
  { infects "$other/Вирус.com"; counts 0 0 1 1; } > expected
  expect "a file on another file system" 1 expected "$other/Вирус.com"
else
  echo "skipped: a file on another file system (no tmpfs in /dev/shm)"
fi
[ -z "$other" ] || rm -rf "$other"

# The commands that the documents give, run as they stand there: the JSON
# one-liner, find ... | ./scan --list -, and morlscan run by hand.
doc_command() { (cd "$root" && tests/support/check-sample --print "$1" "$2"); }
# MORL_BUILD, and the folders of the test in place of the documents' own
# (each text replaced literally, in turn).
in_test() {
  python3 -c '
import sys
text = sys.stdin.read()
for old, new in zip(sys.argv[1::2], sys.argv[2::2]):
    text = text.replace(old, new)
sys.stdout.write(text)' \
    "./scan" "MORL_BUILD='$build' '$root/scan'" \
    "tools/wine-run build/wineprefix-scan build/" "'$root/tools/wine-run' '$build/wineprefix-scan' '$build'/" \
    "'Z:\\srv\\files'" "'$(winpath "$work/tree/one")'" \
    "find /srv" "find '$work/tree/one'" \
    " DIR " " '$work/tree/one' '$work/single/a Вирус b.com' "
}
doc_command docs/morlscan.md json-files | in_test > command
if [ "$(sh command 2>/dev/null)" = "$(printf '%s\n' "$work/tree/one/eicar.com" "$work/single/a Вирус b.com")" ]; then
  pass "the JSON one-liner of docs/morlscan.md"
else
  fail "the JSON one-liner:"; cat command; sh command
fi
sample=$(doc_command docs/morlscan.md scan-list-find | in_test)
if sh -c "$sample" > out 2>/dev/null; [ $? = 1 ] && grep -qx 'folders scanned: 3' out; then
  pass "find ... | ./scan --list - of docs/morlscan.md"
else
  fail "find ... | ./scan --list -:"; echo "$sample"; cat out
fi
doc_command docs/morlscan.md morlscan-by-hand | in_test > command
sh command > out 2>&1
if grep -q '^usage: morlscan' out && grep -qx 'files reported infected: 3' out; then
  pass "morlscan by hand, as docs/morlscan.md runs it"
else
  fail "morlscan by hand:"; cat command out
fi

# --version and --list repeated, through both commands; each names
# itself in its messages; a build with nothing to do says nothing.
MORL_BUILD=$build "$root/scan" --version > out 2> err
if [ $? = 0 ] && [ ! -s err ] && sed -n 1p out | grep -q '^morlscan [0-9]' &&
   sed -n 2p out | grep -q '^morl.dll [0-9]' && sed -n 3p out | grep -q '^MORL [0-9]'; then
  pass "./scan --version"
else
  fail "./scan --version:"; cat out err
fi
MORL_BUILD=$build "$root/scan-clamd" --version > out 2> err
if [ $? = 0 ] && sed -n 1p out | grep -q '^morlscan [0-9]' && sed -n 3p out | grep -q '^MORL [0-9]' &&
   [ "$(grep -vc '^scan-clamd: private clamd on ' err)" = 0 ]; then
  pass "./scan-clamd --version"
else
  fail "./scan-clamd --version:"; cat out err
fi
printf 'tree/one\n' > "list one"
printf 'tree/one/two\0' > list-two
{ infects tree/one/eicar.com tree/one/two/eicar.com tree/one/two/three/eicar.com tree/eicar.com
  counts 4 0 4 4; } > expected
printf 'tree/one/two/three\n' | expect "--list three times, and a folder" 1 expected \
  --list "list one" --list list-two --list - tree
for script in scan scan-clamd; do
  MORL_BUILD=$build "$root/$script" --list - --list - tree > out 2> err
  if [ $? = 2 ] && [ "$(cat err)" = "$script: standard input can be read as one list only" ]; then
    pass "$script names itself"
  else
    fail "$script names itself:"; cat err
  fi
done
if MORL_BUILD_TARGETS=ansi_path "$root/tools/build-tree" "$build" > out 2>&1 && [ ! -s out ]; then
  pass "a build with nothing to do says nothing"
else
  fail "a build with nothing to do:"; cat out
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
if wait_for_open "$work/huge/" 120 $scan; then
  e2e_terminate $scan 20
  if [ $code = 143 ] && [ $waited -lt 20 ] && ! wait_for_open "$work/huge/" 0; then
    pass "TERM ends ./scan and morlscan (after ${waited} s)"
  else
    fail "TERM: exit code $code after ${waited} s"; tail -5 out
  fi
else
  kill -TERM $scan 2>/dev/null; wait $scan
  fail "TERM: morlscan never opened the file in 120 s, or ./scan ended first"; tail -5 out
fi

# An interrupt is said once, under the command's own name, with nothing
# of the shell's ("Terminated") beside it. TERM comes as soon as the scan
# has begun.
MORL_BUILD=$build "$root/scan" -r many > out 2> err &
scan=$!
waited=0
while ! grep -q '^MORL ' out && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
e2e_terminate $scan 20
if [ $code = 143 ] && [ "$(grep -v '^$' err)" = "scan: interrupted" ]; then
  pass "an interrupt said once"
else
  fail "an interrupt said once: exit code $code, stderr:"; cat err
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
# It listens on a local socket too, as Debian's does (in a short folder:
# a socket's path has room for 107 bytes).
sockets=$(mktemp -d)
if port=$("$root/tools/clamd-daemon" start "$work/clamd" "$work/db" "LocalSocket $sockets/clamd.ctl"); then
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
  # No daemon named: the system's clamd when its configuration gives it
  # a TCPSocket (this one listens on a local socket too); else one line
  # says what to add, and the private daemon scans.
  [ -S "$sockets/clamd.ctl" ] || fail "the test's clamd has no local socket"
  printf 'LocalSocket %s/clamd.ctl\nTCPSocket %s\nTCPAddr 127.0.0.1\n' "$sockets" "$port" > tcp.conf
  printf 'LocalSocket %s/clamd.ctl\n#TCPSocket %s\n' "$sockets" "$port" > local.conf
  MORL_CLAMD_CONF=$work/tcp.conf MORL_BUILD=$build "$root/scan-clamd" nc > out 2> err
  if [ $? = 2 ] && grep -qxF "scan-clamd: the system's clamd of $work/tcp.conf is in force: 127.0.0.1:$port" err &&
     grep -qxF 'nc/odd.txt  not checked: test reason.UNOFFICIAL' out; then
    pass "the system's clamd by its TCPSocket"
  else
    fail "the system's clamd by its TCPSocket:"; cat out err
  fi
  MORL_CLAMD_CONF=$work/local.conf MORL_BUILD=$build "$root/scan-clamd" nc > out 2> err
  if [ $? = 1 ] && [ "$(grep -c "^scan-clamd: $work/local.conf has no TCPSocket, which the engine needs: add 'TCPSocket 3310' and 'TCPAddr 127.0.0.1' to it" err)" = 1 ] &&
     grep -q '^scan-clamd: private clamd on ' err && grep -qx 'files reported infected: 1' out; then
    pass "a system's clamd on a local socket alone: what to add, in one line"
  else
    fail "a system's clamd on a local socket alone:"; cat out err
  fi
  "$root/tools/clamd-daemon" stop "$work/clamd"
  # The daemon that the configuration names does not answer: a line
  # points at enabling TCP, and the engine names the address it tried.
  MORL_CLAMD_CONF=$work/tcp.conf MORL_BUILD=$build "$root/scan-clamd" nc > out 2> err
  if [ $? = 2 ] && grep -qxF "scan-clamd: no clamd answers on 127.0.0.1:$port (is it running, with a TCPSocket? docs/clamd-engine.md#enabling-tcp)" err &&
     grep -qF "cannot reach clamd at 127.0.0.1:$port (connection refused)" err; then
    pass "no daemon on the configured port: the hint and the address"
  else
    fail "no daemon on the configured port:"; cat out err
  fi
else
  fail "cannot start the test's clamd"
fi
rm -rf "$sockets"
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
# term_scan_clamd NAME WHEN CODES ARGS...: runs ./scan-clamd ARGS, waits
# for WHEN (a command that succeeds once the stage is reached), sends TERM
# and checks the end: an exit code among CODES (a case pattern), no daemon
# left, no file held open, and no summary unless the scan had ended.
term_scan_clamd() {
  name=$1 when=$2 codes=$3
  shift 3
  MORL_CLAMD_CONF=/nonexistent MORL_BUILD=$build "$root/scan-clamd" "$@" > out 2>&1 &
  scan=$!
  # Each ./scan-clamd keeps its private daemon in a folder named by its pid.
  clamd_pid_file=$build/clamd-scan/$scan/pid
  # The stage is looked for 60 s on the clock, and no longer once
  # ./scan-clamd has ended without reaching it.
  reached=yes stage_by=$(($(date +%s) + 60))
  until $when; do
    if ! kill -0 $scan 2>/dev/null || [ "$(date +%s)" -ge "$stage_by" ]; then
      $when || reached=no
      break
    fi
    sleep 0.05
  done
  ended=no
  morlscan_has_ended && ended=yes
  daemon=$(cat "$clamd_pid_file" 2>/dev/null)
  e2e_terminate $scan 20
  summary=no
  morlscan_has_ended && summary=yes
  code_ok=no
  eval "case \$code in $codes) code_ok=yes ;; esac"
  if [ $reached = yes ] && [ $waited -lt 20 ] && [ $code_ok = yes ] && [ -n "$daemon" ] &&
     ! kill -0 "$daemon" 2>/dev/null && ! wait_for_open "$work/streams/" 0 &&
     [ $summary = $ended ]; then
    pass "TERM $name ends ./scan-clamd and its clamd (after ${waited} s)"
  else
    fail "TERM $name: exit code $code after ${waited} s, daemon ${daemon:-none}, summary $summary$( \
      [ $reached = yes ] || echo ', the stage never came')"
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
