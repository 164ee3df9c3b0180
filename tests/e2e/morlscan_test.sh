#!/bin/sh
# morlscan_test.sh BUILD
# End to end: morlscan.exe, morl.dll and the reference engine under Wine,
# in a prefix of their own, on folders made here on the Linux side.
# Every fixture whose meaning depends on a length is sized from the
# actual folder's Windows path, so the suite holds wherever the clone is.
set -u
# shellcheck source=../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../support/e2e.sh"
e2e_begin "$1" e2e
prefix=$build/wineprefix-e2e

# The name cases need the ANSI code page 1252, which C.UTF-8 gives Wine,
# whatever locale the caller has.
export LC_ALL=C.UTF-8
unset MORL_SIGNATURES

# A folder of mode 000 must not be listable, by root either. Wine's
# server opens the files, so it must start without the capabilities too.
e2e_drop_capabilities
run="${drop:+$drop }$tools/wine-run $prefix"
"$tools/wine-run" "$prefix" --stop
morlscan() { $run "$build/bin/morlscan.exe" "$@" </dev/null; }

# Writes its arguments as lines to a fresh file and gives the file's name.
lines() {
  file=$(mktemp "$work/expected.XXXXXX")
  if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi > "$file"
  printf '%s\n' "$file"
}

# The output in an order that does not depend on the listing's (Wine's):
# the lines before the summary block sorted, then the block without its
# time.
normal() {
  sed '/^----------- summary -----------$/,$d' "$1" | LC_ALL=C sort
  sed -n '/^----------- summary -----------$/,$p' "$1" | grep -v '^time: [0-9]*\.[0-9]* s$'
}

# check NAME CODE STDOUT_FILE STDERR_FILE -- ARGS...
# Runs morlscan with ARGS; its stdout (in the order above) and its stderr
# must equal the files.
check() {
  name=$1 code=$2 expected_out=$3 expected_err=$4
  shift 5
  morlscan "$@" >"$work/out" 2>"$work/err"
  actual=$?
  ok=1
  [ "$actual" = "$code" ] || { echo "$name: exit code $actual, expected $code"; ok=0; }
  normal "$work/out" > "$work/out.sorted"
  normal "$expected_out" > "$work/expected.sorted"
  if ! cmp -s "$work/expected.sorted" "$work/out.sorted"; then
    echo "$name: stdout differs:"; diff "$work/expected.sorted" "$work/out.sorted" | head -20; ok=0
  fi
  if ! cmp -s "$expected_err" "$work/err"; then
    echo "$name: stderr differs:"; diff "$expected_err" "$work/err" | head -20; ok=0
  fi
  if [ $ok = 1 ]; then pass "$name"; else fail "$name"; fi
}

# summary SCANNED FAILED LISTED INFECTED [NOT_CHECKED]: the block without
# its time.
summary() {
  printf '%s\n' '----------- summary -----------' "folders scanned: $1" "folders failed: $2" \
    "files listed: $3" "files reported infected: $4" "files not checked: ${5:-0}"
}
infects() { printf '%s  ***Infects***  %s\n' "$1" "${2:-EICAR-Test-File}"; }
# The file names of the report lines for FOLDER in morlscan's output.
reported_in() {
  FOLDER="$1\\" awk 'index($0, ENVIRON["FOLDER"]) == 1 && /  \*\*\*Infects\*\*\*  / {
    rest = substr($0, length(ENVIRON["FOLDER"]) + 1); sub(/  \*\*\*Infects\*\*\*  .*/, "", rest); print rest }' "$2"
}

engine=$(winpath "$build/bin/refengine.dll")
$run regsvr32 /s "$engine" || e2e_abort "cannot register the reference engine"
version="MORL 1.0.1, AVI: 1a"
none=$(lines)

# A folder of every kind of file.
mixed=$work/mixed
mkdir -p "$mixed/sub"
echo "clean" > "$mixed/clean.txt"
"$tools/make-test-file" "$mixed/eicar.com"
"$tools/make-test-file" "$mixed/eicar-blanks.com" ' \t\r\n\032  '
"$tools/make-test-file" "$mixed/eicar-padded.com" "$(printf '%61s' '')"   # 129 bytes
"$tools/make-test-file" "$mixed/eicar-tail.com" 'x'
"$tools/make-test-file" "$mixed/sub/eicar.com"
# A signature across the boundary of the engine's 256 KiB reads, which in
# a file of 512 KiB is also where the third of its four segments begins.
{ head -c 262138 /dev/zero; printf 'MORL-MARKER-ALPHA'; head -c 262133 /dev/zero; } > "$mixed/big.bin"
m=$(winpath "$mixed")
check "mixed folder" 1 "$(lines "$version" \
  "$(infects "$m\\big.bin" Morl.Marker.Alpha)" \
  "$(infects "$m\\eicar-blanks.com")" \
  "$(infects "$m\\eicar.com")" \
  "$(summary 1 0 6 3)")" "$none" -- "$m"

clean=$work/clean
mkdir -p "$clean"
echo "clean" > "$clean/a.txt"
c=$(winpath "$clean")
check "clean folder" 0 "$(lines "$version" "$(summary 1 0 1 0)")" "$none" -- "$c"

# The same name in two folders; a folder given with a trailing backslash.
mkdir -p "$work/one" "$work/two"
"$tools/make-test-file" "$work/one/eicar.com"
"$tools/make-test-file" "$work/two/eicar.com"
one=$(winpath "$work/one") two=$(winpath "$work/two")
check "same file name in two folders" 1 "$(lines "$version" \
  "$(infects "$one\\eicar.com")" "$(infects "$two\\eicar.com")" "$(summary 3 0 3 2)")" "$none" -- \
  "$one" "$c" "$two\\"

# A file in place of a folder: checked alone, named as given.
check "a file by its Windows path" 1 "$(lines "$version" "$(infects "$one\\eicar.com")" \
  "$(summary 1 0 2 1)")" "$none" -- "$one\\eicar.com" "$c"

# A folder whose path is longer than the library's room for it (275
# characters) is scanned through its short path, and shown as given.
long=$work/long
room=$((275 - ${#work} - 2 - 6))   # Z: and /long/
mkdir -p "$long/$(printf "%0$((room / 2))d" 0)/$(printf "%0$((room - room / 2 - 1))d" 0)"
long=$(find "$long" -mindepth 2 -type d)
"$tools/make-test-file" "$long/eicar.com"
l=$(winpath "$long")
[ ${#l} = 275 ] || fail "long folder fixture: ${#l} characters"
check "folder of 275 characters" 1 "$(lines "$version" "$(infects "$l\\eicar.com")" \
  "$(summary 1 0 1 1)")" "$none" -- "$l"

# Each kind of failing folder: named on stderr with its reason, while the
# good folder beside it is still scanned and reported; the exit code is 2.
mkdir -p "$work/locked"
chmod 000 "$work/locked"
locked=$(winpath "$work/locked")
for kind in "missing folder|$(winpath "$work/none")|no such folder" \
            "missing drive|Q:\\nope|no such folder" \
            "device name|$one\\nul.txt|neither a folder nor a plain file" \
            "folder that cannot be listed|$locked|cannot be listed: Access denied. (error 5)" \
            "empty name||an empty folder name"; do
  what=${kind%%|*} rest=${kind#*|}
  bad=${rest%%|*} reason=${rest#*|}
  if [ "$bad" = "$locked" ] && [ $lockable = 0 ]; then
    echo "skipped: $what (root without the right to drop capabilities)"; continue
  fi
  check "$what" 2 "$(lines "$version" "$(infects "$two\\eicar.com")" "$(summary 1 1 1 1)")" \
    "$(lines "morlscan: \"$bad\": $reason")" -- "$bad" "$two"
done
chmod 700 "$work/locked"

# Names in UTF-8 come out in UTF-8: a name the ANSI code page holds, and a
# folder that it cannot name, scanned by its short path.
mkdir -p "$work/café" "$work/Вирус"
"$tools/make-test-file" "$work/café/café.com"
"$tools/make-test-file" "$work/Вирус/eicar.com"
cafe=$(winpath "$work/café") virus=$(winpath "$work/Вирус")
check "UTF-8 names" 1 "$(lines "$version" "$(infects "$cafe\\café.com")" \
  "$(infects "$virus\\eicar.com")" "$(summary 2 0 2 2)")" "$none" -- "$cafe" "$virus"

# A name that the code page holds only by a best-fit look-alike: the
# fullwidth Ｖ is not the folder V beside it, which must not be scanned
# in its place.
mkdir -p "$work/V" "$work/Ｖ"
"$tools/make-test-file" "$work/Ｖ/eicar.com"
wide_v=$(winpath "$work/Ｖ")
check "look-alike folder name" 1 "$(lines "$version" "$(infects "$wide_v\\eicar.com")" \
  "$(summary 1 0 1 1)")" "$none" -- "$wide_v"

# --raw: each call's status text byte for byte, in the ANSI code page, and
# no folder checks: a missing folder is what the library makes of it.
check "raw status text" 1 "$(lines "$version" \
  "$(printf 'caf\351.com  ***Infects***  EICAR-Test-File')" "$version")" \
  "$none" -- --raw "$cafe" "$(winpath "$work/none")"
noname="$(winpath "$work")\\Жnone"
check "raw, folder the code page cannot name" 2 "$none" "$(lines \
  "morlscan: \"$noname\": the ANSI code page cannot name this folder and it has no short name")" \
  -- --raw "$noname"

# What --version and --help say. morlscan's version and morl.dll's are the
# build's one version (build/version.txt, which names the package too and
# which binary_versions finds in every VERSIONINFO); the engine's line is
# its own.
morlscan --version >"$work/out" 2>"$work/err"
code=$?
built=$(cat "$build/version.txt")
if [ $code = 0 ] && [ ! -s "$work/err" ] &&
   [ "$(sed -n 1,3p "$work/out")" = "$(printf 'morlscan %s\nmorl.dll %s.0\n%s' "$built" "$built" "$version")" ]; then
  pass "version"
else
  fail "version: exit code $code:"; cat "$work/out" "$work/err"
fi
morlscan --help >"$work/out" 2>&1
code=$?
if [ $code = 0 ] && grep -q -- '--raw' "$work/out" && grep -q MORL_SIGNATURES "$work/out" &&
   grep -q '^Exit code: 0 ' "$work/out"; then
  pass "help"
else
  fail "help: exit code $code"
fi

check "no folder" 2 "$none" "$(lines "morlscan: no folder to scan (try --help)")" --
check "unknown option" 2 "$none" "$(lines "morlscan: unknown option --fast (try --help)")" -- --fast x
check "library missing" 2 "$none" \
  "$(lines 'morlscan: cannot load C:\none\morl.dll: Module not found. (error 126)')" -- \
  --library 'C:\none\morl.dll' "$c"

# The reference engine's start-up with the signature file that
# MORL_SIGNATURES names: one case a line, "name|file content|first line".
# A first line other than a version line is a failed start-up, told once
# on stderr however many folders there are. The file is named by its
# Windows path in every message.
sigs=$(winpath "$work/sigs.txt")
far=$(printf 'C:\\%0316d' 0)   # 319 characters
printf '%s\n' \
  "byte order mark and comments|\357\273\277# ours\nMORL-SIGNATURES 5 b # ours\nOne 41 42 # AB\n|MORL 1.0.1, AVI: 5b" \
  "repeated name|MORL-SIGNATURES 5\nOne 4142\nOne 4344\n|MORL Kernel2: $sigs line 3: signature One repeats the name given on line 2" \
  "malformed signature file|# bad\nMORL-SIGNATURES 7\nGood 4142\nBad 41ZZ\n|MORL Kernel2: $sigs line 4: 'ZZ' is not a hex byte" \
  "no header|# nothing\n|MORL Kernel2: $sigs: no MORL-SIGNATURES header" \
  > "$work/engine-cases"
while IFS='|' read -r what content first; do
  printf "$content" > "$work/sigs.txt"
  export MORL_SIGNATURES="$sigs"
  case $first in
    MORL\ [0-9]*) check "signatures: $what" 0 "$(lines "$first" "$(summary 1 0 1 0)")" "$none" -- "$c" ;;
    *) check "signatures: $what" 2 "$(lines "$(summary 0 2 0 0)")" \
         "$(lines "morlscan: the engine failed to start: $first")" -- "$c" "$m" ;;
  esac
done < "$work/engine-cases"
for kind in "missing signature file|C:\\none\\signatures.txt|MORL Kernel1: cannot read signature file C:\\none\\signatures.txt (error 3)" \
            "signature file path of 319 characters|$far|MORL Kernel1: cannot read signature file $far (error 2)"; do
  what=${kind%%|*} rest=${kind#*|}
  export MORL_SIGNATURES="${rest%%|*}"
  check "$what" 2 "$(lines "$(summary 0 1 0 0)")" \
    "$(lines "morlscan: the engine failed to start: ${rest#*|}")" -- "$c"
done
# The signature file that the documents show is one that the engine takes.
"$tools/../tests/support/check-sample" --print "$tools/../docs/reference-engine.md" signature-file > "$work/sigs.txt"
printf 'xx MORL-MARKER-BETA yy' > "$clean/beta.txt"
export MORL_SIGNATURES="$sigs"
check "the documents' signature file" 1 "$(lines "MORL 1.0.1, AVI: 1a" \
  "$(infects "$c\\beta.txt" Morl.Marker.Beta)" "$(summary 1 0 2 1)")" "$none" -- "$c"
rm -f "$clean/beta.txt"
export MORL_SIGNATURES=
check "MORL_SIGNATURES empty" 2 "$(lines "$(summary 0 1 0 0)")" \
  "$(lines "morlscan: the engine failed to start: MORL Kernel1: MORL_SIGNATURES is set but empty")" -- "$c"
unset MORL_SIGNATURES

# With no engine registered, the message says how to register one.
$run regsvr32 /s /u "$engine"
check "engine not registered" 2 "$(lines "$(summary 0 1 0 0)")" "$(lines \
  "morlscan: the engine failed to start: Error: Cannot initialize MORL kernel (is the engine registered? from an administrator's prompt, in the engine's folder: regsvr32 refengine.dll, or clamdengine.dll)")" \
  -- "$c"
$run regsvr32 /s "$engine" || fail "cannot register the reference engine again"

# A status text far longer than morlscan's first buffer comes out whole:
# 400 report lines, their names as long as the library's room allows.
long=$work/status
mkdir -p "$long"
w=$(winpath "$long")
pad=$(printf "%0$((256 - ${#w} - 1 - 5))d" 0)   # the folder, a backslash, f399-
i=0
while [ $i -lt 400 ]; do
  printf 'MORL-MARKER-BETA' > "$long/$(printf 'f%03d' $i)-$pad"
  i=$((i + 1))
done
morlscan --raw "$w" > "$work/long.out"
code=$?
count=$(tail -n +2 "$work/long.out" | grep -c "^f[0-9]*-$pad  \*\*\*Infects\*\*\*  Morl.Marker.Beta\$")
if [ $code = 1 ] && [ "$count" = 400 ] && [ "$(head -n 1 "$work/long.out")" = "$version" ]; then
  pass "long status text ($(wc -c < "$work/long.out") bytes)"
else
  fail "long status text: exit code $code, $count report lines"
fi

# Names that the ANSI code page cannot hold, or whose full path does not
# fit the library's room, are checked through their short names; the
# report names each file by its own long name all the same, and --raw
# by the name that the library used.
names=$work/names
mkdir -p "$names"
long_name=$(printf 'n%0225d.com' 0)   # 230 characters
for name in plain.com café.com mаlware.com Вирус.com "$long_name"; do
  "$tools/make-test-file" "$names/$name"
done
p=$(winpath "$names")
check "five names, each by its long name" 1 "$(lines "$version" \
  "$(infects "$p\\plain.com")" "$(infects "$p\\café.com")" "$(infects "$p\\mаlware.com")" \
  "$(infects "$p\\Вирус.com")" "$(infects "$p\\$long_name")" "$(summary 1 0 5 5)")" "$none" -- "$p"
morlscan --raw "$p" > "$work/out"
if [ "$(grep -c '^[A-Z0-9_~]*\.COM  \*\*\*Infects\*\*\*  ' "$work/out")" -ge 2 ]; then
  pass "raw: short names as the library used them"
else
  fail "raw: short names as the library used them:"; cat "$work/out"
fi

# -r: every level of a tree, a folder that cannot be listed named with
# the reason, a link to a folder not entered (it leads back to the top),
# a line feed in a name (reached by its short name, shown as '?') and a
# subfolder that no Windows path reaches: a backslash among the first
# characters of its name, which Wine keeps in its short name too.
tree=$work/tree
mkdir -p "$tree/one/two/three" "$tree/Вирус" "$tree/locked" "$tree/ab\\cd" "$tree/line
feed"
for dir in "" /one /one/two /one/two/three; do "$tools/make-test-file" "$tree$dir/eicar.com"; done
"$tools/make-test-file" "$tree/Вирус/Вирус.com"
"$tools/make-test-file" "$tree/locked/eicar.com"
"$tools/make-test-file" "$tree/line
feed/eicar.com"
"$tools/make-test-file" "$tree/ab\\cd/eicar.com"
echo clean > "$tree/one/clean.txt"
ln -s "$tree" "$tree/one/back"
chmod 000 "$tree/locked"
t=$(winpath "$tree")
if [ $lockable = 1 ]; then
  check "tree, three levels deep" 2 "$(lines "$version" "$(infects "$t\\eicar.com")" \
    "$(infects "$t\\one\\eicar.com")" "$(infects "$t\\one\\two\\eicar.com")" \
    "$(infects "$t\\one\\two\\three\\eicar.com")" "$(infects "$t\\Вирус\\Вирус.com")" \
    "$(infects "$t\\line?feed\\eicar.com")" \
    "$(summary 6 2 7 6)")" "$(lines "morlscan: \"$t\\ab\\cd\": Windows programs cannot name this folder: its name and its short name hold characters that Windows forbids" \
    "morlscan: \"$t\\locked\": cannot be listed: Access denied. (error 5)")" -- -r "$t"
else
  echo "skipped: tree, three levels deep (root without the right to drop capabilities)"
fi
chmod 700 "$tree/locked"
# With --follow-links the link is entered, and the loop that it makes
# ends at the folders already scanned.
morlscan -r --follow-links "$t" > "$work/out" 2>/dev/null
if [ "$(grep -c '  \*\*\*Infects\*\*\*  ' "$work/out")" = 7 ]; then
  pass "links followed, each folder once"
else
  fail "links followed, each folder once:"; cat "$work/out"
fi

# -r scans each folder once, however the folders are given: twice, or one
# inside another (in either order); a link to a folder outside is not
# entered without --follow-links (Wine makes no junctions from Linux: a
# symbolic link is the reparse point that both are to Windows programs).
walked=$work/walked
mkdir -p "$walked/sub" "$work/outside"
"$tools/make-test-file" "$walked/eicar.com"
"$tools/make-test-file" "$walked/sub/eicar.com"
"$tools/make-test-file" "$work/outside/eicar.com"
ln -s "$work/outside" "$walked/out"
w=$(winpath "$walked")
walked_once=$(lines "$version" "$(infects "$w\\eicar.com")" "$(infects "$w\\sub\\eicar.com")" \
  "$(summary 2 0 2 2)")
check "-r, a folder given twice" 1 "$walked_once" "$none" -- -r "$w" "$w"
check "-r, a folder inside another given one" 1 "$walked_once" "$none" -- -r "$w" "$w\\sub"
check "-r, the inner folder given first" 1 "$walked_once" "$none" -- -r "$w\\sub" "$w"
morlscan -r --follow-links "$w" > "$work/out" 2>/dev/null
if grep -qxF "$(infects "$w\\out\\eicar.com")" "$work/out"; then
  pass "-r --follow-links enters a link to a folder outside"
else
  fail "-r --follow-links, a link to a folder outside:"; cat "$work/out"
fi

# --raw: a folder that gives 2 keeps it, whatever the folders after it
# report.
check "raw, 2 before an infected folder" 2 "$(lines "$version" \
  "$(printf 'caf\351.com  ***Infects***  EICAR-Test-File')")" "$(lines \
  "morlscan: \"$noname\": the ANSI code page cannot name this folder and it has no short name")" \
  -- --raw "$noname" "$cafe"

# --list: line- or NUL-separated, from a file or standard input.
printf '%s\r\n\n%s\n' "$one" "$two" > "$work/list.txt"
check "list file of lines" 1 "$(lines "$version" "$(infects "$one\\eicar.com")" \
  "$(infects "$two\\eicar.com")" "$(summary 2 0 2 2)")" "$none" -- --list "$(winpath "$work/list.txt")"
printf '%s\0%s\0' "$one" "$(winpath "$work/none")" > "$work/list.nul"
$run "$build/bin/morlscan.exe" --list - < "$work/list.nul" > "$work/out" 2>"$work/err"
code=$?
if [ $code = 2 ] && grep -qxF "$(infects "$one\\eicar.com")" "$work/out" &&
   grep -qx 'folders failed: 1' "$work/out" && grep -q 'none": no such folder$' "$work/err"; then
  pass "NUL-separated list on standard input"
else
  fail "NUL-separated list on standard input: exit code $code"; cat "$work/out" "$work/err"
fi
check "list that cannot be read" 2 "$none" \
  "$(lines "morlscan: the list \"C:\\none.txt\" cannot be opened: File not found. (error 2)")" -- --list 'C:\none.txt'

# The reference engine on a file that it cannot open: reported under the
# not-checked name with the reason; MORL_NOT_CHECKED=clean leaves it out
# (a failed check, counted as clean); any other value fails the start. Raw status texts only.
if [ $lockable = 1 ]; then
  mkdir -p "$work/unreadable"
  "$tools/make-test-file" "$work/unreadable/secret.com"
  chmod 000 "$work/unreadable/secret.com"
  u=$(winpath "$work/unreadable")
  unreadable=$(lines "$version" "$(infects secret.com 'MORL.NotChecked: cannot open the file (access denied)')")
  for case in "|1|$unreadable" "report|1|$unreadable" "clean|0|$(lines "$version")" \
              "no|2|$(lines "MORL Kernel2: MORL_NOT_CHECKED must be report or clean")"; do
    value=${case%%|*} rest=${case#*|}
    export MORL_NOT_CHECKED="$value"
    check "file that cannot be opened, MORL_NOT_CHECKED=$value" "${rest%%|*}" "${rest#*|}" "$none" -- --raw "$u"
    [ -n "$value" ] || sample docs/host-guide.md not-checked "$work/out"
  done
  unset MORL_NOT_CHECKED
else
  echo "skipped: file that cannot be opened (root without the right to drop capabilities)"
fi

# The samples of the documents, from real runs: two folders and a missing
# one, shown under the names that the samples give them.
if [ $lockable = 1 ]; then
  mkdir -p "$work/Downloads" "$work/old"
  "$tools/make-test-file" "$work/Downloads/setup.exe"
  echo "clean" > "$work/Downloads/notes.txt"
  "$tools/make-test-file" "$work/old/Отчёт.exe"
  "$tools/make-test-file" "$work/old/locked.dat"
  chmod 000 "$work/old/locked.dat"
  downloads=$(winpath "$work/Downloads") old=$(winpath "$work/old") nope=$(winpath "$work/nope")
  # In JSON every backslash is doubled.
  json() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
  printf 'C:\\> morlscan %s %s %s\n' "$downloads" "$old" "$nope" > "$work/sample"
  morlscan "$downloads" "$old" "$nope" >> "$work/sample" 2>&1
  sample README.md morlscan-report "$work/sample" --shown-as "$downloads" 'C:\Users\me\Downloads' \
    --shown-as "$old" 'D:\old' --shown-as "$nope" 'D:\nope'
  morlscan --json "$downloads" "$old" "$nope" > "$work/sample" 2>/dev/null
  sample docs/morlscan.md morlscan-json "$work/sample" --shown-as "$(json "$downloads")" 'C:\\Users\\me\\Downloads' \
    --shown-as "$(json "$old")" 'D:\\old' --shown-as "$(json "$nope")" 'D:\\nope'
  morlscan --raw "$downloads" > "$work/sample"
  sample docs/host-guide.md status-text "$work/sample"
  chmod 700 "$work/old/locked.dat"
else
  echo "skipped: the samples of a report (root without the right to drop capabilities)"
fi
morlscan --version > "$work/sample"
sample docs/morlscan.md morlscan-version "$work/sample" --vary '^morlscan [0-9.]*$' 'morlscan <version>' \
  --vary '^morl\.dll [0-9.]*$' 'morl.dll <version>' --vary '^engine: .*\\' 'engine: <folder> ' \
  --vary '^signatures: .*\\' 'signatures: <folder> '

chmod -R u+rwx "$work" 2>/dev/null
rm -rf "$work"
e2e_end
