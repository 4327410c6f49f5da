// How the gallery of the large data set behaves in Debian's chromium: the
// index and the biggest input pages opened from file://, as bench/gallery
// runs it. Prints one JSON object of figures (milliseconds, medians of the
// runs) on standard output.
//
//   node bench/gallery.mjs GALLERY_DIR NODE_MODULES_DIR RUNS [compare]
//
// With "compare", GALLERY_DIR is the gallery of celkit compare: its index
// and the page of the input with the most pictures that differ are opened.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [dir, modules, runsText, mode] = process.argv.slice(2);
const runs = Number(runsText || 5);
const require = createRequire(path.join(path.resolve(modules), "node_modules", "noop.js"));
const { chromium } = require("playwright-core");

function chromiumOnPath() {
  for (const d of (process.env.PATH || "").split(path.delimiter)) {
    const p = path.join(d, "chromium");
    if (fs.existsSync(p)) return p;
  }
  throw new Error("no chromium on PATH");
}
const median = (v) => { const s = [...v].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };

const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
  "--disable-quic", "--force-color-profile=srgb"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: chromiumOnPath(), args });

// Long tasks (main thread busy over 50 ms) are what a user feels as a freeze.
const watchLongTasks = () => {
  window.longest = 0;
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.longest = Math.max(window.longest, e.duration); })
    .observe({ type: "longtask", buffered: true });
};

// Opens the page; returns the time to the load event, to the first view's
// images all drawn, and the longest task while it opened and scrolled to
// its end and back.
async function measure(url, scroll, all = false) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(watchLongTasks);
  const t0 = Date.now();
  await page.goto(url, { waitUntil: "load" });
  // Every picture of the input on one page, as a user may ask.
  if (all) await page.selectOption("#per-page", { label: "all" });
  const loaded = Date.now() - t0;
  // The images in the first view, decoded.
  await page.evaluate(() => Promise.all([...document.images]
    .filter((i) => { const r = i.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; })
    .map((i) => i.decode().catch(() => {}))));
  const firstView = Date.now() - t0;
  const images = await page.evaluate(() => document.images.length);
  let scrolled = 0;
  if (scroll) {
    const t1 = Date.now();
    await page.evaluate(async () => {
      const step = innerHeight;
      for (let y = 0; y < document.body.scrollHeight; y += step) {
        scrollTo(0, y);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
      scrollTo(0, 0);
    });
    scrolled = Date.now() - t1;
  }
  const longest = await page.evaluate(() => window.longest);
  await page.close();
  return { loaded, firstView, scrolled, longest, images };
}

// The inputs with the most pictures, from the index's data.
const indexData = fs.readFileSync(path.join(dir, "index-data.js"), "utf8");
const inputs = JSON.parse(indexData.slice(indexData.indexOf("{"), indexData.lastIndexOf("}") + 1)).inputs;
if (mode === "compare") {
  const paged = inputs.filter((i) => i.page).sort((a, b) => (b.changed + b.added + b.removed) - (a.changed + a.added + a.removed));
  const most = paged[0];
  const result = { inputs: paged.length, pages: {} };
  for (const [name, rel] of [["compare index", "index.html"],
    [`${most.kind} (most pictures that differ: ${most.changed + most.added + most.removed})`, decodeURI(most.page)]]) {
    const all = [];
    for (let r = 0; r < runs; r++) all.push(await measure(pathToFileURL(path.join(dir, rel)).href, true));
    result.pages[name] = {
      loaded: median(all.map((a) => a.loaded)), firstView: median(all.map((a) => a.firstView)),
      scrolled: median(all.map((a) => a.scrolled)), longest: median(all.map((a) => a.longest)), images: all[0].images,
    };
  }
  await browser.close();
  console.log(JSON.stringify(result));
  process.exit(0);
}
const biggest = [...inputs].sort((a, b) => b.pictures - a.pictures)[0];
const heaviest = inputs.map((i) => ({ i, size: fs.statSync(path.join(dir, path.dirname(decodeURI(i.page)), "page-data.js")).size }))
  .sort((a, b) => b.size - a.size)[0].i;

const result = { inputs: inputs.length, pictures: inputs.reduce((n, i) => n + i.pictures, 0), pages: {} };
for (const [name, rel, every] of [["index", "index.html"],
  [`${biggest.kind} (most pictures: ${biggest.pictures})`, decodeURI(biggest.page)],
  [`${biggest.kind}, all pictures on one page`, decodeURI(biggest.page), true],
  [`${heaviest.kind} (largest page data)`, decodeURI(heaviest.page)]]) {
  const all = [];
  for (let r = 0; r < runs; r++) all.push(await measure(pathToFileURL(path.join(dir, rel)).href, true, every));
  result.pages[name] = {
    loaded: median(all.map((a) => a.loaded)), firstView: median(all.map((a) => a.firstView)),
    scrolled: median(all.map((a) => a.scrolled)), longest: median(all.map((a) => a.longest)), images: all[0].images,
  };
}
await browser.close();
console.log(JSON.stringify(result));
