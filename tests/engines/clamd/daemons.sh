#!/bin/sh
# daemons.sh up|down DIR
# The clamd daemons of the test suite, each in a folder of its own under
# DIR with the suite's own database:
#   main  every test's daemon: streams up to 101 MiB, ends a session left
#         idle for 2 s
#   pool  the first daemon of the pool tests, which stop it under a walk;
#         it logs every verdict so that they can see its progress
# Each listens on a free loopback port and answers zPING before up ends
# (30 s at most); down stops them by their process ids. A daemon left by
# an interrupted run is stopped by the next up (clamd-daemon start stops
# what still runs in its folder first) or by make clean.
set -u
tools=$(cd "$(dirname "$0")/../../../tools" && pwd)
dir=$2

case $1 in
  up)
    mkdir -p "$dir/database"
    # The standard test file by its MD5 and size, and two harmless markers.
    printf '44d88612fea8a8f36de82e1278abb02f:68:EICAR-Test-File\n' > "$dir/database/morl.hdb"
    {
      printf 'Morl.Marker.Alpha:0:*:%s\n' "$(printf 'MORL-MARKER-ALPHA' | od -An -tx1 | tr -d ' \n')"
      printf 'Morl.Marker.Beta:0:*:%s\n' "$(printf 'MORL-MARKER-BETA' | od -An -tx1 | tr -d ' \n')"
    } > "$dir/database/morl.ndb"
    "$tools/clamd-daemon" start "$dir/main" "$dir/database" \
      "StreamMaxLength 101M" "MaxFileSize 120M" "MaxScanSize 120M" "ReadTimeout 5" >/dev/null ||
      exit 1
    if ! "$tools/clamd-daemon" start "$dir/pool" "$dir/database" "LogClean yes" >/dev/null; then
      "$tools/clamd-daemon" stop "$dir/main"
      exit 1
    fi
    echo "clamd main on port $(cat "$dir/main/port"), pool on port $(cat "$dir/pool/port")"
    ;;
  down)
    "$tools/clamd-daemon" stop "$dir/main" &
    "$tools/clamd-daemon" stop "$dir/pool"
    wait
    ;;
  *)
    echo "usage: daemons.sh up|down DIR" >&2
    exit 2
    ;;
esac
