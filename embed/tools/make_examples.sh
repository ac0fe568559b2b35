#!/bin/sh
# Makes the sample labels served under /static/examples/ (the README's examples download them):
# the ZPL shipping label as text, and a 4 x 6 in PNG shipping label that Ghostscript renders from
# labels/shipping-label.ps at 203 dpi, in black and white as a thermal printer prints it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$here/../examples
mkdir -p "$out"
cp "$here/labels/sample-label.zpl" "$out/shipping-label.zpl"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pngmono -r203 -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=288 \
   -dDEVICEHEIGHTPOINTS=432 -sOutputFile="$out/shipping-label-4x6.png" "$here/labels/shipping-label.ps"
