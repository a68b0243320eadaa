#!/usr/bin/env bash
# Includes in platform/imaging run one way only: each folder may include its
# own files, the folders below it and the three headers every folder shares;
# those headers include nothing of the folders. Fails naming each include
# that runs the wrong way.
set -euo pipefail
root=${1:?usage: layering_test.sh SOURCE_DIR}/platform/imaging
shared="status.h pixel_surface.h page_info.h"
declare -A may=(
  [tiff]=""
  [render]=""
  [decode]="tiff render"
  [write]="decode tiff render"
)
bad=0
check() {  # check FILE FOLDER ALLOWED...
  local file=$1 folder=$2; shift 2
  local allowed=" $* "
  while IFS= read -r inc; do
    case $inc in
      platform/imaging/*/*)
        local sub=${inc#platform/imaging/}; sub=${sub%%/*}
        [[ $sub == "$folder" || $allowed == *" $sub "* ]] && continue ;;
      platform/imaging/*)
        [[ " $shared " == *" ${inc#platform/imaging/} "* ]] && continue ;;
      */*) ;;  # anything else of the project: never from here
      *) [[ -n $folder && -e "$root/$folder/$inc" ]] && continue
         [[ -z $folder && " $shared " == *" $inc "* ]] && continue ;;
    esac
    echo "${file#"$root"/} includes \"$inc\"" >&2
    bad=1
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
}
for folder in "${!may[@]}"; do
  for f in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [[ -e $f ]] && check "$f" "$folder" ${may[$folder]}
  done
done
for h in $shared page_info.cpp; do check "$root/$h" ""; done
if [[ $bad -ne 0 ]]; then echo "includes run the wrong way between the folders of platform/imaging" >&2; exit 1; fi
echo "one way: every include of platform/imaging's folders"
