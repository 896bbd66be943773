#include "view/page.h"

namespace vpc {

// The page draws into a 320x200 canvas from the colour indices and the palette the event
// stream sends, and scales it by CSS: by ?scale=N at the top-left corner, otherwise by the
// largest whole step that fits the window with the status line, centred.
const char kViewPage[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>virtual PC</title>
<style>
html, body { margin: 0; padding: 0; background: #000; color: #bbb; height: 100%; overflow: hidden; }
#box { position: absolute; left: 0; top: 0; }
canvas { display: block; image-rendering: pixelated; image-rendering: crisp-edges; }
#status { font: 13px/18px monospace; white-space: nowrap; padding: 0 4px; }
#status b { color: #fff; font-weight: normal; }
</style>
</head>
<body>
<div id="box">
<canvas id="screen" width="320" height="200"></canvas>
<div id="status">port <b data-field="port">-</b> &middot; line <b data-field="line">-</b> &middot;
state <b data-field="state">-</b> &middot; <b data-field="bytes_per_second">0</b> B/s<span id="errors"></span><span id="link"></span></div>
</div>
<script>
"use strict";
const W = 320, H = 200;
const fixed = parseInt(new URLSearchParams(location.search).get("scale"), 10);
const box = document.getElementById("box");
const canvas = document.getElementById("screen");
const statusLine = document.getElementById("status");
const ctx = canvas.getContext("2d", { alpha: false });
const image = ctx.createImageData(W, H);
const rgba = new Uint32Array(image.data.buffer);
const indices = new Uint8Array(W * H);
const lut = new Uint32Array(256).fill(0xff000000);
let graphics = false;

function layout() {
  let scale = fixed > 0 ? fixed : Math.max(1, Math.floor(Math.min(innerWidth / W,
                                                                   (innerHeight - statusLine.offsetHeight) / H)));
  canvas.style.width = W * scale + "px";
  canvas.style.height = H * scale + "px";
  if (fixed > 0) {
    box.style.left = box.style.top = "0px";
  } else {
    box.style.left = Math.max(0, Math.floor((innerWidth - W * scale) / 2)) + "px";
    box.style.top = Math.max(0, Math.floor((innerHeight - H * scale - statusLine.offsetHeight) / 2)) + "px";
  }
}
addEventListener("resize", layout);
layout();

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

function field(name) { return document.querySelector('[data-field="' + name + '"]'); }

function showStatus(s) {
  for (const name of ["port", "line", "state"]) field(name).textContent = s[name] || "-";
  field("bytes_per_second").textContent = String(s.bytes_per_second);
  const errors = ["overrun", "parity", "framing", "breaks"].filter(k => s[k] > 0).map(k => k + " " + s[k]);
  document.getElementById("errors").textContent = errors.length ? " \u00b7 " + errors.join(", ") : "";
  document.title = (s.program || "virtual PC") + ": " + (s.port || "no port") + " \u00b7 " + (s.line || "-") +
                   " \u00b7 " + (s.state || "-") + " \u00b7 " + s.bytes_per_second + " B/s";
  layout();
}

// EventSource tries again by itself after a lost connection, but not after a refusal (too
// many viewers at once): then the page tries again every few seconds.
function watch() {
  const events = new EventSource("/events");
  events.addEventListener("frame", e => {
    const u = JSON.parse(e.data);
    let all = false;
    if (u.palette) {
      const p = bytes(u.palette);
      for (let i = 0; i < 256; ++i) lut[i] = (0xff000000 | p[3 * i + 2] << 16 | p[3 * i + 1] << 8 | p[3 * i]) >>> 0;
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
  events.addEventListener("status", e => showStatus(JSON.parse(e.data)));
  events.addEventListener("open", () => { document.getElementById("link").textContent = ""; });
  events.addEventListener("error", () => {
    document.getElementById("link").textContent = " \u00b7 not connected";
    layout();
    if (events.readyState === EventSource.CLOSED) setTimeout(watch, 5000);
  });
}
watch();
</script>
</body>
</html>
)PAGE";

}  // namespace vpc
