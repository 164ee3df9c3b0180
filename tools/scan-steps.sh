# The steps of the scan commands at the root of the repository, for them to
# source (POSIX sh) after setting morl_root to the repository's folder.
# Every message goes to stderr: stdout belongs to the scanner alone.
#
#   morl_build BUILD                   set up and build what a scan runs
#   morl_demo_folder DIR               make the demo folder
#   morl_register PREFIX BUILD DLL [OPTION...]
#                                      register an in-process server,
#                                      with regsvr32's options (/i:...)
#   morl_scan PREFIX BUILD [OPTION...] -- [DIR...]
#                                      morlscan with its options on Linux
#                                      folders; returns its exit code, 0,
#                                      1 or 2, or 130/143 when INT or TERM
#                                      ended it
#   morl_scan_options "$@"             reads the options that the scan
#                                      commands pass on to morlscan into
#                                      morl_options, the folders into
#                                      morl_folders (a list file), the
#                                      lists of --list into the scratch
#                                      folder; morl_version is set for
#                                      --version; returns 1 for --help, 2
#                                      for a wrong one
#   morl_use PREFIX                    take the prefix for this run: a
#                                      shared lock, which runs in the same
#                                      prefix hold together
#   morl_stop PREFIX                   give the prefix up, end its server
#                                      when no other run holds it, and
#                                      remove what the steps left behind
#   morl_stop_scratch                  only the latter
#
# Runs at once in one prefix share its server: each holds the lock
# PREFIX.lock shared (on descriptor 8, which no Wine process inherits) from
# its first Wine program on, and the server is ended only by a run that
# then gets it alone (make clean takes it so too).

# A Wine program of the scan, without the lock's descriptor: a server that
# it starts must not hold the lock for the rest of its life.
morl_wine() {
  "$morl_root/tools/wine-run" "$@" 8>&-
}

# The prefix's lock is taken within 5 minutes: it is held alone only while
# a run ends the server, which takes seconds.
morl_use() {
  exec 8>"$1.lock" && flock -w 300 -s 8 && return 0
  echo "$morl_name: the Wine prefix $1 stays locked (is make clean running?)" >&2
  return 2
}

# Messages name the command that sourced these steps (scan, scan-clamd).
morl_name=$(basename -- "$0")

# Only what a scan runs: morlscan, which brings morl.dll and the engines,
# and ansi-path; the test programs are left for make test.
morl_build() {
  MORL_BUILD_TARGETS="morlscan ansi_path" "$morl_root/tools/build-tree" "$1"
}

# A clean file, the standard test file, and a subfolder holding another
# test file, which is not entered.
morl_demo_folder() {
  rm -rf "$1"
  mkdir -p "$1/subfolder" &&
    echo "nothing to see here" > "$1/clean.txt" &&
    "$morl_root/tools/make-test-file" "$1/eicar.com" &&
    "$morl_root/tools/make-test-file" "$1/subfolder/eicar.com"
}

# morl_windows_path PREFIX BUILD DIR
# Sets morl_path to the Windows path under which the ANSI file functions
# reach the Linux folder DIR (tools/ansi_path.cpp). Command substitution
# drops trailing line feeds, so each output carries a last "." that is cut
# off with the line feed before it; no text goes through echo or printf
# escapes. A folder that Windows programs cannot reach by any name (a
# control character in a name, which gets no short name) is reached
# through a link of a plain name made for the scan.
morl_windows_path() {
  case $3 in
    /*) morl_dir=$3 ;;
    *) morl_dir=./$3 ;;
  esac
  morl_dir=$(CDPATH='' cd -P -- "$morl_dir" && pwd -P && echo .) || return 2
  morl_dir=${morl_dir%??}
  if morl_path=$(morl_wine "$1" "$2/bin/ansi-path.exe" "$morl_dir" 2>/dev/null &&
                 echo .); then
    morl_path=${morl_path%??}
    return 0
  fi
  morl_scratch || return 2
  morl_link=$morl_links/$(ls -A "$morl_links" | wc -l)
  ln -s "$morl_dir" "$morl_link" || return 2
  morl_path=$(morl_wine "$1" "$2/bin/ansi-path.exe" "$morl_link" && echo .) ||
    return 2
  morl_path=${morl_path%??}
}

morl_register() {
  if ! morl_windows_path "$1" "$2" "$(dirname -- "$3")"; then
    echo "$morl_name: cannot reach $3 from Wine" >&2
    return 2
  fi
  morl_path="$morl_path\\$(basename -- "$3")"
  morl_prefix=$1
  morl_dll=$3
  shift 3
  if ! morl_wine "$morl_prefix" regsvr32 /s "$@" "$morl_path"; then
    echo "$morl_name: cannot register $morl_dll" >&2
    return 2
  fi
}

# A scratch folder for the scan's lists and links, removed by morl_stop.
morl_scratch() {
  if [ -z "${morl_links:-}" ]; then
    morl_links=$(mktemp -d "${TMPDIR:-/tmp}/morl-scan.XXXXXX") || return 2
  fi
}

# The options of ./scan and ./scan-clamd that morlscan takes, gathered
# into morl_options (words without blanks), and the folders, as pairs of
# the path to scan and the path typed, into the list file morl_folders.
# A folder whose path holds a control character, which no Windows path
# can, is scanned through a link of a plain name. Each list of --list is
# copied into the scratch folder as list-N (morl_lists counts them), so
# that morlscan gets it by a path of its own whatever the name given;
# morl_input is - when one of them is standard input, which morlscan
# reads itself; morl_count counts the folders and lists.
morl_scan_options() {
  morl_scratch || return 2
  morl_folders=$morl_links/folders
  morl_options=""
  morl_input=""
  morl_lists=0
  morl_version=""
  morl_count=0
  morl_n=0
  : > "$morl_folders" || return 2
  morl_ends=""
  while [ $# -gt 0 ]; do
    if [ -z "$morl_ends" ]; then
      case $1 in
        -h|--help) return 1 ;;
        --version) morl_version=yes; shift; continue ;;
        --) morl_ends=yes; shift; continue ;;
        -r|--recursive|--json|-q|--quiet|--raw|--follow-links)
          morl_options="$morl_options $1"; shift; continue ;;
        --list)
          [ $# -ge 2 ] || { echo "$morl_name: --list needs a file, or - for standard input" >&2; return 2; }
          morl_add_list "$2" || return 2
          shift 2; continue ;;
        -?*) echo "$morl_name: unknown option $1 (try --help)" >&2; return 2 ;;
      esac
    fi
    morl_add_folder "$1" || return 2
    shift
  done
}

# morl_add_list FILE: the list FILE of --list (- for standard input),
# copied as list-N or noted in morl_input.
morl_add_list() {
  if [ "$1" = - ]; then
    [ -z "$morl_input" ] ||
      { echo "$morl_name: standard input can be read as one list only" >&2; return 2; }
    morl_input=-
    morl_options="$morl_options --list -"
  elif [ -f "$1" ] && [ -r "$1" ]; then
    morl_lists=$((morl_lists + 1))
    cp -- "$1" "$morl_links/list-$morl_lists" || return 2
  else
    echo "$morl_name: cannot read the list '$1'" >&2; return 2
  fi
  morl_count=$((morl_count + 1))
}

# morl_add_folder FOLDER: the pair of the path to scan and the path typed,
# added to morl_folders; a path with a control character goes through a
# link of a plain name.
morl_add_folder() {
  if [ -z "$1" ]; then
    echo "$morl_name: an empty folder name" >&2; return 2
  fi
  morl_target=$1
  case $1 in
    *[[:cntrl:]]*)
      case $1 in /*) ;; *) morl_target=$PWD/$1 ;; esac
      morl_n=$((morl_n + 1))
      ln -s "$morl_target" "$morl_links/folder-$morl_n" || return 2
      morl_target=$morl_links/folder-$morl_n ;;
  esac
  printf '%s\0%s\0' "$morl_target" "$1" >> "$morl_folders" || return 2
  morl_count=$((morl_count + 1))
}

# INT and TERM end morlscan at once, then the command's own clean-up runs:
# from then on they are only noted, so that the clean-up is not cut short.
morl_interrupted=""
morl_child=""
morl_on_signal() {
  morl_interrupted=$1
  [ -z "$morl_child" ] || kill -TERM "$morl_child" 2>/dev/null
}

# morl_scan PREFIX BUILD [OPTION...]: morlscan with the folders and lists
# of morl_scan_options, or morlscan --version when it was asked for. The
# folders go through a list file, so that no
# number of them exceeds what a Windows command line holds, and as Unix
# paths, which morlscan turns into Windows paths itself and shows as
# typed. morlscan runs in the background so that a signal reaches this
# shell while it waits; its standard input is the list of --list, else
# nothing.
morl_scan() {
  morl_prefix=$1
  morl_tree=$2
  shift 2
  trap 'morl_on_signal 143' TERM
  trap 'morl_on_signal 130' INT
  if [ -n "$morl_version" ]; then
    set -- --unix "$PWD" --version
  else
    morl_i=0
    while [ $morl_i -lt "$morl_lists" ]; do
      morl_i=$((morl_i + 1))
      set -- "$@" --list "$morl_links/list-$morl_i"
    done
    set -- --unix "$PWD" "$@" --pairs "$morl_folders"
  fi
  if [ "$morl_input" = - ] && [ -z "$morl_version" ]; then
    exec 3<&0
  else
    exec 3</dev/null
  fi
  rm -f "$morl_links/done"
  # Not through morl_wine: the process in the background must be
  # wine-run itself, for the signal to reach it.
  "$morl_root/tools/wine-run" "$morl_prefix" "$morl_tree/bin/morlscan.exe" \
    "$@" --done "$morl_links/done" <&3 3<&- 8>&- &
  morl_child=$!
  exec 3<&-
  morl_status=0
  # The shell says nothing of its own of how morlscan ended (no
  # "Terminated"): the message below is the only one.
  wait "$morl_child" 2>/dev/null || morl_status=$?
  while [ -n "$morl_interrupted" ] && kill -0 "$morl_child" 2>/dev/null; do
    wait "$morl_child" 2>/dev/null
  done
  morl_child=""
  morl_scan_outcome
}

# morl_scan_outcome: the exit code of the scan that morl_scan waited for
# (morl_status), with a message for every run that did not finish.
morl_scan_outcome() {
  if [ -n "$morl_interrupted" ]; then
    echo "$morl_name: interrupted" >&2
    return "$morl_interrupted"
  fi
  # Only a run that wrote its exit code ran to its end: one ended from
  # outside (killed, or its prefix's server ended) may exit 0 under Wine.
  morl_done=$(cat "$morl_links/done" 2>/dev/null)
  case $morl_status in
    0|1|2)
      [ "$morl_done" = "$morl_status" ] && return $morl_status
      echo "$morl_name: morlscan was ended before it finished (exit code $morl_status): the scan is incomplete" >&2
      return 2 ;;
    *) echo "$morl_name: morlscan ended with exit code $morl_status" >&2; return 2 ;;
  esac
}

morl_stop() {
  exec 8>&-
  if exec 8>"$1.lock" && flock -n -x 8; then
    morl_wine "$1" --stop
  fi
  exec 8>&-
  morl_stop_scratch
}

morl_stop_scratch() {
  if [ -n "${morl_links:-}" ]; then
    rm -rf "$morl_links"
    morl_links=
  fi
}
