#include "kit/app/info.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "format/shown.hpp"
#include "kit/model/conversion.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/damage.hpp"
#include "kit/model/inputs.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

// 4 or 8 when all parts of the picture come from pages of that depth, 0 when
// it has no parts, -1 when it mixes both.
int depth_of(const PictureRecord& p) {
  int depth = 0;
  for (const cel::PartFacts& f : p.parts) {
    const int d = f.four_bit ? 4 : 8;
    if (depth == 0) depth = d;
    else if (depth != d) return -1;
  }
  return depth;
}

std::string depth_text(int depth) {
  switch (depth) {
    case 4: return "4-bit pages";
    case 8: return "8-bit pages";
    case -1: return "4-bit and 8-bit pages";
    default: return "";
  }
}

const char* state_word(ItemState state) {
  switch (state) {
    case ItemState::Cut: return "cut";
    case ItemState::Beyond: return "past the end";
    default: return "whole";
  }
}

// One file's report: text on `out`, or its JSON object through `json`.
// False when the file did not convert whole.
bool report_file(const SourceFile& source, int kind, Json* json, std::ostream& out) {
  const std::string file_name = path_of(source.path()).filename().string();
  const std::uint64_t size = source.size();  // of the bytes converted

  const ConversionResult r = run_conversion(source, kind, CanvasSetup{"", true, 0, false, {}});
  long long parts = 0;
  int frames = 0;
  int depths = 0;  // the depths seen over the file, as for one picture
  for (const PictureRecord& p : r.pictures) {
    parts += static_cast<long long>(p.parts.size());
    frames += p.sprite ? 1 : 0;
    const int d = depth_of(p);
    if (d != 0) depths = depths == 0 ? d : (depths == d ? d : -1);
  }
  // In file order; items at one offset keep the order they were read in.
  std::vector<LayoutItem> items = r.items;
  std::stable_sort(items.begin(), items.end(),
                   [](const LayoutItem& a, const LayoutItem& b) { return a.offset < b.offset; });
  const std::string kind_name = cel::kind_names[kind];
  const char* family = cel::family_name(cel::family_of(kind));

  if (json != nullptr) {
    Json& j = *json;
    j = Json{{"file", file_name}, {"size", size}, {"kind", kind_name}, {"family", family},
           {"complete", r.ok}};
    if (!r.ok) j["error"] = r.message;
    j["frames"] = frames;
    j["parts"] = parts;
    Json list = Json::array();
    for (const PictureRecord& p : r.pictures) {
      Json e{{"name", p.name}, {"width", p.width}, {"height", p.height}, {"sprite", p.sprite}};
      if (p.sprite) e["origin"] = {{"x", p.origin_x}, {"y", p.origin_y}};
      e["parts"] = p.parts.size();
      const int d = depth_of(p);
      e["bits"] = d > 0 ? Json(d) : Json(nullptr);
      if (!p.complete) e["complete"] = false;
      list.push_back(std::move(e));
    }
    j["pictures"] = std::move(list);
    Json layout = Json::array();
    for (const LayoutItem& i : items) {
      Json e{{"offset", i.offset}, {"size", i.size}, {"item", i.what}};
      e["state"] = state_word(item_state(i, static_cast<std::int64_t>(size)));
      layout.push_back(std::move(e));
    }
    j["items"] = std::move(layout);
    return r.ok;
  }

  out << cel::shown(file_name) << "\n";
  out << "  kind      " << kind_name << " (" << family << ")\n";
  out << "  size      " << size << " bytes\n";
  out << "  pictures  " << r.pictures.size() << " (" << frames << " sprite frames, "
      << (r.pictures.size() - static_cast<std::size_t>(frames)) << " full-screen)\n";
  if (parts > 0) out << "  parts     " << parts << " (" << depth_text(depths) << ")\n";
  if (!r.ok) out << "  error     " << cel::shown(r.message) << "\n";
  for (const PictureRecord& p : r.pictures) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-14s %5d x %-5d", p.name.c_str(), p.width, p.height);
    out << line;
    if (p.sprite) {
      out << "  frame, origin " << p.origin_x << "," << p.origin_y << ", " << p.parts.size()
          << (p.parts.size() == 1 ? " part" : " parts");
      const int d = depth_of(p);
      if (d != 0) out << ", " << depth_text(d);
    } else if (!p.parts.empty()) {
      out << "  " << p.parts.size() << (p.parts.size() == 1 ? " part" : " parts") << ", "
          << depth_text(depth_of(p));
    } else {
      out << "  full screen, 8-bit pages";
    }
    if (!p.complete) out << "  (cut short)";
    out << "\n";
  }
  if (!items.empty()) {
    out << "  items     " << items.size() << (r.ok ? "" : " (up to the failure)") << "\n";
    out << "      offset         hex       size  item\n";
    for (const LayoutItem& i : items) {
      char line[160];
      std::snprintf(line, sizeof line, "  %10lld  0x%08llx %10lld  ", static_cast<long long>(i.offset),
                    static_cast<unsigned long long>(i.offset), static_cast<long long>(i.size));
      out << line << i.what;
      // Where a cut file ends: the item it falls in, and those it never reached.
      const ItemState state = item_state(i, static_cast<std::int64_t>(size));
      if (state == ItemState::Cut) out << "  <- cut: the file ends at " << size;
      if (state == ItemState::Beyond) out << "  <- past the end of the file, never reached";
      out << "\n";
    }
  }
  return r.ok;
}

}  // namespace

int print_info(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err, int forced_kind) {
  bool all_ok = true;
  Json reports = Json::array();
  bool first = true;
  for (const std::string& path : paths) {
    const int kind =
        forced_kind >= 0 ? forced_kind : cel::find_kind(cel::kind_name_of(path_of(path).filename().string()));
    if (kind < 0) {
      err << "celkit: " << cel::shown(path) << ": " << unknown_kind_reason() << "\n";
      all_ok = false;
      continue;
    }
    // Read once: what is shown is of the bytes converted.
    std::optional<SourceFile> source;
    try {
      source.emplace(SourceFile::read_whole(path));
    } catch (const Error& e) {
      err << "celkit: " << cel::shown(path) << ": " << cel::shown(e.what()) << "\n";
      all_ok = false;
      continue;
    }
    if (json) {
      Json j;
      all_ok = report_file(*source, kind, &j, out) && all_ok;
      reports.push_back(std::move(j));
      continue;
    }
    if (!first) out << "\n";
    first = false;
    all_ok = report_file(*source, kind, nullptr, out) && all_ok;
  }
  // One file: its object; several: an array of the objects of those read.
  if (json && !reports.empty()) {
    const Json& shown = paths.size() == 1 ? reports[0] : reports;
    // ASCII only: a name's control and direction characters as \u escapes.
    out << shown.dump(2, ' ', true, Json::error_handler_t::replace) << '\n';
  }
  // A report that did not reach its file (a full disk, a closed pipe)
  // fails like a damaged input.
  out.flush();
  if (!out) {
    err << "celkit: cannot write the standard output\n";
    return 1;
  }
  return all_ok ? 0 : 1;
}

}  // namespace kit
