#!/usr/bin/env bash
# make_fixtures.sh DIR: writes the test pages, each alone in its own folder so
# the viewer's folder list holds just that file:
#   DIR/fax/fax.tif      3 bilevel Group 4 pages, 1728x2200 at 204x196 dpi,
#                        each with different marks so a page switch shows
#   DIR/scan/scan.tif    RGB, LZW, 1200x1600
#   DIR/photo/photo.tif  JPEG-compressed YCbCr, 1600x1200
set -euo pipefail
dir=$1
mkdir -p "$dir/fax" "$dir/scan" "$dir/photo" "$dir/tmp"
pages=()
for i in 1 2 3; do
  convert -size 1728x2200 xc:white -fill black \
    -draw "rectangle 100,100 1628,160" \
    -draw "circle 864,1100 864,$((700 + i * 100))" \
    -draw "rectangle 150,$((300 + i * 200)) $((400 + i * 300)),$((340 + i * 200))" \
    -draw "rectangle $((1500 - i * 80)),1900 1650,2100" \
    -monochrome "$dir/tmp/page$i.tif"
  pages+=("$dir/tmp/page$i.tif")
done
convert "${pages[@]}" -density 204x196 -units PixelsPerInch -compress Group4 "$dir/fax/fax.tif"
convert -size 1200x1600 gradient:'#e0f0ff-#ffe0c0' \
  -fill '#c03020' -draw "rectangle 100,100 1100,300" \
  -fill '#2040a0' -draw "circle 600,900 600,600" \
  -fill '#30a040' -draw "polygon 200,1500 600,1100 1000,1500" \
  -type TrueColor -depth 8 -density 300 -units PixelsPerInch -compress LZW "$dir/scan/scan.tif"
# tiffcp stores JPEG as YCbCr with 2x2 subsampling, as cameras and scanners do.
convert -seed 7 -size 1600x1200 plasma:fractal -blur 0x2 \
  -type TrueColor -depth 8 -density 72 -units PixelsPerInch -compress None "$dir/tmp/photo.tif"
tiffcp -c jpeg:85 -r 16 "$dir/tmp/photo.tif" "$dir/photo/photo.tif"
rm -rf "$dir/tmp"
