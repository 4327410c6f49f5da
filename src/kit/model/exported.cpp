#include "kit/model/exported.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "format/kinds.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/manifest.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kDepth = 8;                            // folder levels searched below the root
constexpr std::uint64_t kManifestLimit = 64 << 20;  // bytes of one manifest at most

// The input-wide facts a manifest gives that say what was exported, not
// when or from where: these are left out of the comparison.
constexpr const char* kRunFacts[] = {"input_path", "celkit", "pictures"};

// "D_PLBARO.json" -> its kind's manifest name, when it is one.
bool manifest_name(const std::string& name) {
  if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) return false;
  return cel::find_kind(name.substr(0, name.size() - 5)) >= 0;
}

// A file name the manifest gives must stay in its folder.
bool plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t start = 0;
  for (;;) {  // "pages/page000.png" is a name in a folder of the input's own
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

ExportedInput read_input(const fs::path& root, const fs::path& folder, const std::string& manifest) {
  const Folder dir = Folder::to_read(folder.string());
  const std::vector<std::uint8_t> bytes = *read_below(dir, manifest, kManifestLimit);
  const auto bad = [&](const std::string& why) { return Error("cannot read " + (folder / manifest).string() + ": " + why); };
  // The manifest's own parser gives what names the files; the JSON as
  // written gives every other fact, to tell them apart.
  Json m;
  try {
    m = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    throw bad(std::string("not JSON (") + e.what() + ")");
  }
  Manifest parsed;
  try {
    parsed = parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ManifestDetail::Files);
  } catch (const Json::exception& e) {
    throw bad(std::string("not a manifest of celkit export (") + e.what() + ")");
  }
  if (parsed.kind != manifest.substr(0, manifest.size() - 5)) throw bad("its kind is " + parsed.kind);
  ExportedInput in;
  const fs::path rel = folder.lexically_relative(root);
  in.folder = rel.empty() ? "." : rel.generic_string();
  in.path = folder.string();
  in.manifest = manifest;
  in.kind = parsed.kind;
  in.family = m.value("family", "");
  in.facts = Json::object();
  for (const auto& [key, value] : m.items()) {
    if (std::find(std::begin(kRunFacts), std::end(kRunFacts), key) == std::end(kRunFacts)) in.facts[key] = value;
  }
  const Json& listed = m["pictures"];
  if (!listed.is_array() || listed.size() != parsed.pictures.size()) throw bad("its pictures cannot be read");
  for (std::size_t i = 0; i < parsed.pictures.size(); ++i) {
    const ManifestPicture& p = parsed.pictures[i];
    ExportedPicture pic;
    if (p.file) {
      pic.file = *p.file;
      if (!plain_name(pic.file)) throw bad("the file name " + pic.file + " leaves its folder");
    }
    pic.width = p.width;
    pic.height = p.height;
    if (pic.width < 0 || pic.height < 0) throw bad("a picture of a negative size");
    pic.facts = Json::object();
    if (listed[i].is_object()) {
      for (const auto& [key, value] : listed[i].items()) {
        if (key != "file" && key != "bytes") pic.facts[key] = value;
      }
    }
    in.pictures.push_back(std::move(pic));
  }
  // A picture's name is its file's stem; one without a file is named after
  // its place in the list, as no other picture can be.
  for (std::size_t i = 0; i < in.pictures.size(); ++i) {
    ExportedPicture& pic = in.pictures[i];
    pic.name = pic.file.empty() ? "#" + std::to_string(i) : path_of(pic.file).stem().string();
  }
  return in;
}

void search(const fs::path& root, const fs::path& folder, int depth, std::vector<ExportedInput>& found) {
  std::error_code ec;
  std::vector<fs::path> below;
  std::vector<std::string> manifests;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kWorkPrefix, 0) == 0) continue;  // a run's own work files
    std::error_code kind_ec;
    const fs::file_status st = it->symlink_status(kind_ec);
    if (fs::is_directory(st)) below.push_back(it->path());
    else if (fs::is_regular_file(st) && manifest_name(name)) manifests.push_back(name);
  }
  if (ec) throw Error("cannot read the folder " + folder.string() + ": " + ec.message());
  std::sort(manifests.begin(), manifests.end());
  for (const std::string& m : manifests) found.push_back(read_input(root, folder, m));
  if (depth == 0) return;
  std::sort(below.begin(), below.end());
  for (const fs::path& b : below) search(root, b, depth - 1, found);
}

}  // namespace

std::vector<ExportedInput> read_export(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(path_of(root), ec)) throw Error("cannot read " + root + ": not a folder");
  std::vector<ExportedInput> found;
  search(path_of(root), path_of(root), kDepth, found);
  std::sort(found.begin(), found.end(), [](const ExportedInput& a, const ExportedInput& b) {
    return a.folder != b.folder ? a.folder < b.folder : a.kind < b.kind;
  });
  return found;
}

bool holds_export(const std::string& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(path_of(folder), fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() > kDepth) {
      it.pop();
      if (it == end) break;
    }
    std::error_code st_ec;
    if (it->is_regular_file(st_ec) && manifest_name(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace kit
