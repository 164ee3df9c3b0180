#!/bin/sh
# make-load-folder.sh DIR COUNT
# Makes DIR hold exactly COUNT empty files f000000, f000001, ... from the
# Linux side, where creating them is quick; kept between runs.
set -eu
dir=$1
count=$2
if [ -d "$dir" ] && [ "$(ls -U "$dir" | wc -l)" -eq "$count" ]; then
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
seq -f 'f%06g' 0 $((count - 1)) | xargs touch
