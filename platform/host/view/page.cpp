#include "view/page.h"

namespace vpc {

// The page draws into a 320x200 canvas from the colour indices and the palette the event
// stream sends, and scales it by CSS: by ?scale=N at the top-left corner, otherwise by the
// largest whole step at which the picture, what explains it and the status line fit the
// window, centred. What explains the picture stands beside it, never on it, and grows with
// it: to the left the channel axis of each row, to the right the order of the rows and the
// grey scale of the channel values (drawn from the palette the picture uses), below it the
// direction of time. The rows are laid out as the programs lay them out: from line 2 down,
// a batch and one line between rows, as many as fit (orvane: 180 channels, one row;
// dunvel: 32 channels, six). The line under it all is the status in the words of the window
// and the terminal, or, once the stream has ended with the program or said nothing for a
// second (the server speaks at least four times a second), that the program is gone.
const char kViewPage[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>virtual PC</title>
<style>
html, body { margin: 0; padding: 0; background: #000; color: #bbb; height: 100%; overflow: hidden; }
#box { position: absolute; left: 0; top: 0; display: grid; font: 12px/1.25 monospace;
       grid-template-columns: auto auto auto auto;
       grid-template-areas: "axis picture order grey" ". time time time" "status status status status"; }
canvas#screen { grid-area: picture; display: block; image-rendering: pixelated; image-rendering: crisp-edges; }
.legend { color: #999; }
.legend .mark { position: absolute; box-sizing: border-box; border: 0 solid #777; }
.legend .label { position: absolute; white-space: nowrap; }
#axis { grid-area: axis; position: relative; }
#axis .name { position: absolute; left: 0; top: 50%; writing-mode: vertical-rl; transform: translateY(-50%) rotate(180deg); }
#order { grid-area: order; display: block; }
#grey { grid-area: grey; position: relative; }
#ramp { position: absolute; image-rendering: pixelated; outline: 1px solid #777; }
#time { grid-area: time; contain: inline-size; padding-top: 2px; }
#time svg { display: block; }
#time .cursor { display: inline-block; width: 0.35em; height: 0.9em; background: #fff; vertical-align: -0.1em; }
#status { grid-area: status; contain: inline-size; min-height: 2.5em; padding-top: 0.25em; color: #fff; }
#status[data-link="ended"], #status[data-link="lost"], #status[data-link="refused"] { color: #f96; }
</style>
</head>
<body>
<svg width="0" height="0" style="position: absolute" aria-hidden="true"><defs>
<marker id="head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" markerUnits="userSpaceOnUse"
        orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="#999"/></marker></defs></svg>
<div id="box">
<div id="axis" class="legend" title="the channels of a column: 0 at the bottom, the last at the top"></div>
<canvas id="screen" width="320" height="200"></canvas>
<svg id="order" class="legend" width="0" height="0"></svg>
<div id="grey" class="legend" title="the grey of each channel value"><canvas id="ramp" width="1" height="256"></canvas></div>
<div id="time" class="legend"></div>
<div id="status" data-link="waiting">waiting for the program</div>
</div>
<script>
"use strict";
const W = 320, H = 200;
const FIRST_LINE = 2;                       // the programs' first row begins on line 2
const VALUES = [255, 192, 128, 64, 0];      // the channel values the grey scale names
const SVG = "http://www.w3.org/2000/svg";
const fixed = parseInt(new URLSearchParams(location.search).get("scale"), 10);
const $ = id => document.getElementById(id);
const box = $("box"), canvas = $("screen"), statusLine = $("status");
const ctx = canvas.getContext("2d", { alpha: false });
const image = ctx.createImageData(W, H);
const rgba = new Uint32Array(image.data.buffer);
const indices = new Uint8Array(W * H);
const lut = new Uint32Array(256).fill(0xff000000);
let graphics = false;
let status = null;          // the latest status the stream sent
// "live" while the stream speaks, "ended" when it said so, "lost" when it fell silent or
// broke, "refused" when the server turned the page away (as many pages as may watch do)
let link = "waiting";
let lastHeard = 0, lastHeardAt = null;
let lineColumns = 0;        // the columns a second the line gave when it last gave any
let legendKey = "", laidHeight = 0;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}
function svgElement(tag, attributes, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}
function place(e, styles) { Object.assign(e.style, styles); return e; }
const px = v => v + "px";

// The program's rows: the top line of row r is FIRST_LINE + (n + 1) r, its last channel
// there and channel 0 n - 1 lines lower.
function channels() { return status && status.batch_len > 0 ? status.batch_len : 0; }
function rowCount() { const n = channels(); return n ? Math.floor((H - FIRST_LINE) / (n + 1)) : 0; }
function rowTop(r) { return FIRST_LINE + (channels() + 1) * r; }

// The channel axis of each row at scale s, the font being f pixels: a bracket over the row's
// lines, the last channel at its top, 0 at its bottom, and quarters between when they fit.
function drawAxis(s, f) {
  const axis = $("axis"), n = channels(), rows = rowCount(), lh = 1.25 * f;
  axis.replaceChildren();
  axis.style.height = px(H * s);
  if (!rows) { axis.style.width = "0px"; return; }
  // In whole pixels, so that the picture beside it stays on the pixel grid.
  axis.style.width = `calc(${String(n - 1).length}ch + 1.5em + 10px)`;
  axis.style.width = px(Math.ceil(axis.getBoundingClientRect().width));
  axis.append(element("div", "name", "channel"));
  const step = n / 4 * s >= 1.6 * lh ? n / 4 : n / 2 * s >= 1.6 * lh ? n / 2 : 0;
  for (let r = 0; r < rows; ++r) {
    const top = rowTop(r) * s, bottom = (rowTop(r) + n) * s;
    const bracket = place(element("div", "mark row"), { right: "0px", width: "5px", top: px(top), height: px(bottom - top),
                                                        borderWidth: "1px 0 1px 1px" });
    bracket.dataset.row = r;
    const last = place(element("div", "label", String(n - 1)), { right: "8px", top: px(top) });
    const zero = place(element("div", "label", "0"), { right: "8px", top: px(bottom - lh) });
    last.dataset.channel = n - 1; last.dataset.row = r;
    zero.dataset.channel = 0; zero.dataset.row = r;
    axis.append(bracket, last, zero);
    for (let c = step; step && c < n - 1 - step / 2; c += step) {
      const y = bottom - (c + 0.5) * s;
      axis.append(place(element("div", "mark"), { right: "0px", width: "5px", top: px(Math.round(y)), borderTopWidth: "1px" }),
                  place(element("div", "label", String(c)), { right: "8px", top: px(y - lh / 2) }));
    }
  }
}

// The order of the rows, when there are more than one: 1 to the last, then back to 1.
function drawOrder(s, f) {
  const order = $("order"), rows = rowCount(), n = channels();
  order.replaceChildren();
  order.dataset.rows = rows;
  if (rows < 2) { order.setAttribute("width", "0"); order.setAttribute("height", "0"); return; }
  // The numbers stand at x, the arrows between them too; the way back runs at the far side.
  const w = Math.round(2.4 * f), x = 0.8 * f, back = w - 3;
  const middle = r => (rowTop(r) + n / 2) * s;
  order.setAttribute("width", w);
  order.setAttribute("height", H * s);
  order.append(svgElement("title", {}, `rows 1 to ${rows} in turn, then row 1 again`));
  const line = { stroke: "#999", fill: "none", "stroke-width": 1, "marker-end": "url(#head)" };
  for (let r = 0; r < rows; ++r) {
    order.append(svgElement("text", { x, y: middle(r), fill: "#999", "font-size": f, "font-family": "monospace",
                                      "text-anchor": "middle", "dominant-baseline": "central", "data-row": r }, String(r + 1)));
    if (r + 1 < rows)
      order.append(svgElement("line", { ...line, x1: x, x2: x,
                                        y1: middle(r) + 0.7 * f, y2: middle(r + 1) - 0.7 * f }));
  }
  const y0 = middle(0), y1 = middle(rows - 1);
  order.append(svgElement("path", { ...line, d: `M${x + 0.6 * f},${y1} H${back} V${y0} H${x + 0.6 * f}` }));
}

// The grey of every channel value, 255 at the top, as the palette of the picture has it.
function drawGrey(s, f) {
  const grey = $("grey"), ramp = $("ramp"), lh = 1.25 * f;
  for (const e of [...grey.children]) if (e !== ramp) e.remove();
  const top = 1.5 * lh, height = H * s - top - lh / 2, left = Math.round(0.4 * f), width = Math.round(0.8 * f);
  grey.style.height = px(H * s);
  grey.style.width = `max(5ch, calc(${left + width + 8}px + 3ch + 0.4em))`;
  grey.append(place(element("div", "label", "value"), { left: px(left), top: "0px" }));
  place(ramp, { left: px(left), top: px(top), width: px(width), height: px(height) });
  for (const v of VALUES) {
    const y = top + (255.5 - v) / 256 * height;
    const label = place(element("div", "label", String(v)), { left: px(left + width + 8), top: px(y - lh / 2) });
    label.dataset.value = v;
    grey.append(place(element("div", "mark"), { left: px(left + width), width: "5px", top: px(Math.round(y)), borderTopWidth: "1px" }),
                label);
  }
}

function paintRamp() {
  const ramp = $("ramp"), c = ramp.getContext("2d"), data = c.createImageData(1, 256);
  const out = new Uint32Array(data.data.buffer);
  for (let v = 0; v < 256; ++v) out[255 - v] = lut[v];
  c.putImageData(data, 0, 0);
}

function seconds(v) { return v >= 100 ? v.toFixed(0) : v.toFixed(1); }

// Time: an arrow under the picture, and what it means for the program that runs.
function drawTime(s, f) {
  const time = $("time"), n = channels(), rows = rowCount();
  time.replaceChildren();
  const arrow = svgElement("svg", { width: W * s, height: Math.round(0.8 * f) });
  const y = Math.round(0.4 * f) + 0.5;
  arrow.append(svgElement("line", { x1: 0, x2: W * s - 1, y1: y, y2: y, stroke: "#999", "stroke-width": 1, "marker-end": "url(#head)" }));
  const text = element("div", "what");
  const program = status && status.program ? status.program + ": " : "";
  text.append(program + (n ? `a column a batch of ${n} channels` : "a column a batch") +
              " \u00b7 time \u2192 left to right" + (rows > 1 ? `, rows 1 to ${rows}, then row 1 again` : ", then from the left again") +
              " \u00b7 the white cursor ", element("span", "cursor"), " is where the next goes: newest left of it, oldest right");
  if (lineColumns > 0)
    text.append(rows > 1 ? ` \u00b7 a row \u2248 ${seconds(W / lineColumns)} s, all ${rows} \u2248 ${seconds(W * rows / lineColumns)} s`
                         : ` \u00b7 ${W} columns \u2248 ${seconds(W / lineColumns)} s`);
  time.append(arrow, text);
}

function apply(s) {
  const f = 10 + 2 * s;  // the words grow with the picture, more slowly
  box.style.fontSize = px(f);
  canvas.style.width = px(W * s);
  canvas.style.height = px(H * s);
  drawAxis(s, f);
  drawOrder(s, f);
  drawGrey(s, f);
  drawTime(s, f);
}

function layout() {
  box.style.left = box.style.top = "0px";
  let s = fixed > 0 ? fixed : Math.max(1, Math.floor(Math.min(innerWidth / W, innerHeight / H)));
  for (;;) {
    apply(s);
    if (fixed > 0 || s === 1 || (box.offsetWidth <= innerWidth && box.offsetHeight <= innerHeight)) break;
    --s;
  }
  if (!(fixed > 0)) {
    box.style.left = px(Math.max(0, Math.floor((innerWidth - box.offsetWidth) / 2)));
    box.style.top = px(Math.max(0, Math.floor((innerHeight - box.offsetHeight) / 2)));
  }
  laidHeight = box.offsetHeight;
}
addEventListener("resize", layout);

function paint(x, y, w, h) {
  for (let row = y; row < y + h; ++row)
    for (let i = row * W + x, end = i + w; i < end; ++i) rgba[i] = graphics ? lut[indices[i]] : 0xff000000;
  ctx.putImageData(image, 0, 0, x, y, w, h);
}

function bytes(text) {
  const s = atob(text), a = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) a[i] = s.charCodeAt(i);
  return a;
}

function clock(date) { return date.toTimeString().slice(0, 8); }

function showText() {
  const program = status && status.program || "virtual PC";
  let text, title;
  if (link === "ended") {
    text = "the program has ended";
    title = program + ": the program has ended";
  } else if (link === "lost") {
    text = "no word from the program" + (lastHeardAt ? " since " + clock(lastHeardAt) : "") + ": it has ended or cannot be reached";
    title = program + ": no word from the program";
  } else if (link === "refused") {
    text = "turned away: as many pages as may watch this program do; trying again every few seconds";
    title = program + ": turned away";
  } else if (status) {
    text = title = status.text;
  } else {
    text = "waiting for the program";
    title = "virtual PC";
  }
  statusLine.textContent = text;
  statusLine.dataset.link = link;
  document.title = title;
  if (box.offsetHeight !== laidHeight) layout();
}

function showStatus(s) {
  status = s;
  if (s.columns_the_line_gives > 0) lineColumns = s.columns_the_line_gives;
  const key = [s.program, s.batch_len, lineColumns > 0 ? seconds(W / lineColumns) : ""].join(" ");
  if (key !== legendKey) {
    legendKey = key;
    layout();
  }
  showText();
}

function heard() {
  lastHeard = performance.now();
  lastHeardAt = new Date();
  if (link !== "live") {
    link = "live";
    showText();
  }
}

// A second without a word: the server speaks at least every quarter of a second while it runs.
setInterval(() => {
  if (link === "live" && performance.now() - lastHeard > 1000) {
    link = "lost";
    showText();
  }
}, 100);

// EventSource tries again by itself after a lost connection, but not after a refusal (too
// many viewers at once): then the page tries again every few seconds.
function watch() {
  const events = new EventSource("/events");
  events.addEventListener("frame", e => {
    heard();
    const u = JSON.parse(e.data);
    let all = false;
    if (u.palette) {
      const p = bytes(u.palette);
      for (let i = 0; i < 256; ++i) lut[i] = (0xff000000 | p[3 * i + 2] << 16 | p[3 * i + 1] << 8 | p[3 * i]) >>> 0;
      paintRamp();
      all = true;
    }
    if (u.graphics !== graphics) {
      graphics = u.graphics;
      all = true;
    }
    for (const [x, y, w, h, data] of u.rects) {
      const d = bytes(data);
      for (let r = 0; r < h; ++r) indices.set(d.subarray(r * w, (r + 1) * w), (y + r) * W + x);
      if (!all) paint(x, y, w, h);
    }
    if (all) paint(0, 0, W, H);
  });
  events.addEventListener("status", e => {
    heard();
    showStatus(JSON.parse(e.data));
  });
  events.addEventListener("alive", heard);
  events.addEventListener("ended", () => {
    link = "ended";
    showText();
  });
  events.addEventListener("error", () => {
    // CLOSED: an answer that is no stream; else the connection broke or could not be made.
    const now = events.readyState === EventSource.CLOSED ? "refused" : link === "ended" ? "ended" : "lost";
    if (now !== link) {
      link = now;
      showText();
    }
    if (events.readyState === EventSource.CLOSED) setTimeout(watch, 5000);
  });
}
layout();
paintRamp();
watch();
</script>
</body>
</html>
)PAGE";

}  // namespace vpc
