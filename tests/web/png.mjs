// Reads the PNG files Chromium's screenshots are (8 bits a channel, RGB or RGBA, not interlaced) into
// pixels, and measures regions of them, so that tests check what the page shows.
import { inflateSync } from 'node:zlib';

export function decodePng(buffer) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  signature.forEach((b, i) => {
    if (buffer[i] !== b) throw new Error('not a PNG file');
  });
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8], colour = body[9], interlace = body[12];
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6))
        throw new Error(`a PNG of depth ${depth}, colour type ${colour}, interlace ${interlace} is not read here`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 4);
  const previous = Buffer.alloc(stride);
  const line = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0;
      const b = previous[x];
      const c = x >= channels ? previous[x - channels] : 0;
      let v = row[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = v & 255;
    }
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 3; k++) pixels[(y * width + x) * 4 + k] = line[x * channels + k];
      pixels[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    line.copy(previous);
  }
  return { width, height, pixels };
}

// The mean brightness (0 to 255) and the mean colour of a region given in image pixels (x, y its top left).
export function region(image, x, y, w, h) {
  let r = 0, g = 0, b = 0, n = 0;
  const x0 = Math.max(0, Math.floor(x)), y0 = Math.max(0, Math.floor(y));
  const x1 = Math.min(image.width, Math.floor(x + w)), y1 = Math.min(image.height, Math.floor(y + h));
  for (let j = y0; j < y1; j++)
    for (let i = x0; i < x1; i++) {
      const p = (j * image.width + i) * 4;
      r += image.pixels[p];
      g += image.pixels[p + 1];
      b += image.pixels[p + 2];
      n++;
    }
  if (n === 0) throw new Error('an empty region');
  r /= n;
  g /= n;
  b /= n;
  return { r, g, b, brightness: 0.299 * r + 0.587 * g + 0.114 * b };
}

// How much a region differs between two images of one size: the mean absolute difference of the channels.
export function difference(one, other, x, y, w, h) {
  let sum = 0, n = 0;
  for (let j = Math.max(0, y); j < Math.min(one.height, y + h); j++)
    for (let i = Math.max(0, x); i < Math.min(one.width, x + w); i++) {
      const p = (j * one.width + i) * 4;
      for (let k = 0; k < 3; k++) sum += Math.abs(one.pixels[p + k] - other.pixels[p + k]);
      n += 3;
    }
  return n ? sum / n : 0;
}
