// Times (CPU) the npm picture-to-ZPL libraries on the benchmark pictures, decoding included, in this
// one node process (start-up and module loading excluded). Prints one JSON record.
//
//   node peers.js PICTURE_DIR [RUNS]
//
// zpl-image takes RGBA pixels, so each picture goes through the decoder its README names for the
// format (pngjs, jpeg-js, omggif); it names none for BMP or TIFF. zpl-image-convert decodes
// through get-pixels, which reads PNG, JPEG, GIF and BMP but not TIFF.
"use strict";

const fs = require("fs");
const path = require("path");
const { PNG } = require("pngjs");
const jpeg = require("jpeg-js");
const { GifReader } = require("omggif");
const { rgbaToACS, rgbaToZ64 } = require("zpl-image");
const zplImageConvert = require("@replytechnologies/zpl-image-convert");

const pictures = [
  { name: "png-1bit", file: "png-1bit.png", mime: "image/png" },
  { name: "png-rgba", file: "png-rgba.png", mime: "image/png" },
  { name: "png-gray8", file: "png-gray8.png", mime: "image/png" },
  { name: "jpeg", file: "jpeg.jpg", mime: "image/jpeg" },
  { name: "gif", file: "gif.gif", mime: "image/gif" },
  { name: "tiff", file: "tiff.tif", mime: "image/tiff" },
  { name: "bmp-24bit", file: "bmp-24bit.bmp", mime: "image/bmp" },
];

// RGBA pixels as zpl-image's README decodes each format; null when it names no decoder.
function rgba(picture, bytes) {
  switch (picture.mime) {
    case "image/png": {
      const png = PNG.sync.read(bytes);
      return { data: png.data, width: png.width };
    }
    case "image/jpeg": {
      const jpg = jpeg.decode(bytes);
      return { data: jpg.data, width: jpg.width };
    }
    case "image/gif": {
      const gif = new GifReader(bytes);
      const data = Buffer.alloc(gif.width * gif.height * 4);
      gif.decodeAndBlitFrameRGBA(0, data);
      return { data, width: gif.width };
    }
    default:
      return null;
  }
}

// Each converter gives the ZPL graphic-field command and the size of the picture it encoded.
const peers = {
  "zpl-image ACS": async (picture, bytes) => {
    const px = rgba(picture, bytes);
    if (!px) return null;
    const r = rgbaToACS(px.data, px.width);
    return { zpl: `^GFA,${r.length},${r.length},${r.rowlen},${r.acs}`, width: r.width, height: r.height };
  },
  "zpl-image Z64": async (picture, bytes) => {
    const px = rgba(picture, bytes);
    if (!px) return null;
    const r = rgbaToZ64(px.data, px.width);
    return { zpl: `^GFA,${r.length},${r.length},${r.rowlen},${r.z64}`, width: r.width, height: r.height };
  },
  "zpl-image-convert ASCII": async (picture, bytes) => convert(picture, bytes, "ASCII"),
  "zpl-image-convert Z64": async (picture, bytes) => convert(picture, bytes, "Z64"),
};

async function convert(picture, bytes, method) {
  if (picture.mime === "image/tiff") return null;
  const zpl = await zplImageConvert.encode(bytes, { method, mimeType: picture.mime });
  // "^GFA,total,total,rowBytes,": the picture it saw, to catch a decoder that misread the file.
  const [, total, , row] = zpl.split(",", 4);
  return { zpl, width: Number(row) * 8, height: Number(total) / Number(row) };
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function main() {
  const dir = process.argv[2];
  const runs = Number(process.argv[3] || 15);
  if (!dir) {
    console.error("usage: node peers.js PICTURE_DIR [RUNS]");
    process.exit(2);
  }
  const out = { runs, node: process.version, peers: {} };
  for (const [peer, run] of Object.entries(peers)) {
    out.peers[peer] = {};
    for (const picture of pictures) {
      const bytes = fs.readFileSync(path.join(dir, picture.file));
      let result;
      try {
        result = await run(picture, bytes);  // also warms the JIT for this path
      } catch (e) {
        out.peers[peer][picture.name] = { error: String(e.message || e) };
        continue;
      }
      if (!result) {
        out.peers[peer][picture.name] = null;
        continue;
      }
      await run(picture, bytes);
      // CPU time of the whole process (the conversion plus node's compiler and collector threads
      // working for it), as the machine is shared; wall time beside it.
      const times = [], walls = [];
      for (let i = 0; i < runs; ++i) {
        const c0 = process.cpuUsage();
        const t0 = process.hrtime.bigint();
        await run(picture, bytes);
        walls.push(Number(process.hrtime.bigint() - t0) / 1e3);
        const c = process.cpuUsage(c0);
        times.push(c.user + c.system);
      }
      out.peers[peer][picture.name] = {
        median_us: median(times),
        wall_median_us: median(walls),
        // A peer that misreads a file (get-pixels hands zpl-image-convert a GIF as frames x width x
        // height) converts a different picture: timed, but not comparable.
        whole: Math.abs(result.width - 800) < 8 && Math.abs(result.height - 1200) < 8,
        zpl_bytes: Buffer.byteLength(result.zpl),
        width: result.width,
        height: result.height,
      };
    }
  }
  process.stdout.write(JSON.stringify(out, null, 1) + "\n");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
