#!/bin/sh
# scan_test.sh BUILD
# The exit codes of ./scan, run on the tree already built in BUILD
# (MORL_BUILD, so that it neither sets up nor builds), and folder names
# that no shell, printf or Windows path may garble.
set -u
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/e2e-scan
rm -rf "$work"
mkdir -p "$work"
passed=0
failed=0

# check NAME EXPECTED_CODE ARGS...: ./scan's exit code. When it fails
# before morlscan runs, its message is on stderr and stdout stays empty.
check() {
  name=$1 code=$2
  shift 2
  MORL_BUILD=$build "$root/scan" "$@" >"$work/out" 2>"$work/err"
  actual=$?
  ok=1
  [ "$actual" = "$code" ] || { printf "%s: exit code %s, expected %s\n" "$name" "$actual" "$code"; ok=0; }
  case $name in
    "not a folder"|"missing folder")
      [ -s "$work/err" ] && [ ! -s "$work/out" ] || { printf "%s: message not on stderr alone\n" "$name"; ok=0; } ;;
  esac
  if [ $ok = 1 ]; then
    passed=$((passed + 1)); printf "ok: %s\n" "$name"
  else
    failed=$((failed + 1)); echo "stdout:"; cat "$work/out"; echo "stderr:"; cat "$work/err"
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
  if ! grep -q "odd-$i\.com" "$work/out"; then
    failed=$((failed + 1))
    printf "folder named '%s' was not scanned\n" "$(printf '%s' "${dir#"$work/"}" | tr '\n' '|')"
  fi
done

rm -rf "$work"
echo "$passed passed, $failed failed"
[ $failed = 0 ]
