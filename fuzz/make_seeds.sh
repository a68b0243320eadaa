#!/usr/bin/env bash
# make_seeds.sh FOLDER: writes small TIFF files of every compression and
# photometric kind the program reads into FOLDER (with ImageMagick and
# libtiff's tools). They seed the fuzzer and feed the corruption tests.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"

# Two pictures to start from: a colour one with a soft alpha, and text-like
# black and white.
convert -size 48x36 gradient:red-blue -fill green -draw "circle 20,18 30,18" src-rgb.png
convert src-rgb.png \( -size 48x36 gradient:white-black \) -alpha off -compose CopyOpacity \
  -composite src-rgba.png
convert -size 64x40 xc:white -fill black -draw "rectangle 4,4 30,12" -draw "line 0,39 63,0" \
  -monochrome src-bw.png

im() {  # im NAME SOURCE ARGS...: one TIFF written by ImageMagick
  local name=$1 src=$2
  shift 2
  convert "$src" -depth 8 "$@" "$name.tif"
}
for c in None LZW Zip RLE JPEG; do
  im "rgb-$c" src-rgb.png -compress "$c"
  im "gray-$c" src-rgb.png -colorspace Gray -compress "$c"
done
for c in None LZW Zip RLE; do
  im "rgba-$c" src-rgba.png -compress "$c"
  im "palette-$c" src-rgb.png -colors 16 -type Palette -compress "$c"
  im "cmyk-$c" src-rgb.png -colorspace CMYK -compress "$c"
done
for c in None Group4 Fax RLE LZW; do
  im "bilevel-$c" src-bw.png -type Bilevel -depth 1 -compress "$c"
done
im rgb16-zip src-rgb.png -depth 16 -compress Zip
im gray16-none src-rgb.png -colorspace Gray -depth 16
im gray4 src-rgb.png -colorspace Gray -depth 4
im float-rgb src-rgb.png -define quantum:format=floating-point -depth 32
im tiled-lzw src-rgb.png -define tiff:tile-geometry=16x16 -compress LZW
im planar-zip src-rgba.png -interlace Plane -compress Zip
im predictor-lzw src-rgb.png -define tiff:predictor=2 -compress LZW
im orient-rightop src-rgb.png -orient RightTop
im lab src-rgb.png -colorspace Lab
im msb2lsb src-bw.png -define tiff:fill-order=lsb -compress Group4
convert src-rgb.png src-bw.png src-rgba.png -depth 8 -compress LZW multipage.tif

# What ImageMagick does not write: JPEG in YCbCr with subsampling, old-style
# photometric guesses, bilevel pages from tiffcp.
tiffcp -c jpeg -p contig rgb-None.tif ycbcr-jpeg.tif
tiffcp -c g3:2d bilevel-Group4.tif bilevel-g3-2d.tif
tiffcp -c lzw -t -w 16 -l 16 multipage.tif multipage-tiled.tif
tiffcp -c packbits -s -r 5 gray-None.tif gray-strips5.tif
rm -f src-*.png
