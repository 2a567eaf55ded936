#!/usr/bin/env bash
# Makes the fuzz seed corpora in seeds/<family>/ from a small test picture, with
# ImageMagick for the formats it writes. The EXR seeds (OpenEXR's writer), the PIC
# seeds and the layered PSD seeds (bytes laid out by hand, as in the image tests)
# are committed as they are; this script leaves them alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
s=$here/seeds
mkdir -p "$s"/{png_jpeg_bmp_tga,exr,tiff,sgi_pic,hdr,dds,psd}
src=$(mktemp --suffix=.png)
trap 'rm -f "$src"' EXIT
convert -size 9x7 gradient:red-blue \( -size 9x7 gradient:black-white -rotate 90 -resize 9x7\! \) \
  -alpha off -compose CopyOpacity -composite PNG32:"$src"

m() { convert "$src" "$@"; }
p=$s/png_jpeg_bmp_tga
m PNG32:"$p/rgba.png"; m -depth 16 PNG48:"$p/rgb16.png"; m -colors 8 PNG8:"$p/palette.png"
m -colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 "$p/grey1.png"
m -interlace PNG PNG32:"$p/interlaced.png"
m -quality 80 "$p/colour.jpg"; m -colorspace Gray "$p/grey.jpg"; m -interlace JPEG "$p/progressive.jpg"
m BMP3:"$p/rgb24.bmp"; m -define bmp3:alpha=true BMP3:"$p/rgba32.bmp"
m -compress None -type Palette BMP3:"$p/palette8.bmp"; m -type bilevel BMP3:"$p/bilevel.bmp"
m "$p/rgba.tga"; m -compress RLE "$p/rle.tga"; m -type Palette -compress RLE "$p/mapped.tga"

t=$s/tiff
m -depth 8 -compress None "$t/rgba.tif"; m -alpha off -depth 16 -compress Zip "$t/rgb16.tif"
m -alpha off -depth 32 -define quantum:format=floating-point -compress Zip "$t/float.tif"
m -alpha off -type Palette "$t/palette.tif"; m -depth 8 -define tiff:tile-geometry=16x16 "$t/tiled.tif"
m -alpha off -depth 8 -interlace plane "$t/planar.tif"; m -colorspace Gray -depth 8 "$t/greyalpha.tif"
m -colorspace Gray -threshold 50% -depth 1 -define quantum:polarity=min-is-white "$t/bilevel.tif"
m -alpha off -depth 8 -compress LZW -orient BottomRight "$t/oriented.tif"

g=$s/sgi_pic
m -compress RLE "$g/rgba-rle.sgi"; m -alpha off -compress None -depth 16 "$g/rgb16.sgi"
m -colorspace Gray "$g/grey.sgi"

m "$s/hdr/rle.hdr"; convert -size 4x3 gradient:white-black "$s/hdr/flat.hdr"
m -define dds:mipmaps=0 -define dds:compression=dxt1 "$s/dds/dxt1.dds"
m -define dds:mipmaps=0 -define dds:compression=dxt5 "$s/dds/dxt5.dds"
m -define dds:mipmaps=0 -define dds:compression=none "$s/dds/bgra.dds"

# The PSD fuzz target reads its first byte as the choice of selection texts.
for f in rgb:"-alpha off" grey:"-alpha off -colorspace Gray" cmyk:"-alpha off -colorspace CMYK" rgba:""; do
  name=${f%%:*}
  # shellcheck disable=SC2086
  m ${f#*:} "$s/psd/$name.tmp.psd"
  { printf '\000'; cat "$s/psd/$name.tmp.psd"; } > "$s/psd/$name.psd"
  rm "$s/psd/$name.tmp.psd"
done
