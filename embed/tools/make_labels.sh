#!/bin/sh
# Encodes the sample labels of labels/ as the base64 text files the web pages offer. The EPL2
# one is also the test label that script.js prints: paste the new text there when it changes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for pair in zpl2:zpl epl2:epl dpl:dpl; do
  base64 -w0 "$here/labels/sample-label.${pair#*:}" > "$here/../sample-label-${pair%:*}.txt"
done
