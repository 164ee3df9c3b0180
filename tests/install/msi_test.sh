#!/bin/bash
# msi_test.sh BUILD KIND CLAMD_DIR
# The package under Wine's msiexec, in prefixes of KIND (win32: 32-bit
# Windows; win64: 64-bit Windows, where the package is a 32-bit one). Each
# scenario gets a fresh copy of a prefix booted once for the run, and ends
# by comparing the prefix's files and registry (HKLM and HKCU as reg export
# writes them) with a snapshot from before the install: nothing of the
# package may be left. A copy takes over a gigabyte (win64): a passed
# scenario's goes before the next is made, so that a run needs room for
# the booted prefix, one copy and one more for each failed scenario.
# BUILD holds morl-<version>.msi and msi-test/morl-0.9.0.msi, an older
# version built in BUILD/msi-old (tests/install/make-packages).
set -u
# shellcheck source=../support/e2e.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../support/e2e.sh"
kind=$2
e2e_begin "$1" "msi-test/$kind"
e2e_label="$kind: "
daemons=$(cd "$3" && pwd)
export LC_ALL=C.UTF-8
export MORL_WINEARCH=$kind
version=$(cat "$build/version.txt")
package=$build/morl-$version.msi
older=$build/msi-test/morl-0.9.0.msi
template=$build/msi-test/prefix-$kind
class='Software\Classes\CLSID\{67B30939-3B35-11D2-A595-002018648BA7}'
main=127.0.0.1:$(cat "$daemons/main/port")

check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }

if [ "$kind" = win64 ]; then
  programs='C:\Program Files (x86)\morl'
  reg32='C:\windows\syswow64\reg.exe'
else
  programs='C:\Program Files\morl'
  reg32=reg
fi
# A folder chosen with INSTALLDIR, inside Program Files.
chosen="${programs%\\morl}\\Scanning Tools"
# unix_path [WINDOWS_PATH]: the prefix's file of a C: path (the default
# folder's by default).
unix_path() { local p=${1:-$programs}; echo "$prefix/drive_c/${p#C:\\}" | tr '\\' /; }
unix_programs() { unix_path; }

# A prefix booted once for the run; every scenario starts on a copy.
"$tools/wine-run" "$template" wineboot -u >/dev/null 2>&1
"$tools/wine-run" "$template" --stop
# A scenario's prefix (over a gigabyte) goes when the next one starts,
# unless one of its checks failed: it stays for a look.
prefix=
failed_before=0
fresh() {
  if [ -n "$prefix" ]; then
    "$tools/wine-run" "$prefix" --stop
    [ "$failed" -ne "$failed_before" ] || rm -rf "$prefix"
  fi
  failed_before=$failed
  prefix=$work/$1
  rm -rf "$prefix"
  # A copy cut short (a full disk) would fail some later check for no
  # reason that it could show.
  cp -a --reflink=auto "$template" "$prefix" ||
    { rm -rf "$prefix"; e2e_abort "$1: cannot copy the prefix ($(df -h --output=avail "$work" | tail -1 | tr -d ' ') free)"; }
  run="$tools/wine-run $prefix"
  snapshot "$work/$1.before" || e2e_abort "$1: cannot take the snapshot of the prefix before it"
}
# Each call's log is msiexec.log, and goes on the end of the scenario's
# (NAME.msiexec.log), which a failing run keeps.
msiexec() {
  rm -f "$work/msiexec.log"
  $run msiexec /qn "$@" /l*v "$(winpath "$work/msiexec.log")"
  local code=$?
  { echo "=== msiexec $* (exit code $code)"; cat "$work/msiexec.log" 2>/dev/null; } >> "$prefix.msiexec.log"
  return $code
}
# Wine's exit codes reach Linux modulo 256: 1603 (the install failed)
# arrives as 67, 1638 (another version is installed) as 102.
code_of() { echo $(($1 % 256)); }

# The prefix's files (but the temporary folders) and its registry, and
# the lines of both that name anything of the package.
# Fails when one of them could not be written whole (a full disk): an
# empty snapshot on both sides would show nothing left.
snapshot() {
  (cd "$prefix" && find drive_c -path 'drive_c/users/*/Temp' -prune -o -print | LC_ALL=C sort) > "$1.files" ||
    return 1
  for hive in HKLM HKCU; do
    $run reg export $hive "$(winpath "$1.$hive.reg")" /y >/dev/null 2>&1 || return 1
    iconv -f UTF-16 -t UTF-8 "$1.$hive.reg" | tr -d '\r' > "$1.$hive"
    [ "${PIPESTATUS[*]}" = "0 0" ] && grep -q '^\[HKEY_' "$1.$hive" || return 1
  done
}
# The package's product code, its upgrade code and its components as the
# installer keeps them (squished: each group's hex digits reversed, the
# last two groups by bytes).
squish() {
  local g=${1//[\{\}-]/}
  printf '%s' "$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")"
  local rest=${g:16} i
  for ((i = 0; i < 16; i += 2)); do printf '%s' "${rest:i+1:1}${rest:i:1}"; done
  echo
}
markers() {
  echo 'morl'
  echo '67B30939-3B35-11D2-A595-002018648BA7'
  for code in $(msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^\(ProductCode\|UpgradeCode\)\t//p') \
              $(msiinfo export "$1" Component | tr -d '\r' | awk -F'\t' 'NR > 3 { print $2 }'); do
    echo "${code//[\{\}]/}"
    squish "$code"
  done
}
# nothing_left NAME MSI...: the prefix as in the snapshot of the scenario,
# but for what Wine itself adds (its installer's empty keys, devices).
nothing_left() {
  local name=$1 before=$work/$1.before after=$work/$1.after
  shift
  "$tools/wine-run" "$prefix" --stop
  snapshot "$after" || { fail "$name: cannot take the snapshot of the prefix after it"; return; }
  for m in "$@"; do markers "$m"; done | LC_ALL=C sort -u > "$work/markers"
  {
    diff "$before.files" "$after.files" | sed -n 's/^[<>] //p' | grep -v '^drive_c/windows/Installer$'
    for hive in HKLM HKCU; do
      diff "$before.$hive" "$after.$hive" | sed -n 's/^[<>] //p' | grep -i -F -f "$work/markers"
    done
    # PATH as it was, to the character.
    diff <(grep -a -A3 '^"PATH"=' "$before.HKLM") <(grep -a -A3 '^"PATH"=' "$after.HKLM")
  } > "$work/$name.left"
  if [ -s "$work/$name.left" ]; then
    fail "$name: left behind:"; head -20 "$work/$name.left"
  else
    pass "$name: nothing of the package left"
  fi
}

# The class in the 32-bit view: "none", or "<server path> <threading
# model> settings=<text or ->"; the 64-bit view must hold nothing.
class_state() {
  local out
  out=$($run "$reg32" query "HKLM\\$class" /s 2>/dev/null | tr -d '\r')
  grep -q '^HKEY_' <<<"$out" || { echo none; return; }
  local server model settings
  server=$(sed -n 's/^ *(Default) *REG_SZ *//p' <<<"$out")
  model=$(sed -n 's/^ *ThreadingModel *REG_SZ *//p' <<<"$out")
  settings=$(sed -n 's/^ *ClamdSettings *REG_SZ *//p' <<<"$out")
  echo "${server:--} ${model:--} settings=${settings:--}"
}
no_64bit_class() {
  [ "$kind" = win32 ] || ! $run reg query "HKLM\\$class" >/dev/null 2>&1
}
installed_version() {
  $run "$reg32" query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY_/ { ours = 0 } $1 == "DisplayName" && $3 == "morl" && NF == 3 { ours = 1 }
         ours && $1 == "DisplayVersion" { print $3 }' | tr '\n' ' ' | sed 's/ $//'
}
# files_installed [BUILD [FOLDER]]: the files of that build (this one by
# default) in that folder (the default one by default); otherwise says
# which are missing or another build's.
files_installed() {
  local from=${1:-$build} folder=${2:-$programs} dir f ok=0
  dir=$(unix_path "$folder")
  for f in morl.dll refengine.dll clamdengine.dll morlscan.exe morl-signatures.txt; do
    if [ ! -e "$dir/$f" ]; then
      echo "  $f: not in $folder"; ok=1
    elif ! cmp -s "$from/bin/$f" "$dir/$f"; then
      echo "  $f in $folder: not the file of $(basename "$from")"; ok=1
    fi
  done
  return $ok
}

# upgraded_into FOLDER CODE: the upgrade, which exited with CODE, left
# this version alone installed, with its files in FOLDER and no default
# folder; otherwise says which of these failed, what was expected and
# what was found, and what the upgrade's log says of the folder and of
# the removal of the older version.
upgraded_into() {
  local folder=$1 code=$2 found ok=0
  [ "$code" = 0 ] || { echo "  exit code $code, expected 0"; ok=1; }
  found=$(installed_version)
  [ "$found" = "$version" ] || { echo "  installed versions \"$found\", expected \"$version\" alone"; ok=1; }
  files_installed "$build" "$folder" || ok=1
  [ ! -e "$(unix_programs)" ] ||
    { echo "  $programs exists, expected none; it holds: $(ls -A "$(unix_programs)" | tr '\n' ' ')"; ok=1; }
  if [ $ok != 0 ]; then
    echo "  the upgrade's log says:"
    grep -a -e 'RemoveExistingProducts' -e '^Property(S): \(INSTALLDIR\|OLDER_FOUND\|REMEMBERED_ENGINE\) ' \
      "$work/msiexec.log" | tr -d '\r' | sed 's/^/    /'
  fi
  return $ok
}

# A folder with the test file and a clean one, scanned by the morlscan
# that the command prompt finds on PATH: exit code 1, one report line.
scan_folder=$work/scan
mkdir -p "$scan_folder"
"$tools/make-test-file" "$scan_folder/eicar.com"
echo clean > "$scan_folder/clean.txt"
scans() {
  $run cmd /c morlscan.exe "$(winpath "$scan_folder")" > "$work/scan.out" 2>&1 </dev/null
  local code=$?
  [ $code = 1 ] && [ "$(grep -c '\*\*\*Infects\*\*\*' "$work/scan.out")" = 1 ] ||
    { echo "morlscan: exit code $code"; cat "$work/scan.out"; return 1; }
}

# The system PATH's entries that name a folder of the package, one a line.
path_entries() {
  $run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p' | tr ';' '\n' | grep -i -F -e "$programs" -e "$chosen"
}
# The value NAME under HKLM\Software\morl, or nothing.
remembered() {
  $run "$reg32" query 'HKLM\Software\morl' /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"
}

REF="$programs\\refengine.dll Both settings=-"
CLAMD="$programs\\clamdengine.dll Both settings=$main"
m=$(winpath "$package")
o=$(winpath "$older")

# 0. The package's tables: each binary's version, the same as its
#    VERSIONINFO (tools/check-versions), so that the version rules replace
#    it; no property that chooses the engine of every host may come from a
#    user who is not an administrator.
file_versions() {
  msiinfo export "$package" File | tr -d '\r' |
    awk -F'\t' '$3 ~ /\.(dll|exe)$/ { print $3 " " $5 }' | LC_ALL=C sort | tr '\n' ' '
}
check "the File table carries each binary's version" \
  '[ "$(file_versions)" = "clamdengine.dll $version.0 morl.dll $version.0 morlscan.exe $version.0 refengine.dll $version.0 " ]'
secure=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^SecureCustomProperties\t//p')
check "ENGINE and CLAMD_SETTINGS are not secure custom properties" \
  '[ -n "$secure" ] && ! tr ";" "\n" <<<"$secure" | grep -q -x -e ENGINE -e CLAMD_SETTINGS'

# 1. Install with the defaults, scan, repair, switch engine both ways,
#    uninstall.
fresh lifecycle
msiexec /i "$m"
check "silent install" '[ $? = 0 ]'
check "files in Program Files" files_installed
check "the reference engine registered in the 32-bit view" '[ "$(class_state)" = "$REF" ]'
check "no class in the 64-bit view" no_64bit_class
check "morlscan on PATH scans with the reference engine" scans
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus ENGINE=clamd CLAMD_SETTINGS=127.0.0.1
code=$(code_of $?)
check "a refused switch changes nothing" '[ $code = 67 ] && [ "$(class_state)" = "$REF" ] && files_installed'
rm "$(unix_programs)/morl.dll"
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus
check "repair restores a deleted file" files_installed
check "repair keeps the engine" '[ "$(class_state)" = "$REF" ]'
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus ENGINE=clamd CLAMD_SETTINGS="$main"
check "switch to the clamd engine" '[ "$(class_state)" = "$CLAMD" ]'
check "morlscan scans with the clamd engine" scans
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus ENGINE=ref
check "switch back: the clamd settings go with the clamd engine" '[ "$(class_state)" = "$REF" ]'
msiexec /x "$m"
check "silent uninstall" '[ $? = 0 ] && [ "$(class_state)" = none ]'
nothing_left lifecycle "$package"

# 2. An older version with the clamd engine, upgraded: the choices are
#    kept; the older one is then refused.
fresh upgrade
msiexec /i "$o" ENGINE=clamd CLAMD_SETTINGS="$main"
check "older version installed" '[ $? = 0 ] && [ "$(installed_version)" = 0.9.0 ] && files_installed "$build/msi-old"'
msiexec /i "$m"
check "major upgrade" '[ $? = 0 ] && [ "$(installed_version)" = "$version" ] && files_installed'
check "the upgrade keeps ENGINE and CLAMD_SETTINGS" '[ "$(class_state)" = "$CLAMD" ]'
check "morlscan scans after the upgrade" scans
msiexec /i "$o"
code=$(code_of $?)
check "a downgrade is refused" '[ $code != 0 ] && [ "$(installed_version)" = "$version" ] && [ "$(class_state)" = "$CLAMD" ]'
msiexec /x "$m"
check "uninstall after the upgrade" '[ $? = 0 ]'
nothing_left upgrade "$package" "$older"

# 3. A folder chosen with INSTALLDIR: remembered by a repair and by the
#    uninstall, which leaves nothing of it, PATH included; an upgrade of
#    an older version installed there stays there.
fresh chosen
msiexec /i "$m" "INSTALLDIR=$chosen"
check "install into a chosen folder" '[ $? = 0 ] && files_installed "$build" "$chosen" && [ ! -e "$(unix_programs)" ]'
check "PATH names the chosen folder only" '[ "$(path_entries)" = "$chosen\\" ]'
rm "$(unix_path "$chosen")/morl.dll"
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus
check "repair in the chosen folder" 'files_installed "$build" "$chosen" && [ ! -e "$(unix_programs)" ]'
# The reference engine keeps a large set's compiled form beside its file:
# the uninstall takes it too, and so the folder.
echo compiled > "$(unix_path "$chosen")/morl-signatures.txt.compiled"
msiexec /x "$m"
check "uninstall from the chosen folder" '[ $? = 0 ] && [ ! -e "$(unix_path "$chosen")" ]'
nothing_left chosen "$package"

fresh chosen-upgrade
msiexec /i "$o" "INSTALLDIR=$chosen" ENGINE=clamd CLAMD_SETTINGS="$main"
check "older version in a chosen folder" '[ $? = 0 ] && files_installed "$build/msi-old" "$chosen"'
msiexec /i "$m"
check "the upgrade stays in the chosen folder" "upgraded_into \"\$chosen\" $?"
check "the upgrade keeps the engine in the chosen folder" \
  '[ "$(class_state)" = "$chosen\\clamdengine.dll Both settings=$main" ]'
check "PATH names the chosen folder once" '[ "$(path_entries)" = "$chosen\\" ]'
check "morlscan on PATH scans from the chosen folder" scans
msiexec /x "$m"
check "uninstall after the upgrade in the chosen folder" '[ $? = 0 ] && [ ! -e "$(unix_path "$chosen")" ]'
nothing_left chosen-upgrade "$package" "$older"

# 4. A repair when HKLM\Software\morl, where the package keeps its
#    choices, is gone: refused with its reason and nothing changed, rather
#    than a quiet switch to the defaults; given them again, it restores
#    them.
fresh forgotten
msiexec /i "$m" ENGINE=clamd CLAMD_SETTINGS="$main"
$run "$reg32" delete 'HKLM\Software\morl' /f >/dev/null 2>&1
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus
code=$(code_of $?)
check "a repair without the package's choices is refused, the engine kept" \
  '[ $code = 67 ] && grep -a -q -F "morl: the choices of the installed package are gone from HKLM\Software\morl" "$work/msiexec.log" &&
   [ "$(class_state)" = "$CLAMD" ]'
msiexec /i "$m" REINSTALL=ALL REINSTALLMODE=vamus "INSTALLDIR=$programs" ENGINE=clamd CLAMD_SETTINGS="$main"
check "a repair given the choices again keeps the engine and remembers it" \
  '[ $? = 0 ] && [ "$(class_state)" = "$CLAMD" ] && [ "$(remembered Engine)" = clamd ] && [ "$(remembered ClamdSettings)" = "$main" ]'
msiexec /x "$m"
nothing_left forgotten "$package"

# 5. Properties refused before anything is written: exit code 1603 with
#    the reason in the log.
fresh refused
while IFS='|' read -r name properties reason; do
  eval "msiexec /i \"\$m\" $properties"
  code=$(code_of $?)
  if [ "$code" = 67 ] && grep -a -q -F "$reason" "$work/msiexec.log" && [ "$(class_state)" = none ] &&
     [ ! -e "$(unix_programs)" ] && [ ! -e "$prefix/drive_c/morl" ] && [ -z "$(remembered Engine)" ]; then
    pass "refused: $name"
  else
    fail "refused: $name: exit code $code, class $(class_state); log:"
    grep -a -i 'morl:' "$work/msiexec.log" | head -5
    # What a wrongly accepted row installed goes, so that the next row
    # starts from nothing again.
    [ "$code" != 0 ] || msiexec /x "$m"
  fi
done <<'EOF_CASES'
unknown engine|ENGINE=clamav|morl: ENGINE must be ref or clamd, not "clamav"
malformed clamd settings|ENGINE=clamd CLAMD_SETTINGS=127.0.0.1|morl: bad CLAMD_SETTINGS "127.0.0.1":
port out of range|ENGINE=clamd "CLAMD_SETTINGS=127.0.0.1:99999"|morl: bad CLAMD_SETTINGS "127.0.0.1:99999":
blank clamd settings|ENGINE=clamd "CLAMD_SETTINGS=   "|morl: CLAMD_SETTINGS is blank
clamd settings with the reference engine|ENGINE=ref "CLAMD_SETTINGS=#42"|morl: bad CLAMD_SETTINGS "#42":
brackets in the reason not formatted|ENGINE=clamd "CLAMD_SETTINGS=127.0.0.1:3310;reply=[AdminUser][%PATH]"|morl: bad CLAMD_SETTINGS "127.0.0.1:3310;reply=[AdminUser][%PATH]": reply must be
a character past ASCII whose low byte is a digit|ENGINE=clamd "CLAMD_SETTINGS=127.0.0.1:331İ"|morl: bad CLAMD_SETTINGS: character 14 (U+0130) is not printable ASCII
a folder outside Program Files|"INSTALLDIR=C:\morl"|morl: INSTALLDIR must be a folder inside Program Files, whose rights let only administrators change it, not "C:\morl"
a folder that leads out of Program Files|"INSTALLDIR=$programs\..\..\morl"|morl: INSTALLDIR must be a folder inside Program Files
Program Files itself|"INSTALLDIR=${programs%\\morl}"|morl: INSTALLDIR must be a folder inside Program Files
EOF_CASES
nothing_left refused "$package"

"$tools/wine-run" "$prefix" --stop
# A passing run's scenario prefixes (gigabytes) go; a failing run's stay
# for a look.
[ "$failed" -ne 0 ] || rm -rf "$work"
e2e_end
