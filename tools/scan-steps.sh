# The steps of the scan commands at the root of the repository, for them to
# source (POSIX sh) after setting morl_root to the repository's folder.
# Every message goes to stderr: stdout belongs to the scanner alone.
#
#   morl_build BUILD                   set up and build the tree
#   morl_demo_folder DIR               make the demo folder
#   morl_register PREFIX BUILD DLL [OPTION...]
#                                      register an in-process server,
#                                      with regsvr32's options (/i:...)
#   morl_scan PREFIX BUILD DIR...      morlscan on Linux folders; returns
#                                      its exit code, 0, 1 or 2
#   morl_stop PREFIX                   end the prefix's server and remove
#                                      what the steps left behind

morl_build() {
  "$morl_root/tools/build-tree" "$1"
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
  if morl_path=$("$morl_root/tools/wine-run" "$1" "$2/bin/ansi-path.exe" "$morl_dir" 2>/dev/null &&
                 echo .); then
    morl_path=${morl_path%??}
    return 0
  fi
  if [ -z "${morl_links:-}" ]; then
    morl_links=$(mktemp -d "${TMPDIR:-/tmp}/morl-scan.XXXXXX") || return 2
  fi
  morl_link=$morl_links/$(ls -A "$morl_links" | wc -l)
  ln -s "$morl_dir" "$morl_link" || return 2
  morl_path=$("$morl_root/tools/wine-run" "$1" "$2/bin/ansi-path.exe" "$morl_link" && echo .) ||
    return 2
  morl_path=${morl_path%??}
}

morl_register() {
  if ! morl_windows_path "$1" "$2" "$(dirname -- "$3")"; then
    echo "scan: cannot reach $3 from Wine" >&2
    return 2
  fi
  morl_path="$morl_path\\$(basename -- "$3")"
  morl_prefix=$1
  morl_dll=$3
  shift 3
  if ! "$morl_root/tools/wine-run" "$morl_prefix" regsvr32 /s "$@" "$morl_path"; then
    echo "scan: cannot register $morl_dll" >&2
    return 2
  fi
}

morl_scan() {
  morl_prefix=$1
  morl_tree=$2
  shift 2
  for morl_arg do
    if [ ! -d "$morl_arg" ]; then
      echo "scan: $morl_arg is not a folder" >&2
      return 2
    fi
  done
  # Each folder's Windows path replaces it at the end of the argument list.
  morl_count=$#
  for morl_arg do
    if ! morl_windows_path "$morl_prefix" "$morl_tree" "$morl_arg"; then
      echo "scan: cannot reach $morl_arg from Wine" >&2
      return 2
    fi
    set -- "$@" "$morl_path"
  done
  shift "$morl_count"
  morl_status=0
  "$morl_root/tools/wine-run" "$morl_prefix" "$morl_tree/bin/morlscan.exe" -- "$@" ||
    morl_status=$?
  case $morl_status in
    0|1|2) return $morl_status ;;
    *) echo "scan: morlscan ended with exit code $morl_status" >&2; return 2 ;;
  esac
}

morl_stop() {
  "$morl_root/tools/wine-run" "$1" --stop
  if [ -n "${morl_links:-}" ]; then
    rm -rf "$morl_links"
    morl_links=
  fi
}
