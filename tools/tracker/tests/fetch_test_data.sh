#!/usr/bin/env bash
# fetch_test_data.sh DIR: unpacks the tracker's test pictures into DIR from
# Debian's packages (nothing of them is committed):
#   DIR/movie.avi    the talking-head clip of kphotoalbum's demo (160 x 120, 68 frames)
#   DIR/faces/*.jpg  the frontal faces of dlib's examples (libdlib19.1)
#   DIR/astronaut.png  the portrait of scikit-image's sample data (python3-skimage)
# A DIR that already holds all three is left as it is.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
if [ -s "$dir/movie.avi" ] && [ -s "$dir/astronaut.png" ] &&
   ls "$dir"/faces/*.jpg >/dev/null 2>&1; then
  exit 0
fi

# Package, then the file or folder in it, then its name under DIR.
files=(
  "kphotoalbum usr/share/kphotoalbum/demo/movie.avi movie.avi"
  "libdlib19.1 usr/share/doc/libdlib19.1/examples/faces faces"
  "python3-skimage usr/lib/python3/dist-packages/skimage/data/astronaut.png astronaut.png"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get download writes into the current folder as the _apt user when it
# can; a folder of its own that anyone may write keeps it from warning.
chmod 777 "$work"
packages=()
for entry in "${files[@]}"; do
  read -r package _ _ <<<"$entry"
  packages+=("$package")
done
if ! (cd "$work" && apt-get download -q "${packages[@]}" >/dev/null); then
  # The package lists may be missing or stale.
  apt-get update -qq
  (cd "$work" && apt-get download -q "${packages[@]}" >/dev/null)
fi
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done

mkdir -p "$dir"
for entry in "${files[@]}"; do
  read -r _ path name <<<"$entry"
  [ -e "$work/root/$path" ] || { echo "$0: $path is not in its package" >&2; exit 1; }
  rm -rf "${dir:?}/$name"
  if [ -d "$work/root/$path" ]; then
    mkdir -p "$dir/$name"
    cp "$work/root/$path"/*.jpg "$dir/$name/"
  else
    cp "$work/root/$path" "$dir/$name"
  fi
done
echo "tracker test data in $dir: $(ls "$dir/faces" | wc -l) faces, the clip and the portrait"
