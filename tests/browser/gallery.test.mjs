// The gallery of `celkit export --html` in a real browser: Debian's chromium
// (the one on PATH) driven by playwright-core, over the export of the 66
// sample files with one of them damaged and one path that is no input.
// Pages are opened from file:// exactly as a user opens them.
//
// Environment (set by the CTest entry): CELKIT and MAKE_SAMPLES (the
// programs), NODE_MODULES (where npm installed playwright-core and axe-core),
// GALLERY_WORK (a scratch folder) and GALLERY_SCREENSHOTS (where the
// screenshots go; GALLERY_SCREENSHOTS_OUT, from the caller, overrides it).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set; run these tests through ctest`);
  return v;
};
const require = createRequire(path.join(need("NODE_MODULES"), "node_modules", "noop.js"));
const { chromium } = require("playwright-core");
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const work = need("GALLERY_WORK");
const samples = path.join(work, "samples");
const out = path.join(work, "out");
const damaged = "Z_BACK02.CVT";
// celkit compare: the export with itself, and with a copy of it whose
// pictures `swapped` were replaced by other pictures of the same size.
const sameDir = path.join(work, "compare-same");
const editedExport = path.join(work, "edited");
const diffDir = path.join(work, "compare");
const swapped = [["d_plbaro", "plbar000.png", "plbar001.png"], ["d_plbaro", "plbar002.png", "plbar003.png"]];
let compared;  // the exit codes and outputs of both comparisons
const missing = path.join(work, "D_NOTHER.CVT");

// Debian's chromium on PATH; never a downloaded browser.
function chromiumOnPath() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error("no chromium on PATH (Debian package chromium)");
}

let browser;
let exported;     // celkit's exit code and standard error
let manifests;    // kind -> the input's NAME.json
const folders = []; // the input folders, in the index's order

before(async () => {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(samples, { recursive: true });
  execFileSync(need("MAKE_SAMPLES"), [samples], { stdio: "ignore" });
  // One input cut short: its card must carry the converter's message.
  const file = path.join(samples, damaged);
  fs.truncateSync(file, 5000);
  const run = spawnSync(need("CELKIT"), ["export", samples, missing, "--html", "--json", "--sheet", "--palette", "--pages", "--apng", "-o", out],
    { encoding: "utf8" });
  exported = { code: run.status, err: run.stderr };
  manifests = {};
  for (const d of fs.readdirSync(out).sort()) {
    const dir = path.join(out, d);
    if (!fs.statSync(dir).isDirectory() || d === "gallery") continue;
    const json = fs.readdirSync(dir).find((f) => /^[A-Z_0-9]+\.json$/.test(f));
    const m = JSON.parse(fs.readFileSync(path.join(dir, json), "utf8"));
    manifests[m.kind] = m;
  }
  fs.cpSync(out, editedExport, { recursive: true });
  for (const [dir, to, from] of swapped) fs.copyFileSync(path.join(out, dir, from), path.join(editedExport, dir, to));
  const cmp = (b, dir) => spawnSync(need("CELKIT"), ["compare", out, b, "-o", dir], { encoding: "utf8" });
  compared = { same: cmp(out, sameDir), edited: cmp(editedExport, diffDir) };
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
    "--disable-quic", "--force-color-profile=srgb", "--hide-scrollbars"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: chromiumOnPath(), args });
});

after(async () => {
  if (browser) await browser.close();
});

// A page with what went wrong on it recorded: console errors, uncaught
// exceptions, and every request that is not a file beside the export.
async function open(url, viewport = { width: 1280, height: 900 }) {
  const page = await browser.newPage({ viewport, deviceScaleFactor: 1 });
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("pageerror", (e) => problems.push("exception: " + e.message));
  page.on("request", (r) => {
    if (!r.url().startsWith(pathToFileURL(out).href + "/") && !r.url().startsWith(pathToFileURL(sameDir).href + "/") &&
        !r.url().startsWith(pathToFileURL(diffDir).href + "/")) problems.push("request outside the export: " + r.url());
  });
  page.on("requestfailed", (r) => problems.push("failed to load: " + r.url()));
  await page.goto(url);
  return { page, problems };
}
// Runs fn over the items, a few pages at a time.
async function eachAtOnce(items, fn, width = 4) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length) await fn(items[next++]);
  }));
}
const pageUrl = (rel) => pathToFileURL(path.join(out, rel)).href;
// A file name of the manifest as the pages link it.
const fileUrl = (file) => encodeURI(file).replace(/:/g, "%3A");
const folderOf = (kind) => kind.toLowerCase();

// Loads every image of the page now (lazy ones included) and returns those
// that did not load or whose size is not the one the page claims.
async function unloadedImages(page) {
  return page.evaluate(async () => {
    const imgs = [...document.images];
    for (const i of imgs) i.loading = "eager";
    await Promise.all(imgs.map((i) => i.decode().catch(() => {})));
    return imgs.filter((i) => !(i.complete && i.naturalWidth > 0)).map((i) => i.getAttribute("src"));
  });
}

test("celkit export --html writes the gallery and reports the damaged input", () => {
  assert.equal(exported.code, 1, "one input failed and one path was no input: exit code 1");
  for (const f of ["index.html", "index-data.js", "gallery/gallery.js", "gallery/gallery.css"]) {
    assert.ok(fs.existsSync(path.join(out, f)), f);
  }
  assert.equal(Object.keys(manifests).length, 66);
  for (const kind of Object.keys(manifests)) {
    assert.ok(fs.existsSync(path.join(out, folderOf(kind), "index.html")), kind);
    assert.ok(fs.existsSync(path.join(out, folderOf(kind), "page-data.js")), kind);
  }
});

test("index: totals, one card per input, failures marked, filters by family and by name from the keyboard", async () => {
  const { page, problems } = await open(pageUrl("index.html"));
  const kinds = Object.keys(manifests);
  const total = (k) => page.locator(`[data-total="${k}"]`).innerText();
  const pictures = kinds.reduce((n, k) => n + manifests[k].pictures.length, 0);
  const frames = kinds.reduce((n, k) => n + manifests[k].pictures.filter((p) => p.sprite).length, 0);
  assert.equal(await total("inputs"), "66");
  assert.equal(await total("pictures"), String(pictures));
  assert.equal(await total("frames"), String(frames));
  assert.equal(await total("failed"), "2", "the damaged input and the path that is no input");

  const cards = await page.locator("li.card").evaluateAll((cs) => cs.map((c) => ({
    kind: c.dataset.kind, family: c.dataset.family, failed: c.classList.contains("failed"),
    pictures: c.querySelector("[data-pictures]").dataset.pictures, link: c.querySelector("h2 a").getAttribute("href"),
    failure: c.querySelector(".failure")?.textContent ?? null, thumbs: c.querySelectorAll(".strip img").length })));
  assert.deepEqual(cards.map((c) => c.kind).sort(), kinds.sort());
  for (const c of cards) {
    const m = manifests[c.kind];
    assert.equal(c.family, m.family, c.kind);
    assert.equal(c.pictures, String(m.pictures.length), c.kind);
    assert.equal(c.link, folderOf(c.kind) + "/index.html");
    assert.equal(c.thumbs, Math.min(8, m.pictures.filter((p) => p.file).length), c.kind);
    assert.equal(c.failed, !m.complete, c.kind);
    if (!m.complete) assert.equal(c.failure, "Failed: " + m.error);
  }
  assert.equal(manifests.Z_BACK02.error, "the file ends at byte 5000, inside page 0 at 544 (16384 bytes)");
  const notExported = await page.locator("section[aria-labelledby=problems] li").allInnerTexts();
  assert.equal(notExported.length, 1);
  assert.ok(notExported[0].startsWith(missing + ": "), notExported[0]);
  assert.ok(exported.err.includes(notExported[0]), "the same words as on standard error");

  // Filters, driven by the keyboard alone: Tab to the family list, pick
  // "background" with the arrow keys, then type part of a name.
  const visible = () => page.locator("li.card:visible").evaluateAll((cs) => cs.map((c) => c.dataset.kind));
  let guard = 0;
  do await page.keyboard.press("Tab");
  while (!(await page.evaluate(() => document.activeElement.id === "family")) && guard++ < 20);
  const families = await page.locator("#family option").evaluateAll((os) => os.map((o) => o.value));
  for (let i = 0; i < families.indexOf("background"); i++) await page.keyboard.press("ArrowDown");
  assert.equal(await page.locator("#family").inputValue(), "background");
  const backgrounds = kinds.filter((k) => manifests[k].family === "background");
  assert.deepEqual((await visible()).sort(), backgrounds.sort());
  await page.keyboard.press("Tab");
  await page.keyboard.type("back0");
  assert.deepEqual((await visible()).sort(), backgrounds.filter((k) => k.includes("BACK0")).sort());
  assert.match(await page.locator(".count").innerText(), /^Showing 9 of 66 inputs\.$/);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Space");  // failed only
  assert.deepEqual(await visible(), ["Z_BACK02"]);

  assert.deepEqual(await unloadedImages(page), []);
  assert.deepEqual(problems, []);
  await page.close();
});

// The files a page links (a[href], img[src]) inside the export, as paths;
// each must be there.
async function linkedFiles(page, rel) {
  const urls = await page.evaluate(() => [...document.querySelectorAll("a[href], img[src]")]
    .map((e) => (e.href || e.src)).filter((u) => u.startsWith("file:")).map((u) => u.split("#")[0].split("?")[0]));
  const files = urls.map((u) => decodeURIComponent(new URL(u).pathname));
  for (const f of files) assert.ok(fs.existsSync(f), `${rel} links ${f}, which is not there`);
  return files;
}

test("every input page shows every picture, sequence and layout item, loads every image, links every file the export wrote, and stays in the folder", async () => {
  // Every file under the output folder but the gallery's own.
  const written = new Set();
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) { if (p !== path.join(out, "gallery")) walk(p); continue; }
      if (!/^(index\.html|index-data\.js|page-data\.js)$/.test(e.name)) written.add(p);
    }
  };
  walk(out);
  // The kinds of file there are, so that the check covers them.
  for (const re of [/\.json$/, /_sheet\.png$/, /_sheet\.json$/, /\.gpl$/, /pages\/page\d+\.png$/]) {
    assert.ok([...written].some((f) => re.test(f)), String(re));
  }
  const linked = new Set();
  {
    const { page } = await open(pageUrl("index.html"));
    for (const f of await linkedFiles(page, "index.html")) linked.add(f);
    await page.close();
  }
  await eachAtOnce(Object.keys(manifests), async (kind) => {
    const m = manifests[kind];
    const { page, problems } = await open(pageUrl(folderOf(kind) + "/index.html"));
    await page.selectOption("#per-page", "30");
    // Every page of pictures, through the pager.
    const files = [];
    for (;;) {
      files.push(...(await page.locator("figure.pic").evaluateAll((fs) => fs.map((f) => f.dataset.file))));
      assert.deepEqual(await unloadedImages(page), [], kind);
      const next = page.getByRole("button", { name: "Next pictures" }).first();
      if (!(await next.isVisible()) || (await next.isDisabled())) break;
      await next.click();
    }
    assert.deepEqual(files, m.pictures.filter((p) => p.file).map((p) => encodeURI(p.file).replace(/:/g, "%3A")), kind);
    // The natural size of each picture is the manifest's.
    const sizes = await page.evaluate(() => [...document.querySelectorAll("figure.pic img")].map((i) => [i.naturalWidth, i.naturalHeight]));
    for (const [w, h] of sizes) assert.ok(w > 0 && h > 0, kind);

    const players = await page.locator("article.anim").evaluateAll((as) => as.map((a) => a.querySelector("h3").textContent));
    const sequences = m.sequences.filter((s) => s.pictures.length > 0);
    assert.deepEqual(players, sequences.map((s) => `${s.name.replace(/_/g, " ")} (${s.pictures.length} frame${s.pictures.length === 1 ? "" : "s"})`), kind);

    // Each picture's palette swatches are the colours the manifest gives it.
    const swatches = async (k) => {
      if (await page.locator("#palette").count()) await page.selectOption("#palette", String(k));
      return page.locator("table.swatches td .hidden-text").allTextContents();
    };
    await page.selectOption("#per-page", { label: "all" });
    for (const f of await linkedFiles(page, kind)) linked.add(f);
    const onPage = Object.fromEntries(await page.locator("figure.pic").evaluateAll((fs) =>
      fs.map((f) => [f.dataset.file, f.dataset.palette])));
    const checked = new Set();
    // (The manifest names each picture's palette by its .gpl file.)
    const colours = Object.fromEntries((m.palettes || []).map((p) => [p.file, p.colours]));
    for (const p of m.pictures.filter((p) => p.file && colours[p.palette])) {
      const k = onPage[encodeURI(p.file).replace(/:/g, "%3A")];
      assert.ok(k !== undefined, `${kind} ${p.file} has a palette on the page`);
      if (checked.has(k)) continue;
      checked.add(k);
      assert.deepEqual(await swatches(k), colours[p.palette], `${kind} palette of ${p.file}`);
    }
    if (m.complete) assert.ok(checked.size > 0, kind);

    // The layout table is celkit info's item list, with the offsets in hex
    // and, for the cut input, the item the end falls in.
    const info = JSON.parse(spawnSync(need("CELKIT"), ["info", "--json", path.join(samples, kind + ".CVT")], { encoding: "utf8" }).stdout);
    const rows = await page.locator("#layout ~ div table tbody tr").evaluateAll((rs) =>
      rs.map((r) => [...r.cells].map((c) => c.textContent)));
    const marks = { whole: "whole", cut: "cut: the file ends at " + info.size, "past the end": "past the end of the file, never reached" };
    assert.deepEqual(rows, info.items.map((i) => [String(i.offset), "0x" + i.offset.toString(16).padStart(8, "0"),
      String(i.size), i.item, marks[i.state]]), kind);
    if (!m.complete) assert.ok(info.items.some((i) => i.state === "cut"), kind);
    if (!m.complete) assert.equal(await page.getByRole("alert").innerText(), "Failed: " + m.error);

    assert.deepEqual(problems, [], kind);
    await page.close();
  });
  const unlinked = [...written].filter((f) => !linked.has(f)).map((f) => path.relative(out, f));
  assert.deepEqual(unlinked, [], "files no page links");
});

// Reads the pixels of the image `selector` as drawn on the screen and
// compares them with the PNG file's own pixels (decoded on a canvas): every
// opaque pixel must be the PNG's colour, every transparent one a colour of
// the checkerboard, at the scale chosen.
async function compareDrawn(page, selector, pngPath, scale) {
  // The pointer off the picture, so that no part outline shows.
  await page.locator(selector).scrollIntoViewIfNeeded();
  await page.mouse.move(0, 0);
  const shot = await page.locator(selector).screenshot();
  const png = fs.readFileSync(pngPath);
  return page.evaluate(async ({ shot, png, scale }) => {
    const decode = async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: "image/png" }),
        { premultiplyAlpha: "none", colorSpaceConversion: "none" });
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const g = c.getContext("2d");
      g.drawImage(bmp, 0, 0);
      return { w: bmp.width, h: bmp.height, px: g.getImageData(0, 0, bmp.width, bmp.height).data };
    };
    const ref = await decode(png), got = await decode(shot);
    if (got.w !== ref.w * scale || got.h !== ref.h * scale) return `drawn ${got.w}x${got.h}, expected ${ref.w * scale}x${ref.h * scale}`;
    const style = getComputedStyle(document.documentElement);
    const hex = (v) => v.trim().replace("#", "");
    const checks = [hex(style.getPropertyValue("--check-a")), hex(style.getPropertyValue("--check-b"))];
    let bad = 0, first = "", transparent = 0;
    for (let y = 0; y < got.h; y++) {
      for (let x = 0; x < got.w; x++) {
        const r = (Math.floor(y / scale) * ref.w + Math.floor(x / scale)) * 4, d = (y * got.w + x) * 4;
        const drawn = [got.px[d], got.px[d + 1], got.px[d + 2]].map((v) => v.toString(16).padStart(2, "0")).join("");
        let ok;
        if (ref.px[r + 3] === 255) ok = drawn === [ref.px[r], ref.px[r + 1], ref.px[r + 2]].map((v) => v.toString(16).padStart(2, "0")).join("");
        else { ok = ref.px[r + 3] === 0 && checks.includes(drawn); transparent++; }
        if (!ok && bad++ === 0) first = `pixel ${x},${y} drawn #${drawn}`;
      }
    }
    return bad ? `${bad} pixels differ, first ${first}` : `ok ${transparent}`;
  }, { shot: shot.toString("base64"), png: png.toString("base64"), scale });
}

test("drawn pixels at 1x to 16x equal the PNG's, transparency on the checkerboard", async () => {
  // A portrait frame (8-bit pages, transparent), a background (opaque), an
  // ending frame (4-bit pages, sub-palette banks), an option screen frame,
  // and the smallest sprite frame of the samples zoomed to 16x.
  const nth = (kind, i) => manifests[kind].pictures.filter((p) => p.file)[i];
  const small = Object.values(manifests).flatMap((m) => m.pictures.filter((p) => p.file && p.sprite).map((p) => [m.kind, p]))
    .sort((a, b) => a[1].width * a[1].height - b[1].width * b[1].height)[0];
  assert.ok(small[1].width * 16 <= 1600 && small[1].height * 16 <= 1200, "the smallest frame fits the window at 16x");
  const cases = [["D_PLBARO", nth("D_PLBARO", 0), [1, 4]], ["Z_BACK01", nth("Z_BACK01", 0), [1, 2]],
    ["D_ENDBAR", nth("D_ENDBAR", 0), [1, 2]], ["D_OPTION", nth("D_OPTION", 1), [1]], [small[0], small[1], [8, 16]]];
  for (const [kind, pic, scales] of cases) {
    const { page, problems } = await open(pageUrl(folderOf(kind) + "/index.html"), { width: 1600, height: 1200 });
    await page.locator("#origins").uncheck();  // the origin mark is drawn over the picture
    await page.selectOption("#per-page", { label: "all" });
    for (const s of scales) {
      await page.locator(`input[name=scale][value="${s}"]`).check();
      const sel = `figure.pic[data-file="${fileUrl(pic.file)}"] img`;
      await page.locator(sel).evaluate((i) => i.decode());
      const result = await compareDrawn(page, sel, path.join(out, folderOf(kind), pic.file), s);
      assert.match(result, /^ok \d+$/, `${kind} ${pic.file} at ${s}x: ${result}`);
      if (pic.sprite) assert.notEqual(result, "ok 0", `${kind} ${pic.file} has transparent pixels to show`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("a sequence plays its frames in order at their origins; pause and step from the keyboard", async () => {
  // The longest sequence of the samples whose frames have different
  // origins, so that a frame drawn off its origin shows.
  let best = null;
  for (const m of Object.values(manifests)) {
    const byFile = Object.fromEntries(m.pictures.filter((p) => p.file).map((p) => [p.file, p]));
    for (const [k, s] of m.sequences.entries()) {
      const origins = new Set(s.pictures.map((f) => `${byFile[f].origin.x},${byFile[f].origin.y}`));
      if (origins.size > 1 && (!best || s.pictures.length > best.seq.pictures.length)) best = { m, seq: s, k };
    }
  }
  assert.ok(best && best.seq.pictures.length >= 3, "a sequence of three frames or more with different origins");
  const { m, seq } = best;
  const { page, problems } = await open(pageUrl(folderOf(m.kind) + "/index.html"));
  await page.locator('input[name=scale][value="2"]').check();
  const box = page.locator(`article.anim:has(h3:text-is("${seq.name.replace(/_/g, " ")} (${seq.pictures.length} frames)"))`);
  const img = box.locator(".stage img");
  // Record every frame the player shows, with where its origin lands.
  await img.evaluate((i) => {
    window.shown = [];
    new MutationObserver(() => window.shown.push([i.getAttribute("src"), parseInt(i.style.left), parseInt(i.style.top)]))
      .observe(i, { attributes: true, attributeFilter: ["src"] });
  });
  await box.locator("select").selectOption("60");
  await box.getByRole("button", { name: "Play" }).click();
  await page.waitForFunction((n) => window.shown.length >= n, seq.pictures.length * 2 + 1);
  await box.getByRole("button", { name: "Pause" }).click();
  const shown = await page.evaluate(() => window.shown);
  const byFile = Object.fromEntries(m.pictures.filter((p) => p.file).map((p) => [p.file, p]));
  const anchors = new Set();
  shown.slice(0, seq.pictures.length * 2).forEach(([src, left, top], i) => {
    const want = seq.pictures[(i + 1) % seq.pictures.length];  // playing starts after the first frame
    assert.equal(decodeURI(src), want, `frame ${i}`);
    anchors.add(`${left + byFile[want].origin.x * 2},${top + byFile[want].origin.y * 2}`);
  });
  assert.equal(anchors.size, 1, `every frame's origin on one point: ${[...anchors]}`);
  // Each frame shown is its picture at the scale, loaded.
  assert.ok(await img.evaluate((i) => i.complete && i.naturalWidth > 0 && i.width === i.naturalWidth * 2));

  // Stepping, from the keyboard: focus "Next frame", press Enter twice and
  // Space once on "Previous frame".
  const status = box.locator(".status");
  const at = async () => Number((await status.innerText()).match(/^Frame (\d+) of/)[1]) - 1;
  const start = await at();
  await box.getByRole("button", { name: "Next frame" }).focus();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  assert.equal(await at(), (start + 2) % seq.pictures.length);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Space");
  assert.equal(await at(), (start + 1) % seq.pictures.length);
  assert.equal(decodeURI(await img.getAttribute("src")), seq.pictures[(start + 1) % seq.pictures.length]);
  // Paused means paused.
  const before = await page.evaluate(() => window.shown.length);
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.shown.length), before);

  // On the player itself: the arrow keys step, Space plays and pauses.
  const stage = box.locator(".stage");
  await stage.focus();
  const here = await at();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await at(), (here + 1) % seq.pictures.length);
  await page.keyboard.press("Space");
  assert.equal(await box.locator("button[aria-pressed]").innerText(), "Pause");
  await page.waitForFunction((n) => window.shown.length > n + 2, await page.evaluate(() => window.shown.length));
  await page.keyboard.press("Space");
  assert.equal(await box.locator("button[aria-pressed]").innerText(), "Play");
  assert.deepEqual(problems, []);
  await page.close();
});

test("hovering a sprite frame outlines its parts; the part under the pointer and arrow keys show its facts", async () => {
  const m = manifests.D_ENDBAR;
  const pic = m.pictures.find((p) => p.sprite && p.parts.length >= 2 && p.file);
  assert.ok(pic, "an ending frame of two parts or more");
  const { page, problems } = await open(pageUrl("d_endbar/index.html"));
  await page.locator('input[name=scale][value="2"]').check();
  const fig = page.locator(`figure.pic[data-file="${pic.file}"]`);
  const outlines = fig.locator(".part");
  assert.equal(await outlines.count(), pic.parts.length);
  const hidden = await outlines.evaluateAll((os) => os.every((o) => getComputedStyle(o).visibility === "hidden"));
  assert.ok(hidden, "no outline before hover");
  const facts = (p, i) => `part ${i + 1} of ${pic.parts.length}: at ${p.dest.x},${p.dest.y} ${p.dest.w}×${p.dest.h}, page ${p.source.page}, ` +
    `source ${p.source.x},${p.source.y} ${p.source.w}×${p.source.h}, ${p.bits}-bit, hflip ${p.hflip ? "yes" : "no"}, ` +
    `vflip ${p.vflip ? "yes" : "no"}, sub-palette ${p.sub_palette}`;
  // The pointer over the centre of the last part (drawn last, so on top).
  const last = pic.parts.length - 1, q = pic.parts[last];
  await fig.locator(".stage").hover({ position: { x: (q.dest.x + q.dest.w / 2) * 2, y: (q.dest.y + q.dest.h / 2) * 2 } });
  const shown = await outlines.evaluateAll((os) => os.map((o) => [getComputedStyle(o).visibility, o.getBoundingClientRect().width]));
  shown.forEach(([v, w], i) => {
    assert.equal(v, "visible", `outline ${i}`);
    assert.equal(w, pic.parts[i].dest.w * 2, `outline ${i} width at 2x`);
  });
  assert.equal(await fig.locator(".partinfo").innerText(), facts(q, last));
  assert.ok(await outlines.nth(last).evaluate((o) => o.classList.contains("on")));

  // Keyboard: focus the picture, step with the arrow keys.
  await page.mouse.move(0, 0);
  await fig.locator(".stage").focus();
  assert.equal(await fig.locator(".partinfo").innerText(), facts(pic.parts[0], 0));
  await page.keyboard.press("ArrowRight");
  assert.equal(await fig.locator(".partinfo").innerText(), facts(pic.parts[1], 1));
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await fig.locator(".partinfo").innerText(), facts(pic.parts[last], last));
  assert.deepEqual(problems, []);
  await page.close();
});

// The input with the most pictures, and one of them past the first page
// of 30.
function farPicture() {
  const m = Object.values(manifests).sort((a, b) => b.pictures.filter((p) => p.file).length - a.pictures.filter((p) => p.file).length)[0];
  const withFiles = m.pictures.filter((p) => p.file);
  assert.ok(withFiles.length > 31, "an input of more than one page of 30 pictures");
  return { m, count: withFiles.length, name: withFiles[31].file.replace(/\.png$/, ""), file: withFiles[31].file };
}
const href = (page) => page.evaluate(() => location.href);

test("NAME/index.html#picture opens at that picture, on its page of pictures", async () => {
  const { m, count, name, file } = farPicture();
  const { page, problems } = await open(pageUrl(folderOf(m.kind) + "/index.html") + "?per=30#" + encodeURIComponent(name));
  const fig = page.locator(`figure.pic[id="${name}"]`);
  assert.equal(await fig.count(), 1);
  assert.equal(await fig.getAttribute("data-file"), fileUrl(file));
  assert.ok(await fig.evaluate((f) => f.classList.contains("target") && document.activeElement === f));
  const top = await fig.evaluate((f) => f.getBoundingClientRect().top);
  assert.ok(top >= 0 && top < 100, `the picture at the top of the window (at ${top})`);
  assert.equal(await page.locator(".pager [role=status]").innerText(), `Pictures 31–${Math.min(60, count)} of ${count}`);
  // A link to a picture on another page of the same input goes there too.
  const first = m.pictures.find((p) => p.file).file.replace(/\.png$/, "");
  await page.evaluate((n) => { location.hash = encodeURIComponent(n); }, first);
  await page.locator(`figure.pic.target[id="${first}"]`).waitFor();
  assert.equal(await page.locator(".pager [role=status]").innerText(), `Pictures 1–30 of ${count}`);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the filters survive Back; the page, search and scale are in the address; the scale and background are kept between pages", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push("exception: " + e.message));
  await page.goto(pageUrl("index.html"));
  await page.selectOption("#family", "portrait");
  await page.fill("#name", "plb");
  await page.locator("#failed-only").check();
  await page.locator("#failed-only").uncheck();
  const visible = () => page.locator("li.card:visible").evaluateAll((cs) => cs.map((c) => c.dataset.kind));
  const chosen = await visible();
  assert.ok(chosen.length >= 1 && chosen.every((k) => manifests[k].family === "portrait" && k.includes("PLB")), String(chosen));
  await page.locator("li.card:visible h2 a").first().click();
  await page.waitForURL(/d_plb.*\/index\.html/);
  // On the input page: a scale, a background and a search, then another page.
  await page.locator('input[name=scale][value="4"]').check();
  await page.selectOption("#background", "magenta");
  await page.fill("#find", "1");
  assert.match(await href(page), /[?&]scale=4/);
  assert.match(await href(page), /[?&]find=1/);
  const found = await page.locator("figure.pic").count();
  assert.ok(found >= 1);
  await page.goBack();
  await page.waitForURL(/\/index\.html\?/);
  assert.equal(await page.locator("#family").inputValue(), "portrait");
  assert.equal(await page.locator("#name").inputValue(), "plb");
  assert.deepEqual(await visible(), chosen);
  // Forward again: the input page as it was left.
  await page.goForward();
  assert.equal(await page.locator("#find").inputValue(), "1");
  assert.equal(await page.locator("figure.pic").count(), found);
  // Another input page opened afresh keeps the scale and the background.
  await page.goto(pageUrl("z_back01/index.html"));
  assert.ok(await page.locator('input[name=scale][value="4"]').isChecked());
  const img = page.locator("figure.pic img").first();
  assert.equal(await img.evaluate((i) => i.width), manifests.Z_BACK01.pictures.find((p) => p.file).width * 4);
  assert.equal(await page.locator("figure.pic .stage").first().evaluate((s) => getComputedStyle(s).backgroundColor), "rgb(255, 0, 255)");
  // The page of pictures is in the address too.
  const { m } = farPicture();
  await page.goto(pageUrl(folderOf(m.kind) + "/index.html"));
  await page.selectOption("#per-page", "30");
  await page.getByRole("button", { name: "Next pictures" }).last().click();
  assert.match(await href(page), /[?&]per=30&page=2$/);
  await page.reload();
  assert.match(await page.locator(".pager [role=status]").innerText(), /^Pictures 31–/);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the index finds a picture by its number across every input and opens its page at it", async () => {
  const { m, name } = farPicture();
  const number = String(Number(name.slice(-3)));  // "selco031" -> "31"
  const { page, problems } = await open(pageUrl("index.html"));
  await page.fill("#find", number);
  const results = await page.locator(".found a").allInnerTexts();
  // Every input with a picture of that number, and no other.
  const want = Object.values(manifests).flatMap((x) => x.pictures.filter((p) => p.file && /^\d+$/.test(p.file.slice(-7, -4)) &&
    Number(p.file.slice(-7, -4)) === Number(number)).map((p) => `${x.kind} · ${p.file.replace(/\.png$/, "")}`));
  assert.deepEqual(results.sort(), want.sort());
  assert.match(await page.locator(".find-status").innerText(), new RegExp(`^${want.length} pictures? found\\.$`));
  await page.locator(".found a", { hasText: `${m.kind} · ${name}` }).click();
  await page.locator(`figure.pic.target[id="${name}"]`).waitFor();
  // Search by part of a name, on the input page.
  await page.fill("#find", name);
  assert.deepEqual(await page.locator("figure.pic").evaluateAll((fs) => fs.map((f) => f.id)), [name]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("celkit compare: the export with itself is alike, exit 0 and no page of differences", async () => {
  assert.equal(compared.same.status, 0, compared.same.stderr);
  assert.equal(compared.same.stdout, `celkit: no difference in 66 inputs; the gallery in ${path.join(sameDir, "index.html")}\n`);
  assert.deepEqual(fs.readdirSync(sameDir).sort(), ["gallery", "index-data.js", "index.html"]);
  const { page, problems } = await open(pathToFileURL(path.join(sameDir, "index.html")).href);
  assert.equal(await page.locator("[data-total=differ]").innerText(), "0");
  assert.match(await page.locator(".alike").innerText(), /^No difference: the 66 inputs are alike/);
  assert.equal(await page.locator("li.card").count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test("celkit compare: an edited export lists exactly the edited pictures, their changed pixels and box, and draws the difference", async () => {
  assert.equal(compared.edited.status, 1, compared.edited.stderr);
  const { page, problems } = await open(pathToFileURL(path.join(diffDir, "index.html")).href, { width: 1600, height: 1200 });
  const cards = await page.locator("li.card").evaluateAll((cs) => cs.map((c) => [c.dataset.folder, c.querySelector("[data-counts]").textContent]));
  assert.deepEqual(cards, [["d_plbaro", `Pictures: 2 changed, ${manifests.D_PLBARO.pictures.filter((p) => p.file).length - 2} alike`]]);
  await page.locator("li.card h3 a").click();
  await page.waitForURL(/d_plbaro\/index\.html/);
  const shown = await page.locator("article.pic").evaluateAll((as) => as.map((a) => a.dataset.name));
  assert.deepEqual(shown, swapped.map(([, to]) => to.replace(/\.png$/, "")));
  for (const [dir, to, from] of swapped) {
    const name = to.replace(/\.png$/, "");
    const card = page.locator(`article.pic[data-name="${name}"]`);
    // What differs, worked out here from the two PNG files.
    const want = await page.evaluate(async ({ a, b }) => {
      const decode = async (b64) => {
        const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: "image/png" }),
          { premultiplyAlpha: "none", colorSpaceConversion: "none" });
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        c.getContext("2d").drawImage(bmp, 0, 0);
        return { w: bmp.width, h: bmp.height, px: c.getContext("2d").getImageData(0, 0, bmp.width, bmp.height).data };
      };
      const A = await decode(a), B = await decode(b);
      let n = 0, x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
      const mask = new Uint8Array(A.w * A.h);
      for (let y = 0; y < A.h; y++) for (let x = 0; x < A.w; x++) {
        const i = (y * A.w + x) * 4;
        const same = (A.px[i + 3] === 0 && B.px[i + 3] === 0) ||
          (A.px[i] === B.px[i] && A.px[i + 1] === B.px[i + 1] && A.px[i + 2] === B.px[i + 2] && A.px[i + 3] === B.px[i + 3]);
        if (same) continue;
        n++; mask[y * A.w + x] = 1;
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
      }
      return { n, box: [x0, y0, x1 - x0 + 1, y1 - y0 + 1], w: A.w, h: A.h, mask: [...mask] };
    }, { a: fs.readFileSync(path.join(out, dir, to)).toString("base64"), b: fs.readFileSync(path.join(out, dir, from)).toString("base64") });
    assert.ok(want.n > 0, name);
    assert.equal(Number(await card.getAttribute("data-pixels")), want.n, name);
    assert.equal(await card.getAttribute("data-box"), want.box.join(","), name);
    assert.equal(await card.locator(".pixels").innerText(), `${want.n} pixels changed in ${want.box[0]},${want.box[1]} ${want.box[2]} × ${want.box[3]}`);
    // The difference view as drawn: the changed pixels magenta, no other.
    const view = card.locator(".diffview");
    await view.scrollIntoViewIfNeeded();
    await view.evaluate((v) => Promise.all([...v.querySelectorAll("img")].map((i) => i.decode())));
    const shot = await view.screenshot();
    const drawn = await page.evaluate(async ({ shot, mask, w, h }) => {
      const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(shot), (c) => c.charCodeAt(0))], { type: "image/png" }));
      if (bmp.width !== w || bmp.height !== h) return `drawn ${bmp.width}x${bmp.height}`;
      const c = new OffscreenCanvas(w, h);
      c.getContext("2d").drawImage(bmp, 0, 0);
      const px = c.getContext("2d").getImageData(0, 0, w, h).data;
      let bad = 0, first = "";
      for (let i = 0; i < w * h; i++) {
        const magenta = px[4 * i] === 255 && px[4 * i + 1] === 0 && px[4 * i + 2] === 255;
        if (magenta !== (mask[i] === 1) && bad++ === 0) first = `pixel ${i % w},${Math.floor(i / w)}`;
      }
      return bad ? `${bad} pixels wrong, first ${first}` : "ok";
    }, { shot: shot.toString("base64"), mask: want.mask, w: want.w, h: want.h });
    assert.equal(drawn, "ok", name);
    // Swipe: B over A up to the slider; blink shows them in turn.
    const over = card.locator(".swipe img.over");
    await card.locator("input[type=range]").fill("20");
    assert.equal(await over.evaluate((i) => i.style.clipPath), "inset(0px 80% 0px 0px)");
    await card.getByLabel(/blink/).check();
    const seen = new Set();
    for (let k = 0; k < 8 && seen.size < 2; k++) { seen.add(await over.evaluate((i) => getComputedStyle(i).visibility)); await page.waitForTimeout(200); }
    assert.deepEqual([...seen].sort(), ["hidden", "visible"]);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// A small reader of 8-bit PNG and APNG files (indexed or RGBA), written
// here so that the check does not rest on the writer's own code: the still
// picture and every frame of an animation, each as RGBA with its place.
function readPng(buf) {
  assert.equal(buf.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n");
  const chunks = [];
  for (let at = 8; at < buf.length;) {
    const n = buf.readUInt32BE(at);
    chunks.push({ type: buf.toString("latin1", at + 4, at + 8), data: buf.subarray(at + 8, at + 8 + n) });
    at += 12 + n;
  }
  const ihdr = chunks[0].data;
  const w = ihdr.readUInt32BE(0), h = ihdr.readUInt32BE(4), depth = ihdr[8], type = ihdr[9];
  assert.equal(depth, 8, "8-bit");
  assert.ok(type === 3 || type === 6, "indexed or RGBA");
  const plte = chunks.find((c) => c.type === "PLTE")?.data, trns = chunks.find((c) => c.type === "tRNS")?.data;
  const bpp = type === 3 ? 1 : 4;
  const rgba = (parts, fw, fh) => {
    const raw = zlib.inflateSync(Buffer.concat(parts)), stride = fw * bpp, px = Buffer.alloc(fw * fh * 4);
    let prev = Buffer.alloc(stride);
    for (let y = 0; y < fh; y++) {
      const f = raw[y * (stride + 1)], line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
      for (let i = 0; i < stride; i++) {
        const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        const add = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
        line[i] = (line[i] + add) & 255;
      }
      for (let x = 0; x < fw; x++) {
        const o = (y * fw + x) * 4;
        if (type === 6) line.copy(px, o, x * 4, x * 4 + 4);
        else { const k = line[x]; px[o] = plte[3 * k]; px[o + 1] = plte[3 * k + 1]; px[o + 2] = plte[3 * k + 2]; px[o + 3] = trns && k < trns.length ? trns[k] : 255; }
      }
      prev = line;
    }
    return px;
  };
  const frames = [];
  let frame = null;
  const still = [];
  for (const c of chunks) {
    if (c.type === "fcTL") {
      frame = { w: c.data.readUInt32BE(4), h: c.data.readUInt32BE(8), x: c.data.readUInt32BE(12), y: c.data.readUInt32BE(16),
        dispose: c.data[24], blend: c.data[25], parts: [] };
      frames.push(frame);
    } else if (c.type === "IDAT") { still.push(c.data); if (frame) frame.parts.push(c.data); }
    else if (c.type === "fdAT") frame.parts.push(c.data.subarray(4));
  }
  for (const f of frames) f.rgba = rgba(f.parts, f.w, f.h);
  return { w, h, rgba: rgba(still, w, h), frames, plays: chunks.find((c) => c.type === "acTL")?.data.readUInt32BE(4) };
}

test("export --apng: every sequence's animated PNG decodes, frame by frame, to its pictures placed at their origins", async () => {
  let checked = 0;
  for (const m of Object.values(manifests)) {
    const byFile = Object.fromEntries(m.pictures.filter((p) => p.file).map((p) => [p.file, p]));
    for (const seq of m.sequences.filter((s) => s.pictures.length)) {
      const file = path.join(out, folderOf(m.kind), `${m.kind}_${seq.name}.png`);
      assert.ok(fs.existsSync(file), file);
      const apng = readPng(fs.readFileSync(file));
      const frames = seq.pictures.map((f) => byFile[f]).filter((p) => p.complete !== false);
      assert.equal(apng.frames.length, frames.length, file);
      // The canvas: the box holding every frame with its origin on one point.
      const left = Math.min(...frames.map((p) => -p.origin.x)), top = Math.min(...frames.map((p) => -p.origin.y));
      const right = Math.max(...frames.map((p) => p.width - p.origin.x)), bottom = Math.max(...frames.map((p) => p.height - p.origin.y));
      assert.deepEqual([apng.w, apng.h], [right - left, bottom - top], file);
      // Composed as a reader composes them, onto one canvas.
      const canvas = Buffer.alloc(apng.w * apng.h * 4);
      frames.forEach((p, k) => {
        const f = apng.frames[k];
        for (let y = 0; y < f.h; y++) for (let x = 0; x < f.w; x++) {
          const s = (y * f.w + x) * 4, d = ((f.y + y) * apng.w + f.x + x) * 4;
          if (f.blend === 0 || f.rgba[s + 3] !== 0) f.rgba.copy(canvas, d, s, s + 4);
        }
        const pic = readPng(fs.readFileSync(path.join(out, folderOf(m.kind), p.file)));
        const ax = -p.origin.x - left, ay = -p.origin.y - top;
        let bad = 0, first = "";
        for (let y = 0; y < apng.h; y++) for (let x = 0; x < apng.w; x++) {
          const d = (y * apng.w + x) * 4;
          const inside = x >= ax && x < ax + p.width && y >= ay && y < ay + p.height;
          const s = inside ? ((y - ay) * p.width + x - ax) * 4 : -1;
          const want = inside && pic.rgba[s + 3] !== 0 ? [...pic.rgba.subarray(s, s + 4)] : [0, 0, 0, 0];
          const got = canvas[d + 3] === 0 ? [0, 0, 0, 0] : [...canvas.subarray(d, d + 4)];
          if (want.join() !== got.join() && bad++ === 0) first = `${x},${y}: ${got} for ${want}`;
        }
        assert.equal(bad, 0, `${file} frame ${k} (${p.file}): ${bad} pixels differ, first ${first}`);
        if (f.dispose === 1) canvas.fill(0, 0);
      });
      assert.equal(apng.plays, 0, "loops");
      checked++;
    }
  }
  assert.ok(checked >= 5, `${checked} sequences checked`);
  // The player links its animated PNG.
  const m = Object.values(manifests).find((x) => x.sequences.some((s) => s.pictures.length));
  const { page, problems } = await open(pageUrl(folderOf(m.kind) + "/index.html"));
  const links = await page.locator("article.anim a.apng").evaluateAll((as) => as.map((a) => decodeURIComponent(a.getAttribute("href"))));
  assert.deepEqual(links, m.sequences.filter((s) => s.pictures.length).map((s) => `${m.kind}_${s.name}.png`));
  assert.deepEqual(problems, []);
  await page.close();
});

// Every control a page has: links, buttons, fields, and the elements made
// focusable to show parts or to scroll.
const controls = "a[href], button:not([disabled]), input, select, [tabindex='0']";

test("every page passes the accessibility check, is no wider than a phone's screen at 390 px, and Tab reaches every control", async () => {
  const pages = ["index.html", ...Object.keys(manifests).map((k) => folderOf(k) + "/index.html"),
    path.relative(out, path.join(diffDir, "index.html")), path.relative(out, path.join(diffDir, "d_plbaro/index.html")),
    path.relative(out, path.join(sameDir, "index.html"))];
  await eachAtOnce(pages, async (rel) => {
    const { page, problems } = await open(pageUrl(rel));
    await page.addScriptTag({ content: axeSource });
    // preload: false keeps axe from fetching the style sheets itself, which
    // a file:// page does not allow (and which would show as a failed request).
    const result = await page.evaluate(() => axe.run(document, { preload: false,
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] } }));
    const violations = result.violations.map((v) => `${v.id}: ${v.nodes.length} (${v.nodes[0].target})`);
    assert.deepEqual(violations, [], rel);
    // Landmarks and labels the check relies on are really there.
    assert.equal(await page.locator("main").count(), 1, rel);
    assert.ok((await page.locator("header").count()) >= 1, rel);
    // On a phone: nothing wider than the screen (long words break, wide
    // tables and pictures scroll in their box).
    await page.setViewportSize({ width: 390, height: 844 });
    const wide = await page.evaluate(() => ({ width: document.documentElement.scrollWidth,
      over: [...document.querySelectorAll("body *")].filter((e) => e.getBoundingClientRect().right > innerWidth + 0.5)
        .slice(0, 3).map((e) => e.tagName.toLowerCase() + "." + e.className) }));
    assert.equal(wide.width, 390, `${rel} is ${wide.width} px wide at 390 px: ${wide.over}`);
    assert.deepEqual(problems, [], rel);
    await page.close();
  });

  // Tab from the top of an input page walks through every control once.
  for (const rel of ["index.html", "d_plbaro/index.html"]) {
    const { page } = await open(pageUrl(rel));
    // Radio buttons are one stop (the checked one); hidden controls none.
    const expected = await page.locator(controls).evaluateAll((es) =>
      es.filter((e) => e.getClientRects().length > 0 && !(e.type === "radio" && !e.checked)).length);
    const reached = new Set();
    for (let i = 0; i < expected + 5; i++) {
      await page.keyboard.press("Tab");
      const id = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return null;
        if (!e.dataset.probe) e.dataset.probe = String(Math.random());
        return e.dataset.probe;
      });
      if (id) reached.add(id);
    }
    assert.equal(reached.size, expected, rel);
    await page.close();
  }
});

test("screenshots of the index and of an input page for the README", async () => {
  // GALLERY_SCREENSHOTS_OUT=docs renews the README's copies.
  const dir = process.env.GALLERY_SCREENSHOTS_OUT || need("GALLERY_SCREENSHOTS");
  fs.mkdirSync(dir, { recursive: true });
  {
    const { page, problems } = await open(pageUrl("index.html"), { width: 1280, height: 800 });
    await unloadedImages(page);
    await page.screenshot({ path: path.join(dir, "gallery-index.png") });
    assert.deepEqual(problems, []);
    await page.close();
  }
  {
    const { page, problems } = await open(pageUrl("d_plbaro/index.html"), { width: 1280, height: 960 });
    await page.locator('input[name=scale][value="2"]').check();
    await unloadedImages(page);
    const fig = page.locator("figure.pic").first();
    await fig.locator(".stage").hover({ position: { x: 250, y: 150 } });
    await page.screenshot({ path: path.join(dir, "gallery-input.png") });
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("names with control and direction characters show escaped, on the pages and in celkit's messages", async () => {
  // A data file whose name would turn the text after it right to left and
  // clear a terminal (its kind given with --kind), and a missing input whose
  // name holds an isolate.
  const base = path.join(work, "names");
  fs.mkdirSync(base, { recursive: true });
  const file = path.join(base, "\u202Egpj.exe\u001b[2J.CVT");
  fs.copyFileSync(path.join(samples, "Z_BACK01.CVT"), file);
  const gone = path.join(base, "\u2067Z_BACK01.CVT");
  const where = path.join(base, "out");
  const run = spawnSync(need("CELKIT"), ["export", "--kind", "Z_BACK01", file, gone, "--html", "-o", where],
    { encoding: "utf8" });
  assert.equal(run.status, 1, run.stderr);
  const acting = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/;
  assert.doesNotMatch(run.stderr, acting);
  assert.match(run.stderr, /\\u2067Z_BACK01\.CVT: No such file or directory/);
  for (const rel of ["index.html", "z_back01/index.html"]) {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(pathToFileURL(path.join(where, rel)).href);
    const text = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(text, acting, rel);
    assert.ok(text.includes("\\u202egpj.exe\\x1b[2J.CVT"), rel + ": the data file's name, escaped");
    if (rel === "index.html") assert.ok(text.includes("\\u2067Z_BACK01.CVT"), "the missing input, escaped");
    assert.deepEqual(errors, [], rel);
    await page.close();
  }
});
