// The importer (see import.hpp): its five steps (steps.hpp) in turn, then
// G written and what was done told.
#include "kit/import/import.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/import/steps.hpp"
#include "kit/io/files.hpp"
#include "kit/model/manifest.hpp"
#include "kit/model/source_file.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace importer {

std::string hex_colour(std::uint32_t rgb) {
  char s[8];
  std::snprintf(s, sizeof s, "#%06x", rgb & 0xFFFFFF);
  return s;
}

std::string where(const std::string& picture, int x, int y) {
  return picture + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

namespace {

using Json = nlohmann::ordered_json;

std::string stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The most a manifest may hold: the manifest of a data file of `data_size`
// bytes takes a few hundred bytes per picture and per part, and every part
// record takes bytes of the file.
std::uint64_t manifest_limit(std::uint64_t data_size) { return (std::uint64_t{1} << 20) + 64 * data_size; }

// The folder's manifest: the one NAME.json for a kind name, or, when `kind`
// is given, the one of that kind; no larger than `limit`.
ExportRecord read_manifest(const Folder& folder, int kind, std::uint64_t limit) {
  std::vector<std::string> found;
  for (const std::string& name : folder.names()) {
    const int named = cel::find_kind(stem(name).c_str());
    if (path_of(name).extension() == ".json" && named >= 0 && (kind < 0 || named == kind)) found.push_back(name);
  }
  const std::string& dir = folder.path();
  if (found.empty() && kind >= 0) {
    throw Refusal(dir + " holds no manifest of " + cel::kind_names[kind] + " (" + cel::kind_names[kind] +
                  ".json, written by celkit export --json)");
  }
  if (found.empty()) throw Refusal(dir + " holds no manifest (NAME.json, written by celkit export --json)");
  if (found.size() > 1) throw Refusal(dir + " holds more than one manifest");
  ExportRecord m;
  m.path = folder.file(found[0]);
  try {
    const Bytes text = *read_below(folder, found[0], limit);
    // Only what the import uses is kept: the parts and sequences of the
    // pictures and the uses of the pages are passed over as they are read.
    const Manifest j = parse_manifest(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                      ManifestDetail::Files);
    m.kind = cel::find_kind(j.kind.c_str());
    if (!j.input_size || !j.input_sha256)
      throw Refusal(m.path + " does not record the input's size and SHA-256: export it again");
    m.size = *j.input_size;
    m.sha256 = *j.input_sha256;
    if (j.format != "png" && j.format != "bmp") throw Refusal("the export holds " + j.format + " pictures; import reads PNG and BMP exports");
    if (!j.complete) throw Refusal("the export is not complete: its data file did not convert");
    m.opaque = j.options.opaque;
    m.options = j.options;
    // Each name plain and inside the folder, each picture and page named
    // once: an entry repeated would be read and compared again each time.
    std::map<std::string, std::string> named;  // picture or page -> its file
    auto once = [&](const std::string& what, const std::string& file) {
      if (!is_plain_relative(file)) {
        throw Refusal(m.path + " names " + file + ", which is not a plain name inside the folder (it is absolute or empty, "
                      "or has an empty, \".\" or \"..\" part)");
      }
      const auto [at, fresh] = named.emplace(what, file);
      if (!fresh) {
        throw Refusal(m.path + " names " + (at->second == file ? file : what + " (" + at->second + ", " + file + ")") +
                      " more than once");
      }
    };
    if (j.sheet) {
      once(*j.sheet, *j.sheet);
      m.sheet = *j.sheet;
    }
    for (const kit::ManifestPicture& p : j.pictures) {
      if (!p.file) continue;
      ExportedPicture mp;
      mp.file = *p.file;
      mp.picture = picture_of_file(mp.file);
      once(mp.picture, mp.file);
      mp.width = p.width;
      mp.height = p.height;
      m.pictures.push_back(mp);
    }
    for (const ManifestPage& p : j.pages) {
      m.pages.push_back(p.file);
      once(m.pages.back(), m.pages.back());
    }
  } catch (const Json::exception& e) {
    throw Refusal("cannot read the manifest " + m.path + ": " + e.what());
  } catch (const Refusal&) {
    throw;
  } catch (const Error& e) {
    throw Refusal(e.what());
  }
  if (m.kind < 0) throw Refusal("the manifest " + m.path + " names no known kind");
  if (kind >= 0 && m.kind != kind) {
    throw Refusal("the manifest " + m.path + " is of " + cel::kind_names[m.kind] + ", not of " + cel::kind_names[kind]);
  }
  return m;
}

// Where a write to `path` lands: its folder through links and "..", and
// its own name (a link at the name is replaced, not followed).
fs::path landing(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path_of(path), ec);
  if (ec) return path_of(path).lexically_normal();
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  return ec ? p.lexically_normal() : folder / p.filename();
}

// Import writes -o and --report only, never a file it reads: neither may be
// the data file, the other one, or anything in the export folder, however
// it is named (links, "..", hard links: compared by the files they are).
void check_outputs(const ImportOptions& o, const Folder& folder) {
  struct Named {
    std::string role;  // "the output", "the report"
    std::string path;
    fs::path lands;
    std::optional<FileId> id;
  };
  std::vector<Named> outputs;
  if (!o.output.empty()) outputs.push_back({"the output", o.output, landing(o.output), file_id(o.output)});
  if (!o.report.empty()) outputs.push_back({"the report", o.report, landing(o.report), file_id(o.report)});
  const std::optional<FileId> data = file_id(o.data);
  const fs::path data_lands = landing(o.data);
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(fs::absolute(path_of(o.dir), ec), ec);
  const std::vector<FileId> in_folder = file_ids_below(folder);
  for (const Named& n : outputs) {
    if ((n.id && n.id == data) || n.lands == data_lands) {
      throw Refusal(n.role + " " + n.path + " is the data file itself; import never writes over it");
    }
    const auto [end, at] = std::mismatch(dir.begin(), dir.end(), n.lands.begin(), n.lands.end());
    if (!dir.empty() && end == dir.end()) {
      throw Refusal(n.role + " " + n.path + (at == n.lands.end() ? " is the export folder " : " is inside the export folder ") +
                    o.dir + "; import never writes there");
    }
    if (n.id && std::find(in_folder.begin(), in_folder.end(), *n.id) != in_folder.end()) {
      throw Refusal(n.role + " " + n.path + " is a file of the export folder " + o.dir + "; import never writes over it");
    }
  }
  if (outputs.size() == 2 && ((outputs[0].id && outputs[0].id == outputs[1].id) || outputs[0].lands == outputs[1].lands)) {
    throw Refusal("the report " + o.report + " is the output " + o.output + " itself; they must be two files");
  }
}

// Whether `inner` is `outer` or lies below it (both absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
  const auto [end, at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  (void)at;
  return !outer.empty() && end == outer.end();
}

// --preview DIR: the export of G goes to DIR's folder for the kind, which
// may neither be nor hold nor lie in the export folder, nor hold the data
// file or the report (that export replaces files there by their names).
void check_preview(const ImportOptions& o, int kind) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(path_of(preview_folder(o.preview, kind)), ec), ec);
  const fs::path dir = fs::weakly_canonical(fs::absolute(path_of(o.dir), ec), ec);
  const std::string named = "the preview folder " + preview_folder(o.preview, kind);
  if (landing(o.preview) == landing(o.data)) throw Refusal("the preview folder " + o.preview + " is the data file itself");
  if (target == dir) throw Refusal(named + " is the export folder " + o.dir + "; import never writes there");
  if (within(target, dir)) throw Refusal(named + " is inside the export folder " + o.dir + "; import never writes there");
  if (within(dir, target)) throw Refusal(named + " holds the export folder " + o.dir + "; import never writes there");
  if (within(landing(o.data), target)) throw Refusal(named + " holds the data file " + o.data + "; import never writes over it");
  if (!o.report.empty() && within(landing(o.report), target)) {
    throw Refusal(named + " holds the report " + o.report + "; the preview would replace it");
  }
}

// G (unless nothing is to be written) and the report, each under a
// temporary name in its folder (G's is made if missing), then renamed
// together: when either cannot be written whole, neither is put in place.
// The report is written first, so that a report that cannot be written
// leaves G's name as it was.
void write_outputs(const std::string& output, const Bytes* g, const std::string& report, const std::string& text) {
  auto folder_of = [](const std::string& path) {
    const fs::path p = path_of(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
  };
  std::optional<Folder> report_folder, output_folder;
  std::optional<AtomicFile> report_file, output_file;
  if (!report.empty()) {
    try {
      report_folder.emplace(Folder::named(folder_of(report)));
    } catch (const Error& e) {
      throw io_error("create", report, e.error_number());
    }
    report_file.emplace(*report_folder, path_of(report).filename().string(), nullptr);
    report_file->write(text.data(), text.size());
    report_file->finish(true);
  }
  if (g != nullptr) {
    const fs::path target = path_of(output);
    if (target.has_parent_path()) {
      const std::error_code ec = make_folders(target.parent_path().string(), true);
      if (ec) throw Error("cannot create the folder " + target.parent_path().string() + ": " + ec.message());
    }
    try {
      output_folder.emplace(Folder::named(folder_of(output)));
    } catch (const Error& e) {
      throw io_error("create", output, e.error_number());
    }
    output_file.emplace(*output_folder, target.filename().string(), nullptr);
    output_file->write(g->data(), g->size());
    output_file->finish(true);
  }
  // Each file's data are on the disk already (fdatasync, cheaper for two
  // files than a sync of the file system); the set syncs their folders.
  FileSet both(nullptr);
  if (output_file) both.add(std::move(*output_file));
  if (report_file) both.add(std::move(*report_file));
  both.commit();
}

// The check of G as placed. Moving everything after a block made anew may
// break the layout, when the family finds what follows at fixed offsets;
// then G is placed again moving only up to the unread zeros before those.
Placed check_placed(const CheckBasis& basis, Placed placed, const Assignments& assigned, Placement layout,
                    std::vector<Change>& changes, Problems& problems, PageFinder& pages) {
  const Bytes& f = basis.source.f;
  const std::size_t met = problems.count();
  // The problems of the pixels when G converts to the same pictures: they
  // are told when moving less does not help either.
  std::optional<Problems> of_pixels;
  try {
    changes = check(basis, placed, problems, pages);
    if (problems.count() == met || placed.moves.empty()) return placed;
    of_pixels = problems;
  } catch (const Refusal&) {
    if (placed.moves.empty()) throw;
  }
  problems.keep_first(met);
  const Move grown = placed.moves.front();
  try {
    std::vector<char> unread(f.size(), 1);
    for (const auto& [at, n] : basis.source.before.items) {
      for (std::int64_t i = std::max<std::int64_t>(at, 0); i < std::min<std::int64_t>(at + n, static_cast<std::int64_t>(f.size())); ++i) {
        unread[static_cast<std::size_t>(i)] = 0;
      }
    }
    Placed absorbed = place(f, assigned, layout, &unread);
    if (absorbed.g.empty()) throw Refusal("no room");
    changes = check(basis, absorbed, problems, pages);
    if (problems.count() == met) return absorbed;
    problems.keep_first(met);
    throw Refusal("moved");
  } catch (const Refusal&) {
    problems.keep_first(met);
    if (of_pixels) {
      problems = *of_pixels;
      problems.refuse_if_any();
    }
    throw Refusal("the cell block at " + std::to_string(grown.block) + " made anew grows by " + std::to_string(grown.by) +
                  " bytes, and moving what follows it changes the pictures: this family finds those items at fixed "
                  "offsets, and no unread zeros lie before them to take up the growth");
  }
}

// The pictures the page edits alone change, as they then look.
std::map<int, Bytes> changed_by_pages(const Source& source, const Targets& targets, const Bytes& pages_only) {
  std::map<int, Bytes> by_pages;
  if (pages_only.empty()) return by_pages;
  const Rendering rp = render(pages_only, source.manifest.kind, {});
  if (!rp.ok || rp.pictures.size() != source.before.pictures.size()) return by_pages;
  for (const Target& t : targets.pictures) {
    const auto& px = rp.pictures[static_cast<std::size_t>(t.picture)].pixels;
    if (px != source.before.pictures[static_cast<std::size_t>(t.picture)].pixels) by_pages[t.picture] = px;
  }
  return by_pages;
}

struct Done {
  Placed placed;
  std::vector<std::string> edited_files;  // edited pictures, then edited pages
  std::vector<Change> changes;            // every picture and page that changes, and why
  std::vector<std::string> changed;       // those that change other than as their PNG shows
  std::vector<std::string> notes;    // every colour rounded or taken as the nearest (the report's)
  std::vector<std::string> rounded;  // the colours rounded
  std::vector<Solution::Nearest> nearest;
  std::vector<std::string> warnings;  // files missing or not read
};

// --report: what was done, as JSON.
std::string report_text(const ImportOptions& o, const Bytes& f, const Done& done) {
  Json rep{{"input", o.data},
           {"output", o.output},
           {"written", !o.dry_run && o.preview.empty()},
           {"layout", o.layout == Placement::Keep ? "keep" : "reflow"},
           {"input_size", f.size()},
           {"output_size", done.placed.g.size()}};
  Json rs = Json::array();
  for (const Range& r : done.placed.ranges) rs.push_back(Json{{"offset", r.offset}, {"size", r.size}, {"item", r.item}});
  rep["ranges"] = std::move(rs);
  rep["edited"] = done.edited_files;
  rep["changed"] = done.changed;
  Json cs = Json::array();
  for (const Change& c : done.changes) cs.push_back(Json{{"file", c.file}, {"why", c.why}});
  rep["changes"] = std::move(cs);
  Json mv = Json::array();
  for (const Move& v : done.placed.moves) {
    Json one{{"block", v.block}, {"from", v.from}, {"by", v.by}};
    if (v.until >= 0) one["until"] = v.until;
    mv.push_back(std::move(one));
  }
  rep["moved"] = std::move(mv);
  rep["nearest"] = done.notes;
  rep["warnings"] = done.warnings;
  if (!o.preview.empty()) rep["preview"] = o.preview;
  return rep.dump(2) + "\n";
}

// What the user is told: the blocks made anew, the notes, the pictures
// changed with the edits, and the summary line.
std::vector<std::string> told(const ImportOptions& o, const Done& done) {
  std::vector<std::string> lines;
  const std::size_t edited = done.edited_files.size(), ranges = done.placed.ranges.size();
  const bool writes = !o.dry_run && o.preview.empty();
  std::string line = (!o.preview.empty() ? "preview: " : o.dry_run ? "dry run: " : "") + std::to_string(edited) +
                     (edited == 1 ? " edited picture, " : " edited pictures, ") + std::to_string(ranges) +
                     (ranges == 1 ? " byte range rewritten" : " byte ranges rewritten");
  if (!done.changed.empty()) line += ", " + std::to_string(done.changed.size()) + " more pictures changed with them";
  line += !o.preview.empty() ? "; no data file written" : !writes ? "; nothing written" : "; written to " + o.output;
  for (const Move& v : done.placed.moves) {
    lines.push_back("the cell block at " + std::to_string(v.block) + " was made anew: the bytes from " +
                    std::to_string(v.from) + (v.until >= 0 ? " to " + std::to_string(v.until) : std::string(" on")) +
                    " moved by " + std::to_string(v.by));
  }
  // Colours rounded one by one; the pixels that took the nearest colour
  // counted per picture (each is in the report).
  for (const std::string& n : done.rounded) lines.push_back(n);
  for (const Solution::Nearest& n : done.nearest) {
    lines.push_back(n.picture + ": " + std::to_string(n.pixels) + (n.pixels == 1 ? " pixel takes the nearest colour it" : " pixels take the nearest colour they") +
                    " can show, " + std::to_string(n.indices.size()) +
                    (n.indices.size() == 1 ? " colour" : " colours") + " used" +
                    (o.report.empty() ? " (--report lists each)" : " (each in " + o.report + ")"));
  }
  for (const Change& c : done.changes) {
    const bool pixels = std::find(c.why.begin(), c.why.end(), "shared page pixel") != c.why.end() ||
                        std::find(c.why.begin(), c.why.end(), "propagated") != c.why.end();
    const bool colours = std::find(c.why.begin(), c.why.end(), "colour word") != c.why.end();
    if (!pixels && !colours) continue;
    lines.push_back(c.file + " changed with the " +
                    (pixels && colours ? "page pixels and colour words" : pixels ? "page pixels" : "colour words") + " it shares");
  }
  lines.push_back(line);
  return lines;
}

}  // namespace

Source read_source(const ImportOptions& o) {
  Source source;
  try {
    source.folder = Folder::to_read(o.dir);
  } catch (const Error& e) {
    throw Refusal(e.what());
  }
  check_outputs(o, source.folder);
  // The data file is opened once and read once; its size is compared
  // before anything is read, its digest taken of the bytes then converted.
  auto cannot_read = [&](const Error& e) { return Error("cannot read " + o.data + ": " + e.what(), e.error_number()); };
  std::optional<SourceFile> data;
  try {
    data.emplace(SourceFile::open(o.data));
  } catch (const Error& e) {
    throw cannot_read(e);
  }
  source.manifest = read_manifest(source.folder, o.kind, manifest_limit(data->size()));
  const ExportRecord& m = source.manifest;
  if (!o.preview.empty()) check_preview(o, m.kind);
  const auto differs = [&] {
    return Refusal(o.data + " is not the file that was exported to " + o.dir + " (its size or SHA-256 differs)");
  };
  if (data->size() != m.size) throw differs();
  try {
    data->read();
  } catch (const Error& e) {
    throw cannot_read(e);
  }
  if (data->digest().size != m.size || data->digest().sha256 != m.sha256) throw differs();
  source.f = data->bytes();
  // F's pictures (and pages); the export holds the last picture of each name.
  source.before = render(source.f, m.kind, {}, !m.pages.empty());
  const Rendering& before = source.before;
  if (!before.ok) throw Refusal(o.data + " does not convert: " + before.message.substr(0, before.message.find('\n')));
  if (before.pages.size() != m.pages.size()) throw Refusal("the manifest lists other pages than the data file has");
  return source;
}

}  // namespace importer

std::string preview_folder(const std::string& root, int kind) {
  return (path_of(root) / cel::ascii_lower(cel::kind_names[kind])).string();
}

ImportOutcome import_edits(const ImportOptions& o) {
  using namespace importer;
  ImportOutcome outcome;
  // Every problem of the edits is collected and told together; once the
  // folder and every PNG are read, they are written to the report too (a
  // refusal of the input or of the outputs themselves writes nothing).
  Problems problems;
  bool edits_read = false;
  try {
    const Source source = read_source(o);
    const Targets targets = read_targets(source.folder, source, o.strict, problems);
    edits_read = true;
    PageFinder pages(source);
    Solution solution = solve(source, targets, o, problems, pages);
    Placed placed;
    placed.g = source.f;
    if (!solution.assigned.empty()) placed = place(source.f, solution.assigned, o.layout, nullptr, &problems);
    // A block that could not take its edit leaves its pixels unchecked.
    if (!placed.whole) problems.refuse_if_any();
    if (!targets.edited_pages.empty() && targets.edited.empty()) solution.pages_only = placed.g;
    const std::map<int, Bytes> by_pages = changed_by_pages(source, targets, solution.pages_only);
    CheckBasis basis{source, targets, solution.notes, by_pages, o.propagate, o.round_colours, &solution.assigned};
    basis.high = &solution.high;
    Done done;
    done.placed = check_placed(basis, std::move(placed), solution.assigned, o.layout, done.changes, problems, pages);
    problems.refuse_if_any();
    for (const Target& t : targets.pictures) {
      if (t.edited) done.edited_files.push_back(t.file);
    }
    done.edited_files.insert(done.edited_files.end(), targets.edited_pages.begin(), targets.edited_pages.end());
    for (const Change& c : done.changes) {
      if (c.why.size() > 1 || c.why.front() != "edited") done.changed.push_back(c.file);
    }
    done.notes = std::move(solution.notes);
    done.rounded = std::move(solution.rounded);
    done.nearest = std::move(solution.nearest);
    done.warnings = targets.warnings;
    const bool preview = !o.preview.empty();
    write_outputs(o.output, o.dry_run || preview ? nullptr : &done.placed.g, o.report,
                  o.report.empty() ? std::string() : report_text(o, source.f, done));
    for (const std::string& w : targets.warnings) outcome.lines.push_back("warning: " + w);
    for (const std::string& f : targets.from_sheet) outcome.lines.push_back(f);
    const std::vector<std::string> lines = told(o, done);
    outcome.lines.insert(outcome.lines.end(), lines.begin(), lines.end());
    outcome.exit_code = 0;
    if (preview) outcome.preview = ImportPreview{std::move(done.placed.g), source.manifest.kind, source.manifest.options};
  } catch (const Refusal& r) {
    if (dynamic_cast<const Refused*>(&r) == nullptr) problems.add(r.what());
    const std::vector<std::string>& shown = problems.kept();
    const std::size_t more = problems.count() - shown.size();
    if (problems.count() == 1) {
      outcome.lines = {"import refused: " + shown[0]};
    } else {
      outcome.lines = {"import refused: " + std::to_string(problems.count()) + " problems"};
      for (const std::string& t : shown) outcome.lines.push_back(t);
      if (more > 0) outcome.lines.push_back("and " + std::to_string(more) + " more");
    }
    outcome.exit_code = 1;
    if (edits_read && !o.report.empty()) {
      Json rep{{"input", o.data}, {"output", o.output}, {"written", false}, {"refused", shown}};
      if (more > 0) rep["refused_count"] = problems.count();
      try {
        write_outputs(o.output, nullptr, o.report, rep.dump(2) + "\n");
        outcome.lines.push_back((problems.count() == 1 ? "the refusal is in " : "the refusals are in ") + o.report);
      } catch (const std::exception& e) {
        outcome.lines.push_back(std::string("import failed: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    outcome.lines = {std::string("import failed: ") + e.what()};
    outcome.exit_code = 1;
  }
  return outcome;
}

}  // namespace kit
