// The gallery's pages, drawn from the data script that celkit writes beside
// each page (window.CELKIT_DATA). Works opened straight from disk: nothing is
// fetched, only files beside the page are loaded, by <img> and <script>.
//
// index.html       one card per input, filters by family and name, totals,
//                  and a search for pictures by name or number across inputs
// NAME/index.html  one input: its pictures at 1x to 16x (or fitted to the
//                  width) on a background of the user's choice, frame origins,
//                  part outlines with their facts, animations of its
//                  sequences, palettes as swatches, the files the export
//                  wrote, the file's layout items.
// compare.html     (the index of `celkit compare`) and NAME/compare.html:
//                  the differences between two exports, see comparePage().
//
// Big inputs are shown a page of pictures at a time and every picture is
// loaded lazily, so a set of thousands of pictures opens at once.
//
// State: the filters, search, page and scale of a page live in its query
// string (replaced as they change, so Back and a copied link bring them
// back); a picture's name as the fragment (NAME/index.html#plbar012) opens
// the page at it. The scale, background and dense view are remembered
// between pages in the browser's storage.
"use strict";

(function () {
  const data = window.CELKIT_DATA;
  const PAGE_SIZES = [30, 60, 120, 240];  // pictures per page of an input's picture list; 60 at first
  const SCALES = ["1", "2", "3", "4", "8", "16", "fit"];
  const MAX_SCALE = 16;
  const THUMBS = 8;      // thumbnails on an index card
  const THUMB_W = 96, THUMB_H = 64;  // the box of an index thumbnail
  const FOUND = 200;     // search results listed on the index at most

  // ------------------------------------------------------------ DOM helpers

  // Text as the page shows it: control characters and the characters that
  // turn the direction of text (embeddings, overrides, isolates, marks) are
  // shown as escapes ("\u202e"), as celkit shows names on a terminal, so a
  // file name cannot reverse what follows it or hide part of itself.
  const ACTING = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/g;
  function visible(text) {
    return String(text).replace(ACTING, (c) => {
      const code = c.charCodeAt(0);
      return code < 0x100 ? "\\x" + code.toString(16).padStart(2, "0") : "\\u" + code.toString(16).padStart(4, "0");
    });
  }
  const TEXT_ATTRIBUTES = new Set(["alt", "title", "aria-label", "placeholder"]);

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (k === "class") e.className = v;
      else if (k === "text") e.textContent = visible(v);
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else if (k === "style") Object.assign(e.style, v);
      else if (TEXT_ATTRIBUTES.has(k)) e.setAttribute(k, visible(v));
      else e.setAttribute(k, v === true ? "" : String(v));
    }
    for (const c of children.flat(Infinity)) {
      if (c === null || c === undefined || c === false) continue;
      e.append(c instanceof Node ? c : document.createTextNode(visible(c)));
    }
    return e;
  }

  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }
  function px(v) { return v + "px"; }
  function stem(file) { return decodeURIComponent(file).replace(/\.(png|bmp)$/i, ""); }
  // Manifest words ("sprite_frame", "frame_set_0") as text.
  function words(name) { return name.replace(/_/g, " "); }
  // The last part of a file's URL as text ("pages/page000.png" -> "page000.png").
  function leaf(url) { return decodeURIComponent(url.split("/").pop()); }

  // ------------------------------------------------------------ state

  // Preferences kept between pages (the browser may refuse storage to a
  // file:// page; then they last for the page only).
  const prefs = {
    get(key, fallback) {
      try { const v = localStorage.getItem("celkit." + key); return v === null ? fallback : v; } catch { return fallback; }
    },
    set(key, value) { try { localStorage.setItem("celkit." + key, String(value)); } catch { /* kept for this page */ } },
  };

  // The page's state in its query string.
  const query = new URLSearchParams(location.search);
  function setQuery(key, value, fallback = "") {
    if (value === null || value === undefined || String(value) === String(fallback)) query.delete(key);
    else query.set(key, String(value));
    const q = query.toString();
    try { history.replaceState(history.state, "", (q ? "?" + q : location.pathname) + location.hash); } catch { /* kept on the page */ }
  }

  // The picture number in a name: its last three characters, whose first
  // goes past '9' for numbers of 1000 and more ("plbar012" -> 12).
  function numberOf(name) {
    const n = name.length;
    if (n < 3) return null;
    const a = name.charCodeAt(n - 3) - 48, b = name.charCodeAt(n - 2) - 48, c = name.charCodeAt(n - 1) - 48;
    if (a < 0 || b < 0 || b > 9 || c < 0 || c > 9) return null;
    return a * 100 + b * 10 + c;
  }
  // A search: digits alone find the picture of that number, anything else
  // the pictures whose name holds it.
  function matcher(text) {
    const q = text.trim().toLowerCase();
    if (!q) return () => true;
    if (/^\d+$/.test(q)) { const n = Number(q); return (name) => numberOf(name) === n; }
    return (name) => name.toLowerCase().includes(q);
  }

  // The background behind pictures: a checkerboard (the default), black,
  // white, magenta or a colour of the user's; kept between pages.
  const BACKGROUNDS = [["check", "Checkerboard"], ["black", "Black"], ["white", "White"], ["magenta", "Magenta"], ["custom", "Colour"]];
  function applyBackground() {
    const b = prefs.get("background", "check");
    for (const [k] of BACKGROUNDS) document.body.classList.toggle("bg-" + k, k === b && k !== "check");
    document.body.style.setProperty("--custom-back", prefs.get("colour", "#2e7d32"));
  }
  function backgroundControl() {
    const colour = el("input", { type: "color", id: "colour", value: prefs.get("colour", "#2e7d32"), "aria-label": "Background colour",
      oninput: (e) => { prefs.set("colour", e.target.value); prefs.set("background", "custom"); which.value = "custom"; applyBackground(); } });
    const which = el("select", { id: "background", onchange: (e) => { prefs.set("background", e.target.value); applyBackground(); } },
      BACKGROUNDS.map(([k, t]) => el("option", { value: k, selected: prefs.get("background", "check") === k }, t)));
    return el("label", { for: "background", class: "inline" }, "Background ", which, colour);
  }

  function header(title, lines, back) {
    return el("header", { class: "top" },
      back ? el("p", {}, el("a", { href: back }, "All inputs")) : null,
      el("h1", {}, title),
      lines.map((l) => el("p", {}, l)));
  }

  function footer() {
    return el("footer", {}, "Made by celkit " + (data.celkit || "") +
      ". Pictures are drawn with whole-pixel scaling; transparent pixels show the background chosen.");
  }

  function fail(message) {
    document.body.append(el("main", { id: "main" }, el("p", { class: "failure" }, message)));
  }

  // A thumbnail's size in its box: small pictures grow by a whole factor
  // (drawn pixelated, so pixel art stays sharp), larger ones shrink with
  // smooth scaling (whole pixels would alias).
  function thumbSize(w, h) {
    if (w <= THUMB_W && h <= THUMB_H) {
      const k = Math.max(1, Math.floor(Math.min(THUMB_W / w, THUMB_H / h)));
      return { w: w * k, h: h * k, sharp: true };
    }
    const f = Math.min(THUMB_W / w, THUMB_H / h);
    return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)), sharp: false };
  }

  // ------------------------------------------------------------ index page

  function indexPage() {
    const inputs = data.inputs;
    const pictures = inputs.reduce((n, i) => n + i.pictures, 0);
    const frames = inputs.reduce((n, i) => n + i.frames, 0);
    const failed = inputs.filter((i) => !i.complete).length + data.problems.length;
    document.title = "celkit gallery: " + plural(inputs.length, "input", "inputs");

    const totals = el("ul", { class: "totals", "aria-label": "Totals" },
      el("li", {}, el("strong", { "data-total": "inputs" }, inputs.length), " inputs"),
      el("li", {}, el("strong", { "data-total": "pictures" }, pictures), " pictures"),
      el("li", {}, el("strong", { "data-total": "frames" }, frames), " sprite frames"),
      el("li", {}, el("strong", { "data-total": "failed" }, failed), " failed"));
    document.body.append(el("header", { class: "top" },
      el("h1", {}, "celkit gallery"), el("p", {}, "The export in this folder, one card per input."), totals));

    const families = [...new Set(inputs.map((i) => i.family))];
    const family = el("select", { id: "family" }, el("option", { value: "" }, "All families"),
      families.map((f) => el("option", { value: f, selected: query.get("family") === f }, f)));
    const name = el("input", { id: "name", type: "search", autocomplete: "off", placeholder: "e.g. d_pl", value: query.get("name") || "" });
    const failedOnly = el("input", { id: "failed-only", type: "checkbox", checked: query.get("failed") === "1" });
    const count = el("p", { class: "count", role: "status", "aria-live": "polite" });
    const filters = el("form", { class: "filters", role: "search", "aria-label": "Filter the inputs", onsubmit: (e) => e.preventDefault() },
      el("label", { for: "family" }, "Family", family),
      el("label", { for: "name" }, "Name", name),
      el("label", { for: "failed-only", style: { flexDirection: "row", alignItems: "center" } }, failedOnly, "Failed only"));

    const list = el("ul", { class: "cards", "aria-label": "Inputs" });
    const cards = inputs.map((i, n) => {
      const card = el("li", { class: "card" + (i.complete ? "" : " failed"), "data-kind": i.kind, "data-family": i.family },
        el("article", { "aria-labelledby": "card-" + n },
          el("h2", { id: "card-" + n }, i.page ? el("a", { href: i.page }, i.kind) : i.kind),
          el("dl", {},
            el("dt", {}, "family"), el("dd", {}, i.family),
            el("dt", {}, "file"), el("dd", {}, i.input),
            el("dt", {}, "pictures"), el("dd", { "data-pictures": i.pictures },
              i.pictures + (i.frames ? " (" + plural(i.frames, "sprite frame", "sprite frames") + ")" : ""))),
          i.complete ? null : el("p", { class: "failure" }, "Failed: " + i.error),
          el("div", { class: "strip" }, i.thumbs.slice(0, THUMBS).map(([file, w, h]) => {
            const t = thumbSize(w, h);
            return el("img", { class: "check " + (t.sharp ? "sharp" : "smooth"), src: file, width: t.w, height: t.h,
              loading: "lazy", decoding: "async", alt: stem(file.split("/").pop()) + ", " + w + " × " + h });
          }))));
      list.append(card);
      return { card, input: i };
    });

    function apply() {
      const f = family.value;
      const n = name.value.trim().toLowerCase();
      let shown = 0;
      for (const { card, input } of cards) {
        const show = (!f || input.family === f) &&
          (!n || input.kind.toLowerCase().includes(n) || input.input.toLowerCase().includes(n)) &&
          (!failedOnly.checked || !input.complete);
        card.hidden = !show;
        if (show) shown++;
      }
      count.textContent = "Showing " + shown + " of " + plural(inputs.length, "input", "inputs") + ".";
      setQuery("family", f);
      setQuery("name", name.value);
      setQuery("failed", failedOnly.checked ? "1" : "");
    }
    family.addEventListener("change", apply);
    name.addEventListener("input", apply);
    failedOnly.addEventListener("change", apply);
    apply();

    // Pictures by name or number across every input.
    const find = el("input", { id: "find", type: "search", autocomplete: "off", placeholder: "e.g. plbar012 or 12",
      value: query.get("find") || "" });
    const findStatus = el("p", { class: "find-status", role: "status", "aria-live": "polite" });
    const found = el("ul", { class: "found", "aria-label": "Pictures found" });
    function search() {
      const q = find.value.trim();
      setQuery("find", q);
      found.replaceChildren();
      if (!q) { findStatus.textContent = "Type a picture's name or number."; return; }
      const match = matcher(q);
      let n = 0;
      for (const i of inputs) {
        if (!i.page) continue;
        for (const p of i.names || []) {
          if (!match(p)) continue;
          if (n++ < FOUND) found.append(el("li", {}, el("a", { href: i.page + "#" + encodeURIComponent(p) }, i.kind + " · " + p)));
        }
      }
      findStatus.textContent = (n === 0 ? "No picture found." : plural(n, "picture", "pictures") + " found" +
        (n > FOUND ? ", the first " + FOUND + " listed." : "."));
    }
    find.addEventListener("input", search);
    search();
    const searchBox = el("section", { "aria-labelledby": "search" },
      el("h2", { id: "search" }, "Find a picture"),
      el("form", { class: "filters", role: "search", "aria-label": "Find a picture in every input", onsubmit: (e) => e.preventDefault() },
        el("label", { for: "find" }, "Picture name or number", find)),
      findStatus, found);

    const main = el("main", { id: "main" });
    if (data.problems.length) {
      main.append(el("section", { "aria-labelledby": "problems" },
        el("h2", { id: "problems" }, "Not exported"),
        el("ul", {}, data.problems.map((p) => el("li", { class: "failure" }, p)))));
    }
    main.append(searchBox, el("section", { "aria-labelledby": "inputs" },
      el("h2", { id: "inputs" }, "Inputs"), filters, count, list));
    document.body.append(main, footer());
  }

  // ------------------------------------------------------------ input page

  function partText(p, i, n) {
    const [x, y, w, h, page, sx, sy, bits, hflip, vflip, sub] = p;
    return "part " + (i + 1) + " of " + n + ": at " + x + "," + y + " " + w + "×" + h +
      ", page " + page + ", source " + sx + "," + sy + " " + w + "×" + h + ", " + bits + "-bit" +
      ", hflip " + (hflip ? "yes" : "no") + ", vflip " + (vflip ? "yes" : "no") + ", sub-palette " + sub;
  }

  // The scale chosen ("1" to "16" or "fit"), from the page's address or
  // else the one last used; and the whole factor it gives a picture `w`
  // wide in a box `room` wide.
  function chosenScale() {
    const s = query.get("scale") || prefs.get("scale", "1");
    return SCALES.includes(s) ? s : "1";
  }
  function factor(scale, w, room) {
    if (scale !== "fit") return Number(scale);
    return Math.min(MAX_SCALE, Math.max(1, Math.floor(room / Math.max(1, w))));
  }

  // The control that chooses the scale, calling back with the new one.
  function scaleControl(scale, changed) {
    return el("fieldset", { class: "scales" }, el("legend", {}, "Scale"),
      SCALES.map((s) => el("label", {}, el("input", { type: "radio", name: "scale", value: s, checked: s === scale,
        onchange: () => { prefs.set("scale", s); setQuery("scale", s, "1"); changed(s); } }), s === "fit" ? "Fit" : s + "×")));
  }

  function inputPage() {
    const pics = data.pictures;
    const files = data.files || { pages: [], palettes: [] };
    const withFiles = pics.filter((p) => p.file);
    document.title = data.kind + ": celkit gallery";
    let scale = chosenScale();
    applyBackground();
    document.body.classList.toggle("dense", prefs.get("dense", "0") === "1");

    const lines = [data.family + " · " + data.file + (data.size !== null ? " · " + data.size + " bytes" : "") +
      " · " + plural(pics.length, "picture", "pictures")];
    if (data.sha256) lines.push(el("span", { class: "digest" }, "SHA-256 " + data.sha256));
    document.body.append(header(data.kind, lines, data.index));
    const sections = [["pictures", "Pictures"], ["animations", "Animations"], ["palettes", "Palettes"], ["files", "Files"], ["layout", "Layout"]];
    document.body.append(el("nav", { class: "sections", "aria-label": "Sections" },
      el("ul", {}, sections.map(([id, t]) => el("li", {}, el("a", { href: "#" + id }, t))))));
    const main = el("main", { id: "main" });
    document.body.append(main, footer());
    if (!data.complete) main.append(el("p", { class: "failure", role: "alert" }, "Failed: " + data.error));

    // Pictures ------------------------------------------------------------
    const grid = el("div", { class: "pictures" });
    const room = () => Math.max(1, grid.clientWidth - 18);  // a card's padding and border
    const scaleBox = scaleControl(scale, (s) => { scale = s; render(); drawPlayers(); });
    const originBox = el("label", { class: "inline" }, el("input", { type: "checkbox", id: "origins", checked: true,
      onchange: (e) => document.body.classList.toggle("no-origins", !e.target.checked) }), " Mark frame origins");
    const denseBox = el("label", { class: "inline" }, el("input", { type: "checkbox", id: "dense", checked: prefs.get("dense", "0") === "1",
      onchange: (e) => { prefs.set("dense", e.target.checked ? "1" : "0"); document.body.classList.toggle("dense", e.target.checked); } }),
      " Dense view");
    let perPage = PAGE_SIZES.includes(Number(query.get("per"))) || query.get("per") === "all" ? query.get("per") : "60";
    let page = Math.max(0, (Number(query.get("page")) || 1) - 1);
    const perPageBox = el("label", { for: "per-page", class: "inline" }, "Pictures a page ",
      el("select", { id: "per-page", onchange: (e) => { perPage = e.target.value; page = 0; render(); } },
        PAGE_SIZES.map((n) => el("option", { value: n, selected: String(n) === perPage }, n)),
        el("option", { value: "all", selected: perPage === "all" }, "all")));
    const find = el("input", { id: "find", type: "search", autocomplete: "off", placeholder: "name or number",
      value: query.get("find") || "", oninput: () => { page = 0; render(); } });
    const findBox = el("label", { for: "find", class: "inline" }, "Find ", find);
    let shown = withFiles;
    // Two pagers, above and below the pictures, drawn alike.
    const pagers = [0, 1].map((k) => {
      const text = el("span", k === 0 ? { role: "status" } : {});
      const prev = el("button", { type: "button", onclick: () => { page--; render(); } }, "Previous pictures");
      const next = el("button", { type: "button", onclick: () => { page++; render(); } }, "Next pictures");
      return { box: el("div", { class: "pager" }, prev, text, next), text, prev, next };
    });
    main.append(el("section", { "aria-labelledby": "pictures" },
      el("h2", { id: "pictures" }, "Pictures"),
      el("div", { class: "toolbar" }, scaleBox, findBox, perPageBox, originBox, denseBox, backgroundControl()),
      pagers[0].box, grid, pagers[1].box));

    function pageLinks(p) {
      if (!p.pages) return null;
      const used = [...new Set(p.pages.filter((k) => k !== null))];
      if (!used.length) return null;
      return [" · ", used.length === 1 ? "texture page " : "texture pages ",
        used.map((k, i) => [i ? ", " : "", el("a", { href: files.pages[k].file }, stem(leaf(files.pages[k].file)))])];
    }

    function figure(p) {
      const s = factor(scale, p.w, room());
      const img = el("img", { src: p.file, width: p.w * s, height: p.h * s, loading: "lazy", decoding: "async",
        alt: p.name + ", " + p.w + " × " + p.h, "data-name": p.name });
      const stage = el("div", { class: "stage check" }, img);
      const info = el("div", { class: "partinfo", "aria-live": "polite" });
      if (p.sprite) stage.append(el("span", { class: "origin", "aria-hidden": "true",
        style: { left: px(p.origin[0] * s), top: px(p.origin[1] * s) } }));
      if (p.parts.length) {
        const rects = p.parts.map((q, i) => el("span", { class: "part", "data-part": i,
          title: partText(q, i, p.parts.length),
          style: { left: px(q[0] * s), top: px(q[1] * s), width: px(q[2] * s), height: px(q[3] * s) } }));
        stage.append(...rects);
        let on = -1;
        const select = (i) => {
          if (on >= 0) rects[on].classList.remove("on");
          on = i;
          if (on >= 0) rects[on].classList.add("on");
          info.textContent = on >= 0 ? partText(p.parts[on], on, p.parts.length) : "";
        };
        stage.tabIndex = 0;
        stage.setAttribute("role", "group");
        stage.setAttribute("aria-label", p.name + ": " + plural(p.parts.length, "part", "parts") +
          "; left and right arrow keys step through them");
        stage.addEventListener("mousemove", (e) => {
          // The topmost part under the pointer: the last drawn one wins.
          const r = stage.getBoundingClientRect();
          const x = (e.clientX - r.left) / s, y = (e.clientY - r.top) / s;
          let hit = -1;
          p.parts.forEach((q, i) => { if (x >= q[0] && x < q[0] + q[2] && y >= q[1] && y < q[1] + q[3]) hit = i; });
          if (hit !== on) select(hit);
        });
        stage.addEventListener("mouseleave", () => { if (document.activeElement !== stage) select(-1); });
        stage.addEventListener("focus", () => { if (on < 0) select(0); });
        stage.addEventListener("blur", () => select(-1));
        stage.addEventListener("keydown", (e) => {
          const n = p.parts.length;
          if (e.key === "ArrowRight" || e.key === "ArrowDown") select((on + 1) % n);
          else if (e.key === "ArrowLeft" || e.key === "ArrowUp") select((on - 1 + n) % n);
          else if (e.key === "Escape") select(-1);
          else return;
          e.preventDefault();
        });
      }
      const facts = [p.w + " × " + p.h, words(p.role)];
      if (p.sprite) facts.push("origin " + p.origin[0] + "," + p.origin[1]);
      if (p.parts.length) facts.push(plural(p.parts.length, "part", "parts"));
      if (p.sequence !== null) facts.push(words(data.sequences[p.sequence].name));
      if (p.palette !== null && data.palettes.length > 1) facts.push("palette " + (p.palette + 1));
      if (p.banks) facts.push("banks " + p.banks.map(([b, sub]) => b + ": sub-palette " + sub).join(", "));
      if (s !== 1) facts.push(s + "×");
      return el("figure", { class: "pic", id: p.name, tabindex: -1, "data-file": p.file, "data-palette": p.palette },
        stage,
        el("figcaption", {}, el("a", { class: "name", href: p.file }, p.name), " · ", facts.join(" · "),
          pageLinks(p),
          p.complete ? null : el("span", { class: "incomplete" }, " · cut short by the failure"),
          info));
    }

    function render() {
      const match = matcher(find.value);
      shown = withFiles.filter((p) => match(p.name));
      const per = perPage === "all" ? Math.max(1, shown.length) : Number(perPage);
      const pages = Math.max(1, Math.ceil(shown.length / per));
      page = Math.min(Math.max(page, 0), pages - 1);
      const from = page * per, to = Math.min(shown.length, from + per);
      grid.replaceChildren(...shown.slice(from, to).map(figure));
      if (!withFiles.length) grid.append(el("p", {}, "This input made no picture."));
      else if (!shown.length) grid.append(el("p", {}, "No picture of this input matches “" + find.value.trim() + "”."));
      for (const g of pagers) {
        g.text.textContent = shown.length ? "Pictures " + (from + 1) + "–" + to + " of " + shown.length +
          (shown.length < withFiles.length ? " found (of " + withFiles.length + ")" : "") : "";
        g.prev.disabled = page === 0;
        g.next.disabled = page === pages - 1;
        g.box.hidden = pages === 1;
      }
      setQuery("find", find.value.trim());
      setQuery("per", perPage, "60");
      setQuery("page", page + 1, 1);
    }

    // The picture named by the fragment: its page of pictures shown, the
    // page scrolled to it and the picture marked.
    function openTarget() {
      const name = decodeURIComponent(location.hash.slice(1));
      if (!name || !withFiles.some((p) => p.name === name)) return;
      if (!shown.some((p) => p.name === name)) { find.value = ""; render(); }
      const at = shown.findIndex((p) => p.name === name);
      const per = perPage === "all" ? Math.max(1, shown.length) : Number(perPage);
      if (Math.floor(at / per) !== page) { page = Math.floor(at / per); render(); }
      for (const f of grid.querySelectorAll("figure.target")) f.classList.remove("target");
      const fig = document.getElementById(name);
      fig.classList.add("target");
      fig.scrollIntoView({ block: "start" });
      fig.focus({ preventScroll: true });
    }
    render();
    window.addEventListener("hashchange", openTarget);
    let resizing = 0;
    window.addEventListener("resize", () => {
      if (scale !== "fit") return;
      clearTimeout(resizing);
      resizing = setTimeout(() => { render(); drawPlayers(); }, 150);
    });

    // Animations ------------------------------------------------------------
    const players = [];
    const anims = el("div", { class: "anims" });
    main.append(el("section", { "aria-labelledby": "animations" },
      el("h2", { id: "animations" }, "Animations"),
      data.sequences.length ? el("p", {}, "Each sequence plays its frames in order, drawn at their frame origins. " +
        "On a player, Space plays and pauses and the left and right arrow keys step.")
        : el("p", {}, "This input has no animation sequence."),
      anims));
    data.sequences.forEach((s, k) => {
      const frames = s.frames.map((i) => pics[i]).filter((p) => p.file);
      if (frames.length) players.push(player(s, k, frames));
    });
    anims.append(...players.map((p) => p.box));
    function drawPlayers() { for (const p of players) p.draw(); }

    function player(seq, k, frames) {
      // The box that holds every frame with its origin on one point.
      let left = 0, top = 0, right = 0, bottom = 0;
      for (const f of frames) {
        const [ox, oy] = f.origin || [0, 0];
        left = Math.min(left, -ox); top = Math.min(top, -oy);
        right = Math.max(right, f.w - ox); bottom = Math.max(bottom, f.h - oy);
      }
      const id = "seq-" + k;
      let at = 0, playing = false, timer = 0, loaded = false, s = 1;
      const img = el("img", { src: frames[0].file, alt: "", loading: "lazy", "data-frame": 0 });
      const status = el("span", { id: id + "-status", class: "status" });
      const stage = el("div", { class: "stage check", tabindex: 0, role: "group", "data-player": k,
        "aria-label": words(seq.name) + ": Space plays and pauses, the left and right arrow keys step",
        "aria-describedby": id + "-status" }, img);
      const play = el("button", { type: "button", "aria-pressed": "false", onclick: () => (playing ? stop() : start()) }, "Play");
      const back = el("button", { type: "button", onclick: () => { stop(); show(at - 1); } }, "Previous frame");
      const fwd = el("button", { type: "button", onclick: () => { stop(); show(at + 1); } }, "Next frame");
      const speed = el("select", { id: id + "-speed", onchange: () => { if (playing) { stop(); start(); } } },
        [2, 5, 10, 15, 30, 60].map((v) => el("option", { value: v, selected: v === 10 }, v + " frames/s")));
      const box = el("article", { class: "anim", "aria-labelledby": id, "data-sequence": k },
        el("h3", { id }, words(seq.name) + " (" + plural(frames.length, "frame", "frames") + ")"),
        stage,
        el("div", { class: "controls" }, play, back, fwd, el("label", { for: id + "-speed" }, "Speed", speed), status,
          seq.apng ? el("a", { href: seq.apng, class: "apng" }, "Animated PNG") : null));

      function preload() {
        // Every frame decoded before it is first shown, so playing never
        // waits on a file.
        if (loaded) return;
        loaded = true;
        img.loading = "eager";
        for (const f of frames) { const i = new Image(); i.src = f.file; }
      }
      function show(i) {
        at = (i + frames.length) % frames.length;
        const f = frames[at];
        const [ox, oy] = f.origin || [0, 0];
        img.src = f.file;
        img.dataset.frame = at;
        img.width = f.w * s;
        img.height = f.h * s;
        img.style.left = px((-ox - left) * s);
        img.style.top = px((-oy - top) * s);
        status.textContent = "Frame " + (at + 1) + " of " + frames.length + ": " + f.name;
      }
      function draw() {
        s = factor(scale, right - left, Math.max(1, anims.clientWidth - 18));
        stage.style.width = px((right - left) * s);
        stage.style.height = px((bottom - top) * s);
        show(at);
      }
      function start() {
        preload();
        playing = true;
        play.textContent = "Pause";
        play.setAttribute("aria-pressed", "true");
        timer = setInterval(() => show(at + 1), 1000 / Number(speed.value));
      }
      function stop() {
        playing = false;
        clearInterval(timer);
        play.textContent = "Play";
        play.setAttribute("aria-pressed", "false");
      }
      back.addEventListener("focus", preload);
      fwd.addEventListener("focus", preload);
      stage.addEventListener("focus", preload);
      stage.addEventListener("keydown", (e) => {
        if (e.target !== stage) return;
        if (e.key === " ") { if (playing) stop(); else start(); }
        else if (e.key === "ArrowRight") { stop(); show(at + 1); }
        else if (e.key === "ArrowLeft") { stop(); show(at - 1); }
        else return;
        e.preventDefault();
      });
      draw();
      return { box, draw };
    }

    // Palettes ------------------------------------------------------------
    const palSection = el("section", { "aria-labelledby": "palettes" }, el("h2", { id: "palettes" }, "Palettes"));
    main.append(palSection);
    if (!data.palettes.length) palSection.append(el("p", {}, "No picture of this input has a palette to show."));
    else {
      const users = data.palettes.map(() => []);
      for (const p of pics) if (p.palette !== null) users[p.palette].push(p.name);
      const which = el("select", { id: "palette", onchange: () => swatches(Number(which.value)) },
        data.palettes.map((_, i) => el("option", { value: i },
          "Palette " + (i + 1) + ": " + users[i][0] + (users[i].length > 1 ? " … " + users[i][users[i].length - 1] +
            " (" + users[i].length + " pictures)" : ""))));
      const holder = el("div", { class: "scroll", tabindex: 0, role: "region", "aria-label": "Palette colours" });
      palSection.append(
        el("p", {}, "256 colours in 16 banks of 16; a part's sub-palette bank d draws colours 16·d to 16·d + 15."));
      if (data.palettes.length > 1) palSection.append(el("p", {}, el("label", { for: "palette" }, "Palette of "), which));
      palSection.append(holder);
      function swatches(i) {
        const hex = data.palettes[i];
        const rows = [];
        for (let b = 0; b < 16; b++) {
          const cells = [];
          for (let c = 0; c < 16; c++) {
            const v = "#" + hex.substr((b * 16 + c) * 6, 6);
            const t = "bank " + b + ", colour " + (b * 16 + c) + ": " + v;
            cells.push(el("td", { title: t }, el("span", { class: "swatch", style: { background: v } }),
              el("span", { class: "hidden-text" }, v)));
          }
          rows.push(el("tr", {}, el("th", { scope: "row" }, "bank " + b), cells));
        }
        holder.replaceChildren(el("table", { class: "swatches" },
          el("caption", { class: "hidden-text" }, "Palette " + (i + 1) + " colours by bank"), el("tbody", {}, rows)));
      }
      swatches(0);
    }

    // Files ---------------------------------------------------------------
    // Every file the export wrote beside the pictures (each picture's own
    // file is linked from its name).
    const fileSection = el("section", { "aria-labelledby": "files" }, el("h2", { id: "files" }, "Files"));
    main.append(fileSection);
    const fileList = el("ul", { class: "files" });
    const fileItem = (url, what) => el("li", {}, el("a", { href: url }, leaf(url)), what ? " · " + what : null);
    if (files.manifest) fileList.append(fileItem(files.manifest, "the manifest: every picture with its facts"));
    if (files.sheet) fileList.append(fileItem(files.sheet, "the sprite sheet"));
    if (files.atlas) fileList.append(fileItem(files.atlas, "its atlas"));
    files.palettes.forEach((f) => fileList.append(fileItem(f, "a palette (GIMP)")));
    if (files.sub_palettes) fileList.append(fileItem(files.sub_palettes, "the sub-palettes the banks show (GIMP)"));
    data.sequences.forEach((s) => { if (s.apng) fileList.append(fileItem(s.apng, words(s.name) + ", animated")); });
    fileSection.append(fileList.childElementCount ? fileList :
      el("p", {}, "Only the pictures were written (--json, --sheet, --palette, --pages and --apng write more, each linked here)."));
    if (files.pages.length) {
      fileSection.append(el("h3", {}, "Texture pages"),
        el("p", {}, "Editing a page changes every part that draws from it. Each page with the parts that use it:"),
        el("ul", { class: "files pages" }, files.pages.map((pg) => {
          const users = pg.users.map(([i, part]) => [el("a", { href: "#" + encodeURIComponent(pics[i].name) }, pics[i].name),
            " part " + (part + 1)]);
          return el("li", {}, el("a", { href: pg.file }, leaf(pg.file)),
            " · page " + pg.page + ", " + pg.bits + "-bit, sub-palette " + pg.sub_palette + " · ",
            users.length ? ["used by ", users.map((u, k) => [k ? ", " : "", u])] : "no part");
        })));
    }

    // Layout --------------------------------------------------------------
    const items = data.items;
    const layout = el("section", { "aria-labelledby": "layout" }, el("h2", { id: "layout" }, "Layout"));
    main.append(layout);
    if (!items.length) layout.append(el("p", {}, "No layout item was read."));
    else {
      layout.append(el("p", {}, plural(items.length, "item", "items") + " of the file, in file order" +
        (data.complete ? "." : ", up to the failure.")),
      el("div", { class: "scroll", tabindex: 0, role: "region", "aria-label": "Layout items" },
        el("table", {},
          el("thead", {}, el("tr", {}, el("th", { class: "num", scope: "col" }, "offset"),
            el("th", { class: "num", scope: "col" }, "hex"), el("th", { class: "num", scope: "col" }, "size"),
            el("th", { scope: "col" }, "item"), el("th", { scope: "col" }, "in the file"))),
          // A cut file: the item its end falls in, and those it never reached.
          el("tbody", {}, items.map(([o, s, w, state]) => el("tr", state ? { class: "damaged" } : {},
            el("td", { class: "num" }, o), el("td", { class: "num" }, "0x" + o.toString(16).padStart(8, "0")),
            el("td", { class: "num" }, s), el("td", {}, w),
            el("td", {}, state === "cut" ? "cut: the file ends at " + data.size
              : state === "past the end" ? "past the end of the file, never reached" : "whole")))))));
    }
    openTarget();
  }

  // ------------------------------------------------------------ compare pages
  //
  // compare-index: every input of the two exports that differs, with what
  // differs; compare: one input's changed, added and removed pictures, each
  // as A, B and the difference (the changed pixels in magenta over the
  // dimmed picture), with a swipe and a blink control, and the palettes side
  // by side with the changed entries marked.

  function compareIndexPage() {
    const inputs = data.inputs;
    const differing = inputs.filter((i) => i.only || i.facts.length || i.changed || i.added || i.removed);
    const sum = (k) => inputs.reduce((n, i) => n + i[k], 0);
    document.title = "celkit compare: " + (differing.length ? plural(differing.length, "input differs", "inputs differ") : "no difference");
    document.body.append(el("header", { class: "top" },
      el("h1", {}, "celkit compare"),
      el("p", {}, "A: " + data.a), el("p", {}, "B: " + data.b),
      el("ul", { class: "totals", "aria-label": "Totals" },
        el("li", {}, el("strong", { "data-total": "differ" }, differing.length), " of " + inputs.length + " inputs differ"),
        el("li", {}, el("strong", { "data-total": "changed" }, sum("changed")), " pictures changed"),
        el("li", {}, el("strong", { "data-total": "added" }, sum("added")), " added"),
        el("li", {}, el("strong", { "data-total": "removed" }, sum("removed")), " removed"))));
    const main = el("main", { id: "main" });
    if (!differing.length) {
      main.append(el("p", { class: "alike" }, "No difference: the " + plural(inputs.length, "input is", "inputs are") +
        " alike, picture for picture."));
    } else {
      main.append(el("h2", {}, "Inputs that differ"),
        el("ul", { class: "cards", "aria-label": "Inputs that differ" }, differing.map((i, n) => {
          const counts = [];
          if (i.changed) counts.push(i.changed + " changed");
          if (i.added) counts.push(i.added + " added");
          if (i.removed) counts.push(i.removed + " removed");
          if (i.same) counts.push(i.same + " alike");
          return el("li", { class: "card", "data-kind": i.kind, "data-folder": i.folder },
            el("article", { "aria-labelledby": "in-" + n },
              el("h3", { id: "in-" + n }, i.page ? el("a", { href: i.page }, i.kind) : i.kind),
              el("p", {}, i.folder),
              i.only ? el("p", { class: "failure" }, "Only in " + (i.only === "a" ? "A" : "B")) : null,
              counts.length ? el("p", { "data-counts": "" }, "Pictures: " + counts.join(", ")) : null,
              i.facts.length ? el("ul", { class: "facts", "aria-label": "Facts that differ" }, i.facts.map((f) => el("li", {}, f))) : null));
        })));
    }
    document.body.append(main, footer());
  }

  // A palette of "rrggbbaa" entries as a table, the entries in `changed`
  // marked.
  function paletteTable(hex, changed, caption) {
    const marked = new Set(changed);
    const n = hex.length / 8;
    const rows = [];
    for (let b = 0; b * 16 < n; b++) {
      const cells = [];
      for (let c = 0; c < 16 && b * 16 + c < n; c++) {
        const k = b * 16 + c, v = "#" + hex.substr(k * 8, 6), a = parseInt(hex.substr(k * 8 + 6, 2), 16);
        const t = "colour " + k + ": " + v + (a === 0 ? " (transparent)" : "") + (marked.has(k) ? ", changed" : "");
        cells.push(el("td", { title: t, class: marked.has(k) ? "changed" : null, "data-entry": k },
          el("span", { class: "swatch", style: { background: v } }), el("span", { class: "hidden-text" }, t)));
      }
      rows.push(el("tr", {}, el("th", { scope: "row" }, "bank " + b), cells));
    }
    return el("div", { class: "scroll", tabindex: 0, role: "region", "aria-label": caption },
      el("table", { class: "swatches" }, el("caption", {}, caption), el("tbody", {}, rows)));
  }

  function comparePage() {
    document.title = data.kind + ": celkit compare";
    let scale = chosenScale();
    applyBackground();
    document.body.append(header(data.kind, ["A: " + data.a, "B: " + data.b], data.index));
    const main = el("main", { id: "main" });
    document.body.append(main, footer());
    if (data.facts.length) {
      main.append(el("h2", {}, "Facts that differ"), el("ul", { class: "facts" }, data.facts.map((f) => el("li", {}, f))));
    }
    const grid = el("div", { class: "pictures" });
    const room = () => Math.max(1, Math.floor((grid.clientWidth - 18) / 3) - 8);
    main.append(el("h2", {}, "Pictures"),
      el("p", {}, plural(data.pictures.length, "picture differs", "pictures differ") + ", " + data.same + " alike. " +
        "Difference: the changed pixels in magenta over the dimmed picture B. Swipe shows B over A up to the slider; " +
        "Blink shows them in turn."),
      el("div", { class: "toolbar" }, scaleControl(scale, (s) => { scale = s; render(); }), backgroundControl()),
      grid);
    const blinking = new Set();
    setInterval(() => { for (const f of blinking) f(); }, 600);

    function stageOf(src, w, h, s, cls) {
      return el("div", { class: "stage check " + (cls || "") },
        src ? el("img", { src, width: w * s, height: h * s, alt: "", loading: "lazy", decoding: "async" }) : null);
    }
    function card(p) {
      const w = Math.max(p.aw, p.bw), h = Math.max(p.ah, p.bh);
      const s = factor(scale, w, room());
      const lines = [];
      if (p.sort === "added") lines.push("Added in B, " + p.bw + " × " + p.bh);
      else if (p.sort === "removed") lines.push("Removed: in A alone, " + p.aw + " × " + p.ah);
      else {
        if (p.aw !== p.bw || p.ah !== p.bh) lines.push("Size " + p.aw + " × " + p.ah + " → " + p.bw + " × " + p.bh);
        if (p.pixels) lines.push(el("span", { class: "pixels" }, plural(p.pixels, "pixel", "pixels") + " changed in " +
          p.box[0] + "," + p.box[1] + " " + p.box[2] + " × " + p.box[3]));
        else lines.push("No pixel changed");
        if (p.palette.length) lines.push("Palette entries changed: " + p.palette.join(", "));
      }
      for (const f of p.facts) lines.push(f);
      const sides = el("div", { class: "sides" },
        el("figure", { class: "side" }, stageOf(p.a, p.aw, p.ah, s, "side-a"), el("figcaption", {}, p.a ? el("a", { href: p.a }, "A") : "A: none")),
        el("figure", { class: "side" }, stageOf(p.b, p.bw, p.bh, s, "side-b"), el("figcaption", {}, p.b ? el("a", { href: p.b }, "B") : "B: none")));
      if (p.diff) {
        const view = el("div", { class: "stage check diffview", style: { width: px(w * s), height: px(h * s) } },
          el("img", { class: "dim", src: p.b, width: p.bw * s, height: p.bh * s, alt: "", loading: "lazy", decoding: "async" }),
          el("img", { class: "mask", src: p.diff, width: w * s, height: h * s, alt: "the changed pixels", loading: "lazy", decoding: "async" }));
        sides.append(el("figure", { class: "side" }, view, el("figcaption", {}, el("a", { href: p.diff }, "Difference"))));
      }
      const extra = [];
      if (p.a && p.b) {
        // A under B; B clipped to the slider, or shown every other beat.
        const under = el("img", { src: p.a, width: p.aw * s, height: p.ah * s, alt: "", loading: "lazy", decoding: "async" });
        const over = el("img", { class: "over", src: p.b, width: p.bw * s, height: p.bh * s, alt: "", loading: "lazy", decoding: "async" });
        const both = el("div", { class: "stage check swipe", style: { width: px(w * s), height: px(h * s) } }, under, over);
        const slider = el("input", { type: "range", min: 0, max: 100, value: 50, "aria-label": p.name + ": swipe from A to B",
          oninput: () => { over.style.clipPath = "inset(0 " + (100 - Number(slider.value)) + "% 0 0)"; } });
        over.style.clipPath = "inset(0 50% 0 0)";
        let on = false;
        const beat = () => { on = !on; over.style.visibility = on ? "hidden" : "visible"; };
        const blink = el("input", { type: "checkbox", "aria-label": p.name + ": blink between A and B",
          onchange: (e) => {
            if (e.target.checked) { over.style.clipPath = "none"; blinking.add(beat); }
            else { blinking.delete(beat); over.style.visibility = "visible"; slider.dispatchEvent(new Event("input")); }
          } });
        extra.push(el("div", { class: "swipebox" }, both,
          el("div", { class: "controls" }, el("label", { class: "inline" }, "Swipe ", slider),
            el("label", { class: "inline" }, blink, " Blink"))));
      }
      if (p.palette_a) {
        // Both palettes, drawn when first opened: 512 swatches a picture
        // would make a page of many changed pictures slow to open.
        const box = el("div", { class: "palettes" });
        const more = el("details", { ontoggle: () => {
          if (more.open && !box.childElementCount) {
            box.append(paletteTable(p.palette_a, p.palette, "Palette of A"), paletteTable(p.palette_b, p.palette, "Palette of B"));
          }
        } }, el("summary", {}, "Palettes side by side (" + plural(p.palette.length, "entry", "entries") + " changed, outlined)"), box);
        extra.push(more);
      }
      return el("article", { class: "pic compare " + p.sort, id: p.name, tabindex: -1, "data-name": p.name,
        "data-pixels": p.pixels, "data-box": p.box.join(",") },
        el("h3", {}, p.name + " · " + p.sort), sides, extra, el("ul", { class: "facts" }, lines.map((l) => el("li", {}, l))));
    }
    function render() {
      blinking.clear();
      grid.replaceChildren(...data.pictures.map(card));
    }
    render();
    const name = decodeURIComponent(location.hash.slice(1));
    const target = name && document.getElementById(name);
    if (target) { target.classList.add("target"); target.scrollIntoView({ block: "start" }); }
  }

  if (!data) fail("The data file of this page is missing; write the gallery again.");
  else if (document.body.dataset.page === "index") indexPage();
  else if (document.body.dataset.page === "compare-index") compareIndexPage();
  else if (document.body.dataset.page === "compare") comparePage();
  else inputPage();
})();
