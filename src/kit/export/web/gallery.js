// The gallery's pages, drawn from the data script that celkit writes beside
// each page (window.CELKIT_DATA). Works opened straight from disk: nothing is
// fetched, only files beside the page are loaded, by <img> and <script>.
//
// index.html   one card per input, filters by family and name, totals
// NAME/index.html  one input: its pictures at 1x, 2x or 4x on a checkerboard,
//              frame origins, part outlines with their facts, animations of
//              its sequences, palettes as swatches, the file's layout items.
//
// Big inputs are shown a page of pictures at a time and every picture is
// loaded lazily, so a set of thousands of pictures opens at once.
"use strict";

(function () {
  const data = window.CELKIT_DATA;
  const PAGE_SIZES = [30, 60, 120, 240];  // pictures per page of an input's picture list; 60 at first
  const THUMBS = 8;      // thumbnails on an index card

  // ------------------------------------------------------------ DOM helpers

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (k === "class") e.className = v;
      else if (k === "text") e.textContent = v;
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else if (k === "style") Object.assign(e.style, v);
      else e.setAttribute(k, v === true ? "" : String(v));
    }
    for (const c of children.flat()) {
      if (c === null || c === undefined || c === false) continue;
      e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
  }

  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }
  function px(v) { return v + "px"; }
  function stem(file) { return file.replace(/\.(png|bmp)$/i, ""); }
  // Manifest words ("sprite_frame", "frame_set_0") as text.
  function words(name) { return name.replace(/_/g, " "); }

  function header(title, lines, back) {
    return el("header", { class: "top" },
      back ? el("p", {}, el("a", { href: back }, "All inputs")) : null,
      el("h1", {}, title),
      lines.map((l) => el("p", {}, l)));
  }

  function footer() {
    return el("footer", {}, "Made by celkit " + (data.celkit || "") +
      ". Pictures are drawn with whole-pixel scaling; transparent pixels show the checkerboard.");
  }

  function fail(message) {
    document.body.append(el("main", { id: "main" }, el("p", { class: "failure" }, message)));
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
      families.map((f) => el("option", { value: f }, f)));
    const name = el("input", { id: "name", type: "search", autocomplete: "off", placeholder: "e.g. d_pl" });
    const failedOnly = el("input", { id: "failed-only", type: "checkbox" });
    const count = el("p", { class: "count", role: "status", "aria-live": "polite" });
    const filters = el("form", { class: "filters", role: "search", "aria-label": "Filter the inputs", onsubmit: (e) => e.preventDefault() },
      el("label", { for: "family" }, "Family", family),
      el("label", { for: "name" }, "Name", name),
      el("label", { for: "failed-only", style: { flexDirection: "row", alignItems: "center" } }, failedOnly, "Failed only"));

    const list = el("ul", { class: "cards", "aria-label": "Inputs" });
    const cards = inputs.map((i, n) => {
      const card = el("li", { class: "card" + (i.complete ? "" : " failed"), "data-kind": i.kind, "data-family": i.family },
        el("article", { "aria-labelledby": "card-" + n },
          el("h2", { id: "card-" + n }, el("a", { href: i.page }, i.kind)),
          el("dl", {},
            el("dt", {}, "family"), el("dd", {}, i.family),
            el("dt", {}, "file"), el("dd", {}, i.input),
            el("dt", {}, "pictures"), el("dd", { "data-pictures": i.pictures },
              i.pictures + (i.frames ? " (" + plural(i.frames, "sprite frame", "sprite frames") + ")" : ""))),
          i.complete ? null : el("p", { class: "failure" }, "Failed: " + i.error),
          el("div", { class: "strip" }, i.thumbs.slice(0, THUMBS).map(([file, w, h]) =>
            el("img", { class: "check", src: file, width: w, height: h, loading: "lazy", decoding: "async",
              alt: stem(file.split("/").pop()) + ", " + w + " × " + h })))));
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
    }
    family.addEventListener("change", apply);
    name.addEventListener("input", apply);
    failedOnly.addEventListener("change", apply);
    apply();

    const main = el("main", { id: "main" });
    if (data.problems.length) {
      main.append(el("section", { "aria-labelledby": "problems" },
        el("h2", { id: "problems" }, "Not exported"),
        el("ul", {}, data.problems.map((p) => el("li", { class: "failure" }, p)))));
    }
    main.append(el("section", { "aria-labelledby": "inputs" },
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

  function inputPage() {
    const pics = data.pictures;
    const shown = pics.filter((p) => p.file);
    document.title = data.kind + ": celkit gallery";
    let scale = 1;

    const lines = [data.family + " · " + data.file + (data.size !== null ? " · " + data.size + " bytes" : "") +
      " · " + plural(pics.length, "picture", "pictures")];
    if (data.sha256) lines.push("SHA-256 " + data.sha256);
    document.body.append(header(data.kind, lines, data.index));
    const sections = [["pictures", "Pictures"], ["animations", "Animations"], ["palettes", "Palettes"], ["layout", "Layout"]];
    document.body.append(el("nav", { class: "sections", "aria-label": "Sections" },
      el("ul", {}, sections.map(([id, t]) => el("li", {}, el("a", { href: "#" + id }, t))))));
    const main = el("main", { id: "main" });
    document.body.append(main, footer());
    if (!data.complete) main.append(el("p", { class: "failure", role: "alert" }, "Failed: " + data.error));

    // Pictures ------------------------------------------------------------
    const grid = el("div", { class: "pictures" });
    const scaleBox = el("fieldset", {}, el("legend", {}, "Scale"),
      [1, 2, 4].map((s) => el("label", {}, el("input", { type: "radio", name: "scale", value: s, checked: s === 1,
        onchange: () => { scale = s; render(); drawPlayers(); } }), s + "×")));
    const originBox = el("label", {}, el("input", { type: "checkbox", id: "origins", checked: true,
      onchange: (e) => document.body.classList.toggle("no-origins", !e.target.checked) }), " Mark frame origins");
    let perPage = 60, pages = 1, page = 0;
    const perPageBox = el("label", { for: "per-page" }, "Pictures a page ",
      el("select", { id: "per-page", onchange: (e) => { perPage = Number(e.target.value); page = 0; render(); } },
        PAGE_SIZES.map((n) => el("option", { value: n, selected: n === perPage }, n)),
        el("option", { value: 1e9 }, "all")));
    const pagerText = el("span", { role: "status" });
    const prev = el("button", { type: "button", onclick: () => { page--; render(); } }, "Previous pictures");
    const next = el("button", { type: "button", onclick: () => { page++; render(); } }, "Next pictures");
    const pager = el("div", { class: "pager" }, prev, pagerText, next);
    main.append(el("section", { "aria-labelledby": "pictures" },
      el("h2", { id: "pictures" }, "Pictures"),
      el("div", { class: "toolbar" }, scaleBox, originBox, perPageBox), pager, grid));

    function figure(p) {
      const img = el("img", { src: p.file, width: p.w * scale, height: p.h * scale, loading: "lazy", decoding: "async",
        alt: p.name + ", " + p.w + " × " + p.h, "data-name": p.name });
      const stage = el("div", { class: "stage check" }, img);
      const info = el("div", { class: "partinfo", "aria-live": "polite" });
      if (p.sprite) stage.append(el("span", { class: "origin", "aria-hidden": "true",
        style: { left: px(p.origin[0] * scale), top: px(p.origin[1] * scale) } }));
      if (p.parts.length) {
        const rects = p.parts.map((q, i) => el("span", { class: "part", "data-part": i,
          title: partText(q, i, p.parts.length),
          style: { left: px(q[0] * scale), top: px(q[1] * scale), width: px(q[2] * scale), height: px(q[3] * scale) } }));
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
          const x = (e.clientX - r.left) / scale, y = (e.clientY - r.top) / scale;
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
      if (p.banks) facts.push("banks " + p.banks.map(([b, s]) => b + ": sub-palette " + s).join(", "));
      return el("figure", { class: "pic", "data-file": p.file, "data-palette": p.palette },
        stage,
        el("figcaption", {}, el("span", { class: "name" }, p.name), " · ", facts.join(" · "),
          p.complete ? null : el("span", { class: "incomplete" }, " · cut short by the failure"),
          info));
    }

    function render() {
      pages = Math.max(1, Math.ceil(shown.length / perPage));
      page = Math.min(Math.max(page, 0), pages - 1);
      const from = page * perPage, to = Math.min(shown.length, from + perPage);
      grid.replaceChildren(...shown.slice(from, to).map(figure));
      if (!shown.length) grid.append(el("p", {}, "This input made no picture."));
      pagerText.textContent = "Pictures " + (from + 1) + "–" + to + " of " + shown.length;
      prev.disabled = page === 0;
      next.disabled = page === pages - 1;
      pager.hidden = pages === 1;
    }
    render();

    // Animations ------------------------------------------------------------
    const players = [];
    const anims = el("div", { class: "anims" });
    main.append(el("section", { "aria-labelledby": "animations" },
      el("h2", { id: "animations" }, "Animations"),
      data.sequences.length ? el("p", {}, "Each sequence plays its frames in order, drawn at their frame origins.")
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
      let at = 0, playing = false, timer = 0, loaded = false;
      const img = el("img", { src: frames[0].file, alt: "", loading: "lazy", "data-frame": 0 });
      const stage = el("div", { class: "stage check", role: "img", "aria-labelledby": id + "-status" }, img);
      const status = el("span", { id: id + "-status", class: "status" });
      const play = el("button", { type: "button", "aria-pressed": "false", onclick: () => (playing ? stop() : start()) }, "Play");
      const back = el("button", { type: "button", onclick: () => { stop(); show(at - 1); } }, "Previous frame");
      const fwd = el("button", { type: "button", onclick: () => { stop(); show(at + 1); } }, "Next frame");
      const speed = el("select", { id: id + "-speed", onchange: () => { if (playing) { stop(); start(); } } },
        [2, 5, 10, 15, 30, 60].map((v) => el("option", { value: v, selected: v === 10 }, v + " frames/s")));
      const box = el("article", { class: "anim", "aria-labelledby": id, "data-sequence": k },
        el("h3", { id }, words(seq.name) + " (" + plural(frames.length, "frame", "frames") + ")"),
        stage,
        el("div", { class: "controls" }, play, back, fwd, el("label", { for: id + "-speed" }, "Speed", speed), status));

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
        img.width = f.w * scale;
        img.height = f.h * scale;
        img.style.left = px((-ox - left) * scale);
        img.style.top = px((-oy - top) * scale);
        status.textContent = "Frame " + (at + 1) + " of " + frames.length + ": " + f.name;
      }
      function draw() {
        stage.style.width = px((right - left) * scale);
        stage.style.height = px((bottom - top) * scale);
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
      const holder = el("div");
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
  }

  if (!data) fail("The data file of this page is missing; export again with --html.");
  else if (document.body.dataset.page === "index") indexPage();
  else inputPage();
})();
