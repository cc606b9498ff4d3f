// A label's dots as the one layout per printer language that the agent admits: a fixed header,
// the raster, a fixed print command. Every number comes from the label itself, so the agent
// has nothing to refuse.
import { LABEL_MM } from "./label.js";

export const LANGUAGES = [
  { id: "tspl", name: "TSPL", mediaType: "application/vnd.lumivexora.tspl" },
  { id: "zpl", name: "ZPL", mediaType: "application/vnd.lumivexora.zpl" },
  { id: "epl", name: "EPL", mediaType: "application/vnd.lumivexora.epl" },
  { id: "cpcl", name: "CPCL", mediaType: "application/vnd.lumivexora.cpcl" },
  { id: "dpl", name: "DPL", mediaType: "application/vnd.lumivexora.dpl" },
  { id: "escpos", name: "ESC/POS", mediaType: "application/vnd.lumivexora.escpos" },
];

const ascii = (text) => new TextEncoder().encode(text);

function concat(parts) {
  const bytes = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// Rows of whole bytes, the leftmost dot in the top bit. TSPL and EPL burn a 0 bit, the others a
// 1 bit; the bits past the label's width burn nothing.
function packRows(label, zeroIsDot) {
  const rowBytes = Math.ceil(label.width / 8);
  const raster = new Uint8Array(rowBytes * label.height).fill(zeroIsDot ? 0xff : 0x00);
  for (let y = 0; y < label.height; y += 1) {
    for (let x = 0; x < label.width; x += 1) {
      if (label.dots[y * label.width + x]) raster[y * rowBytes + (x >> 3)] ^= 0x80 >> (x & 7);
    }
  }
  return { raster, rowBytes };
}

const HEX = "0123456789ABCDEF";
function hex(bytes) {
  let text = "";
  for (const b of bytes) text += HEX[b >> 4] + HEX[b & 15];
  return text;
}

function check(condition, language) {
  if (!condition) throw new Error(`Этикетку такого размера не напечатать на языке ${language}`);
}

// The label's ranges as the agent checks them: 80 to 1276 dots across and 80 to 3544 down.
function checkDots(label, language) {
  check(label.width >= 80 && label.width <= 1276 && label.height >= 80 && label.height <= 3544,
    language);
}

const ENCODERS = {
  tspl(label) {
    check(label.dpi === 203 || label.dpi === 300, "TSPL");
    const { raster, rowBytes } = packRows(label, true);
    return concat([
      ascii(`SIZE ${LABEL_MM.width} mm,${LABEL_MM.height} mm\r\nSPEED 4\r\nDENSITY 8\r\n` +
        "DIRECTION 1,0\r\nREFERENCE 0,0\r\nSET TEAR ON\r\n" +
        `CLS\r\nBITMAP 0,0,${rowBytes},${label.height},0,`),
      raster,
      ascii("\r\nPRINT 1,1\r\n"),
    ]);
  },
  zpl(label) {
    checkDots(label, "ZPL");
    const { raster, rowBytes } = packRows(label, false);
    return ascii(`^XA\r\n^PW${label.width}\r\n^LL${label.height}\r\n^LH0,0\r\n^LS0\r\n^MNY\r\n` +
      `^MMT\r\n~SD15\r\n^PR4\r\n^FO0,0\r\n^GFA,${raster.length},${raster.length},${rowBytes},` +
      `${hex(raster)}\r\n^FS\r\n^PQ1,0,1,N\r\n^XZ\r\n`);
  },
  epl(label) {
    checkDots(label, "EPL");
    const { raster, rowBytes } = packRows(label, true);
    return concat([
      ascii(`N\r\nq${label.width}\r\nS4\r\nD8\r\nGW0,0,${rowBytes},${label.height},`),
      raster,
      ascii("\r\nP1\r\n"),
    ]);
  },
  cpcl(label) {
    checkDots(label, "CPCL");
    const { raster, rowBytes } = packRows(label, false);
    return ascii(`! 0 200 200 ${label.height} 1\r\nPAGE-WIDTH ${label.width}\r\n` +
      `EG ${rowBytes} ${label.height} 0 0 ${hex(raster)}\r\nFORM\r\nPRINT\r\n`);
  },
  dpl(label) {
    const { raster, rowBytes } = packRows(label, false);
    check(rowBytes >= 10 && rowBytes <= 160 && label.height >= 80 && label.height <= 3544, "DPL");
    // Image "LUMIVEXORA" into module A, one record per dot row, printed once and deleted. The
    // printer stacks the records upwards from the image's corner: the bottom row goes first.
    let text = "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r";
    const head = `80${HEX[rowBytes >> 4]}${HEX[rowBytes & 15]}`;
    for (let y = label.height - 1; y >= 0; y -= 1) {
      text += `${head}${hex(raster.subarray(y * rowBytes, (y + 1) * rowBytes))}\r`;
    }
    text += "FFFF\r\x02L\rH10\rPC\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";
    return ascii(text);
  },
  escpos(label) {
    const { raster, rowBytes } = packRows(label, false);
    check(rowBytes >= 10 && rowBytes <= 160 && label.height >= 80 && label.height <= 3544,
      "ESC/POS");
    return concat([
      new Uint8Array([0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, rowBytes & 0xff, rowBytes >> 8,
        label.height & 0xff, label.height >> 8]),
      raster,
      new Uint8Array([0x0c]),
    ]);
  },
};

// The payload for one language: { mediaType, bytes }. Throws when the label does not fit the
// layout (the agent would refuse it).
export function encodeLabel(languageId, label) {
  const language = LANGUAGES.find((l) => l.id === languageId);
  if (!language) throw new Error(`Неизвестный язык принтера: ${languageId}`);
  return { mediaType: language.mediaType, bytes: ENCODERS[languageId](label) };
}
