# Sourced by the end-to-end scripts (tests/.../<name>.sh, which sh or
# bash runs by its own path): what every one of them sets up, and the
# helpers that count its checks. A script ends with e2e_end, whose line
# "N passed, M failed" is what the suite judges it by.

# The repository, found above the script's own path, and its tools.
root=$(cd "$(dirname "$0")" && pwd)
while [ ! -f "$root/tests/support/e2e.sh" ] && [ "$root" != / ]; do root=$(dirname "$root"); done
tools=$root/tools
passed=0
failed=0
# Put before the name of every check, for a script run once a kind.
e2e_label=

# e2e_begin BUILD WORK: build is the build tree's absolute path, work its
# folder WORK, emptied for this run.
e2e_begin() {
  build=$(cd "$1" && pwd) || exit 1
  work=$build/$2
  rm -rf "$work"
  mkdir -p "$work"
}

# printf, not echo: dash's echo would read the backslashes of a Windows path.
pass() { passed=$((passed + 1)); printf 'ok: %s\n' "$e2e_label$1"; }
fail() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$e2e_label$*"; }

# e2e_end: the count of checks; the exit code is 0 only if none failed.
e2e_end() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

# sample DOC NAME FILE [OPTIONS...]: the sample block NAME of the document
# DOC (relative to the tree) must show what FILE holds (tests/support/check-sample).
sample() {
  doc=$1 name=$2 file=$3
  shift 3
  if (cd "$root" && tests/support/check-sample "$@" "$doc" "$name" "$file"); then
    pass "sample $name in $doc"
  else
    fail "sample $name in $doc"
  fi
}

# e2e_abort WHY: a check that the rest of the script needs has failed.
e2e_abort() {
  fail "$*"
  e2e_end
  exit 1
}

# e2e_compare NAME EXPECTED_CODE CODE EXPECTED_FILE ACTUAL_FILE [MORE_FILE]
# One check: the exit code and the output as expected. On a failure the
# difference, and MORE_FILE (a run's stderr, say), are shown.
e2e_compare() {
  if [ "$3" = "$2" ] && cmp -s "$4" "$5"; then
    pass "$1"
  else
    fail "$1: exit code $3, expected $2"
    diff "$4" "$5" | head -20
    [ -z "${6:-}" ] || cat "$6"
  fi
}

# The Windows path of a Linux path on drive Z:, of any length (winepath
# stops at 260 characters, and starts Wine for each path).
winpath() { printf 'Z:%s' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" | tr / '\\'; }

# e2e_drop_capabilities: as root every folder is listable. Without the two
# capabilities that override file modes, a folder of mode 000 cannot be
# listed by root either. Sets drop to the words that run a command so
# (none for a user other than root), and lockable to 0 when root may not
# drop them: then no folder can be kept from being listed.
e2e_drop_capabilities() {
  drop=
  lockable=1
  if [ "$(id -u)" = 0 ]; then
    drop="setpriv --bounding-set=-dac_override,-dac_read_search"
    $drop true 2>/dev/null || { drop=; lockable=0; }
  fi
}

# e2e_terminate PID LIMIT: sends TERM to the background job PID and waits
# for its end, LIMIT seconds at most. Sets waited (seconds) and code (the
# job's exit code).
e2e_terminate() {
  kill -TERM "$1"
  waited=0
  while kill -0 "$1" 2>/dev/null && [ $waited -lt "$2" ]; do sleep 1; waited=$((waited + 1)); done
  wait "$1"
  code=$?
}
