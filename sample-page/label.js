// The sample marking label: a DataMatrix-like code and a line of text, drawn on a canvas at the
// printer's resolution and reduced to one bit per dot. The canvas then shows exactly the dots
// that are sent.

export const LABEL_MM = { width: 58, height: 40 };

// Dots for a length at a resolution, multiplication first and rounded half to even, as the
// agent checks a TSPL label's size.
export function dotsFor(mm, dpi) {
  const exact = (mm * dpi) / 25.4;
  const lower = Math.floor(exact);
  const fraction = exact - lower;
  if (fraction > 0.5 || (fraction === 0.5 && lower % 2 !== 0)) return lower + 1;
  return lower;
}

// 32-bit FNV-1a of a text: the seed of the code's data modules.
function hash(text) {
  let h = 0x811c9dc5;
  for (const c of new TextEncoder().encode(text)) {
    h ^= c;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h || 1;
}

// A 22 x 22 module symbol that looks like an ECC 200 DataMatrix: the solid L on the left and
// bottom edges, the alternating clock track on the top and right, data modules from `code`. It
// is not a readable DataMatrix; the portal prints the real ones.
function drawCode(context, code, left, top, module) {
  const size = 22;
  let state = hash(code);
  const next = () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
  for (let row = 0; row < size; row += 1) {
    for (let column = 0; column < size; column += 1) {
      let dark;
      if (column === 0 || row === size - 1) dark = true;
      else if (row === 0) dark = column % 2 === 0;
      else if (column === size - 1) dark = (size - 1 - row) % 2 === 0;
      else dark = (next() & 1) === 1;
      if (dark) context.fillRect(left + column * module, top + row * module, module, module);
    }
  }
  return size * module;
}

// Draws the label on `canvas` and returns its dots: { width, height, dpi, dots } with one byte
// per dot, 1 where the printer burns it.
export function drawLabel(canvas, { dpi, title, code, caption }) {
  const width = dotsFor(LABEL_MM.width, dpi);
  const height = dotsFor(LABEL_MM.height, dpi);
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.fillStyle = "#fff";
  context.fillRect(0, 0, width, height);
  context.fillStyle = "#000";

  const mm = dpi / 25.4;
  const margin = Math.round(2 * mm);
  const module = Math.max(3, Math.round((4 * dpi) / 203));
  const side = drawCode(context, code, margin, margin, module);

  const textLeft = margin + side + Math.round(2 * mm);
  const textWidth = width - textLeft - margin;
  context.textBaseline = "top";
  context.font = `bold ${Math.round(3.4 * mm)}px sans-serif`;
  context.fillText(title, textLeft, margin, textWidth);
  context.font = `${Math.round(2.6 * mm)}px sans-serif`;
  context.fillText(caption, textLeft, margin + Math.round(5 * mm), textWidth);
  context.font = `${Math.round(2.4 * mm)}px monospace`;
  const codeTop = margin + side + Math.round(2 * mm);
  context.fillText(code, margin, codeTop, width - 2 * margin);
  context.fillRect(margin, height - margin - Math.round(0.5 * mm), width - 2 * margin,
    Math.round(0.5 * mm));

  // One bit per dot: darker than middle grey burns. The canvas is redrawn with exactly those.
  const image = context.getImageData(0, 0, width, height);
  const dots = new Uint8Array(width * height);
  for (let i = 0; i < dots.length; i += 1) {
    const p = image.data.subarray(4 * i, 4 * i + 4);
    const dark = (p[0] + p[1] + p[2]) / 3 < 128 && p[3] >= 128;
    dots[i] = dark ? 1 : 0;
    const level = dark ? 0 : 255;
    p[0] = level;
    p[1] = level;
    p[2] = level;
    p[3] = 255;
  }
  context.putImageData(image, 0, 0);
  return { width, height, dpi, dots };
}
