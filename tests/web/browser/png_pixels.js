'use strict';
// The pixels of a PNG picture, for the browser tests to compare what the
// browser painted with the pictures it was given: 8-bit, not interlaced, in
// grey, RGB, palette or with alpha (what the browser's screenshots and the
// program's built-in pictures use). Anything else is an error.

const zlib = require('zlib');

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const kChannels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// { width, height, rgba } with rgba 4 bytes per pixel, row after row.
function decodePng(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(kSignature)) throw new Error('not a PNG picture');
  let header = null;
  let palette = null;
  let transparency = null;
  const data = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9],
                 interlace: body[12] };
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'tRNS') {
      transparency = body;
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!header || header.depth !== 8 || header.interlace !== 0 || !(header.colour in kChannels)) {
    throw new Error(`unsupported PNG picture ${JSON.stringify(header)}`);
  }
  const channels = kChannels[header.colour];
  const { width, height } = header;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? rows[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) predicted = paeth(left, up, upLeft);
      rows[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const s = rows.subarray(i * channels, (i + 1) * channels);
    let pixel;
    if (header.colour === 0) pixel = [s[0], s[0], s[0], 255];
    else if (header.colour === 4) pixel = [s[0], s[0], s[0], s[1]];
    else if (header.colour === 2) pixel = [s[0], s[1], s[2], 255];
    else if (header.colour === 6) pixel = [s[0], s[1], s[2], s[3]];
    else pixel = [palette[3 * s[0]], palette[3 * s[0] + 1], palette[3 * s[0] + 2],
                  transparency && s[0] < transparency.length ? transparency[s[0]] : 255];
    rgba.set(pixel, i * 4);
  }
  return { width, height, rgba };
}

module.exports = { decodePng };
