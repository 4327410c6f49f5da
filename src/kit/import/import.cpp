// The importer (see import.hpp): its five steps (steps.hpp) in turn, then
// G written and what was done told.
#include "kit/import/import.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "format/kinds.hpp"
#include "kit/import/steps.hpp"
#include "kit/io/files.hpp"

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

std::uint32_t table_rgb(const std::array<std::uint8_t, 1024>& table, int i) {
  const std::size_t k = static_cast<std::size_t>(i) * 4;
  return (std::uint32_t{table[k + 2]} << 16) | (std::uint32_t{table[k + 1]} << 8) | table[k];
}

namespace {

using Json = nlohmann::ordered_json;

std::string stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

Bytes read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path + ": " + std::strerror(errno));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folder's manifest: the one NAME.json for a kind name, or, when `kind`
// is given, the one of that kind.
ExportRecord read_manifest(const std::string& dir, int kind) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const int named = cel::find_kind(stem(e.path().filename().string()).c_str());
    if (e.path().extension() == ".json" && named >= 0 && (kind < 0 || named == kind)) {
      found.push_back(e.path());
    }
  }
  if (ec) throw Refusal("cannot read the folder " + dir + ": " + ec.message());
  if (found.empty() && kind >= 0) {
    throw Refusal(dir + " holds no manifest of " + cel::kind_names[kind] + " (" + cel::kind_names[kind] +
                  ".json, written by celkit export --json)");
  }
  if (found.empty()) throw Refusal(dir + " holds no manifest (NAME.json, written by celkit export --json)");
  if (found.size() > 1) throw Refusal(dir + " holds more than one manifest");
  ExportRecord m;
  m.path = found[0].string();
  Json j;
  try {
    const Bytes text = read_whole(m.path);
    j = Json::parse(text.begin(), text.end());
    m.kind = cel::find_kind(j.at("kind").get<std::string>().c_str());
    if (!j.contains("input_size") || !j.contains("input_sha256"))
      throw Refusal(m.path + " does not record the input's size and SHA-256: export it again");
    m.size = j.at("input_size").get<std::uint64_t>();
    m.sha256 = j.at("input_sha256").get<std::string>();
    if (j.at("format").get<std::string>() != "png") throw Refusal("the export holds BMP pictures; import reads PNG exports");
    if (!j.at("complete").get<bool>()) throw Refusal("the export is not complete: its data file did not convert");
    if (j.contains("options") && j["options"].contains("opaque")) m.opaque = j["options"]["opaque"].get<bool>();
    for (const Json& p : j.at("pictures")) {
      if (p.at("file").is_null()) continue;
      ManifestPicture mp;
      mp.file = p.at("file").get<std::string>();
      mp.picture = stem(mp.file) + ".bmp";
      mp.width = p.at("width").get<int>();
      mp.height = p.at("height").get<int>();
      m.pictures.push_back(mp);
    }
    if (j.contains("pages")) {
      for (const Json& p : j["pages"]) m.pages.push_back(p.at("file").get<std::string>());
    }
  } catch (const Json::exception& e) {
    throw Refusal("cannot read the manifest " + m.path + ": " + e.what());
  }
  if (m.kind < 0) throw Refusal("the manifest " + m.path + " names no known kind");
  if (kind >= 0 && m.kind != kind) {
    throw Refusal("the manifest " + m.path + " is of " + cel::kind_names[m.kind] + ", not of " + cel::kind_names[kind]);
  }
  return m;
}

// G under a temporary name in its folder (made if missing), renamed when whole.
void write_output(const std::string& path, const Bytes& bytes) {
  const fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw Error("cannot create the folder " + target.parent_path().string() + ": " + ec.message());
  }
  write_file_replacing(path, bytes.data(), bytes.size());
}

// The check of G as placed. Moving everything after a block made anew may
// break the layout, when the family finds what follows at fixed offsets;
// then G is placed again moving only up to the unread zeros before those.
Placed check_placed(const CheckBasis& basis, Placed placed, const Assignments& assigned, Placement layout,
                    std::vector<std::string>& changed) {
  const Bytes& f = basis.source.f;
  try {
    changed = check(basis, placed);
    return placed;
  } catch (const Refusal&) {
    if (placed.moves.empty()) throw;
  }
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
    changed = check(basis, absorbed);
    return absorbed;
  } catch (const Refusal&) {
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
  std::vector<std::string> changed;       // changed with them
  std::vector<std::string> notes;
};

// --report: what was done, as JSON.
void write_report(const ImportOptions& o, const Bytes& f, const Done& done) {
  Json rep{{"input", o.data},
           {"output", o.output},
           {"written", !o.dry_run},
           {"layout", o.layout == Placement::Keep ? "keep" : "reflow"},
           {"input_size", f.size()},
           {"output_size", done.placed.g.size()}};
  Json rs = Json::array();
  for (const Range& r : done.placed.ranges) rs.push_back(Json{{"offset", r.offset}, {"size", r.size}, {"item", r.item}});
  rep["ranges"] = std::move(rs);
  rep["edited"] = done.edited_files;
  rep["changed"] = done.changed;
  Json mv = Json::array();
  for (const Move& v : done.placed.moves) {
    Json one{{"block", v.block}, {"from", v.from}, {"by", v.by}};
    if (v.until >= 0) one["until"] = v.until;
    mv.push_back(std::move(one));
  }
  rep["moved"] = std::move(mv);
  rep["nearest"] = done.notes;
  const std::string text = rep.dump(2) + "\n";
  write_file_replacing(o.report, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// What the user is told: the blocks made anew, the notes, the pictures
// changed with the edits, and the summary line.
std::vector<std::string> told(const ImportOptions& o, const Done& done) {
  std::vector<std::string> lines;
  const std::size_t edited = done.edited_files.size(), ranges = done.placed.ranges.size();
  std::string line = (o.dry_run ? "dry run: " : "") + std::to_string(edited) +
                     (edited == 1 ? " edited picture, " : " edited pictures, ") + std::to_string(ranges) +
                     (ranges == 1 ? " byte range rewritten" : " byte ranges rewritten");
  if (!done.changed.empty()) line += ", " + std::to_string(done.changed.size()) + " more pictures changed with them";
  line += o.dry_run ? "; nothing written" : "; written to " + o.output;
  for (const Move& v : done.placed.moves) {
    lines.push_back("the cell block at " + std::to_string(v.block) + " was made anew: the bytes from " +
                    std::to_string(v.from) + (v.until >= 0 ? " to " + std::to_string(v.until) : std::string(" on")) +
                    " moved by " + std::to_string(v.by));
  }
  for (const std::string& n : done.notes) lines.push_back(n);
  for (const std::string& c : done.changed) lines.push_back(c + " changed with the page pixels it shares");
  lines.push_back(line);
  return lines;
}

}  // namespace

Source read_source(const ImportOptions& o) {
  Source source;
  source.manifest = read_manifest(o.dir, o.kind);
  const ExportRecord& m = source.manifest;
  const FileDigest digest = digest_file(o.data);
  if (digest.size != m.size || digest.sha256 != m.sha256) {
    throw Refusal(o.data + " is not the file that was exported to " + o.dir + " (its size or SHA-256 differs)");
  }
  std::error_code ec;
  if (fs::exists(o.output, ec) && fs::equivalent(o.output, o.data, ec)) {
    throw Refusal("the output " + o.output + " is the data file itself; import never writes over it");
  }
  source.f = read_whole(o.data);
  // F's pictures (and pages); the export holds the last picture of each name.
  source.before = render(source.f, m.kind, {}, !m.pages.empty());
  const Rendering& before = source.before;
  if (!before.ok) throw Refusal(o.data + " does not convert: " + before.message.substr(0, before.message.find('\n')));
  if (before.pages.size() != m.pages.size()) throw Refusal("the manifest lists other pages than the data file has");
  return source;
}

}  // namespace importer

ImportOutcome import_edits(const ImportOptions& o) {
  using namespace importer;
  ImportOutcome outcome;
  try {
    const Source source = read_source(o);
    const Targets targets = read_targets(o.dir, source);
    Solution solution = solve(source, targets, o);
    Placed placed;
    placed.g = source.f;
    if (!solution.assigned.empty()) placed = place(source.f, solution.assigned, o.layout);
    if (!targets.edited_pages.empty() && targets.edited.empty()) solution.pages_only = placed.g;
    const std::map<int, Bytes> by_pages = changed_by_pages(source, targets, solution.pages_only);
    const CheckBasis basis{source, targets, solution.notes, by_pages, o.propagate, o.round_colours};
    Done done;
    done.placed = check_placed(basis, std::move(placed), solution.assigned, o.layout, done.changed);
    for (const Target& t : targets.pictures) {
      if (t.edited) done.edited_files.push_back(t.file);
    }
    done.edited_files.insert(done.edited_files.end(), targets.edited_pages.begin(), targets.edited_pages.end());
    done.notes = std::move(solution.notes);
    if (!o.dry_run) write_output(o.output, done.placed.g);
    if (!o.report.empty()) write_report(o, source.f, done);
    outcome.lines = told(o, done);
    outcome.exit_code = 0;
  } catch (const Refusal& r) {
    outcome.lines = {std::string("import refused: ") + r.what()};
    outcome.exit_code = 1;
  } catch (const std::exception& e) {
    outcome.lines = {std::string("import failed: ") + e.what()};
    outcome.exit_code = 1;
  }
  return outcome;
}

}  // namespace kit
