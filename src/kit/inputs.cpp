/*
 * Works in two passes: every path is first turned into candidates, each a path with its kind
 * number, and the candidates are then cut down to one file per kind. Going through a single
 * candidate list applies the duplicate rule equally to files named directly and files found in
 * folders. Failures are gathered as text beside the accepted files, so one bad argument does not
 * stop the rest.
 */
#include "kit/inputs.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "format/kinds.hpp"
#include "kit/conversion.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// Entries of a folder named KIND.CVT in any case, in kind order (then by name).
std::vector<InputFile> scan_folder(const std::string& dir, std::error_code& ec) {
  // The error code covers opening and stepping through the folder; a failure midway ends the loop
  // with the entries found so far, so the caller must check it.
  std::vector<InputFile> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string up = upper(name);
    // Five characters is the least that leaves a kind name before ".CVT".
    if (up.size() < 5 || up.compare(up.size() - 4, 4, ".CVT") != 0) continue;
    const int kind = cel::find_kind(up.substr(0, up.size() - 4).c_str());
    if (kind < 0) continue;
    std::error_code type_ec;
    if (!fs::is_regular_file(it->path(), type_ec)) continue;  // follows symbolic links
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    found.push_back(InputFile{path + name, kind});
  }
  // Directory order is unspecified. The path settles ties between names that differ only in case:
  // "A.CVT" sorts before "a.CVT", so it is the one kept later.
  std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.path < b.path;
  });
  return found;
}

}  // namespace

InputList find_inputs(const std::vector<std::string>& paths) {
  InputList list;
  std::vector<InputFile> candidates;
  for (const std::string& arg : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(arg, ec);
    if (ec || !fs::exists(status)) {
      list.problems.push_back(arg + ": no such file or folder");
      continue;
    }
    if (fs::is_directory(status)) {
      std::vector<InputFile> found = scan_folder(arg, ec);
      if (ec) {
        list.problems.push_back(arg + ": cannot read the folder (" + ec.message() + ")");
      } else if (found.empty()) {
        list.problems.push_back(arg + ": no data files in this folder");
      }
      candidates.insert(candidates.end(), found.begin(), found.end());
      continue;
    }
    const int kind = kind_of_file_name(fs::path(arg).filename().string());
    if (kind < 0) {
      list.problems.push_back(arg + ": not one of the 66 data files (file cannot convert)");
      continue;
    }
    candidates.push_back(InputFile{arg, kind});
  }

  std::map<int, std::string> taken;  // kind -> path of the file taken for it
  for (const InputFile& in : candidates) {
    auto it = taken.find(in.kind);
    if (it == taken.end()) {
      taken.emplace(in.kind, in.path);
      list.files.push_back(in);
      continue;
    }
    std::error_code ec;
    // On an error this returns false, so the file is reported as skipped, not dropped silently.
    if (fs::equivalent(it->second, in.path, ec)) continue;
    list.problems.push_back(in.path + ": skipped, " + it->second + " is already exported to " +
                            lower(cel::kind_names[in.kind]));
  }
  return list;
}

}  // namespace kit
