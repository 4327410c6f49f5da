/*
 * Turns command line paths into the files to convert, in two passes. The first gathers candidates:
 * a folder goes through scan_folder, a file is checked for a kind and for being readable as a
 * regular file. The second goes through the candidates in order and drops repeats of the same file
 * and files whose output folder is already taken. Paths and entries dropped on the way leave a
 * note in the same list, and the sort of the note decides how it is counted.
 */
#include "kit/model/inputs.hpp"

#include "kit/io/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "format/ascii.hpp"
#include "format/kinds.hpp"
#include "kit/model/conversion.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

// The kind of a folder entry named KIND.CVT in any case, or -1.
int kind_of_entry(const std::string& name) {
  // Upper-casing first makes the match independent of case. Five characters is the least that
  // leaves a kind name of one letter before the extension.
  const std::string up = cel::ascii_upper(name);
  if (up.size() < 5 || up.compare(up.size() - 4, 4, ".CVT") != 0) return -1;
  return cel::find_kind(up.substr(0, up.size() - 4).c_str());
}

std::string joined(const std::string& dir, const std::string& name) {
  // The output subfolder starts as "", and without this case the first level would become "/DATA"
  // instead of "DATA".
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The two references are shared by the whole recursion, so each folder appends to the lists
// find_inputs owns. Both lists must outlive the walk.
struct Walk {
  bool recursive = false;
  std::vector<InputFile>& found;
  std::vector<InputNote>& notes;
};

// The data files of one folder in kind order (then by name), then, when
// recursive, those of its folders in name order, depth first. Links to
// folders are not followed (a link may lead back up the tree).
void scan_folder(const Walk& walk, const std::string& dir, const std::string& subfolder) {
  std::error_code ec;
  std::vector<InputFile> here;
  std::vector<std::string> folders;
  std::vector<std::string> others;
  for (fs::directory_iterator it(path_of(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string path = joined(dir, name);
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder passes that test too and has to be told
    // apart here before it could be queued for the walk.
    const bool link = it->is_symlink(type_ec);
    if (it->is_directory(type_ec)) {
      if (walk.recursive && !link) {
        folders.push_back(name);
      } else {
        others.push_back(path + (link ? ": left alone, a link to a folder" : ": left alone, a folder (searched with -r)"));
      }
      continue;
    }
    const int kind = kind_of_entry(name);
    if (kind >= 0 && it->is_regular_file(type_ec)) {  // follows links to files
      here.push_back(InputFile{path, kind, subfolder});
    } else {
      others.push_back(path + (kind >= 0 ? ": left alone, not a regular file" : ": left alone, not a data file name"));
    }
  }
  // Set when the folder cannot be opened and also when reading it breaks off midway. The entries
  // gathered so far are then dropped, so a folder listed in part gives one failure and no files.
  if (ec) {
    walk.notes.push_back(InputNote{InputNote::Failed, dir + ": " + ec.message()});
    return;
  }
  std::sort(here.begin(), here.end(), [](const InputFile& a, const InputFile& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.path < b.path;
  });
  std::sort(others.begin(), others.end());
  for (const std::string& line : others) walk.notes.push_back(InputNote{InputNote::LeftAlone, line});
  walk.found.insert(walk.found.end(), here.begin(), here.end());
  std::sort(folders.begin(), folders.end());
  // The path on disk and the output subfolder grow by the same name at each level: from "data",
  // the entry "CVT" is read at "data/CVT" and its files get the subfolder "CVT".
  for (const std::string& name : folders) scan_folder(walk, joined(dir, name), joined(subfolder, name));
}

}  // namespace

int InputList::count(InputNote::Sort sort) const {
  return static_cast<int>(std::count_if(notes.begin(), notes.end(), [sort](const InputNote& n) { return n.sort == sort; }));
}

std::string unreadable_reason(const std::string& path) {
  platform::FileInfo info;
  // errno is read straight after the failed call, before anything else can change it.
  if (!platform::info(path, info, true)) return kit::reason(errno);
  switch (info.type) {
    case platform::FileType::Regular: return "";
    case platform::FileType::Folder: return std::strerror(EISDIR);
    case platform::FileType::Fifo: return "not a regular file (a FIFO)";
    case platform::FileType::Socket: return "not a regular file (a socket)";
    default: return "not a regular file (a device)";
  }
}

std::string unknown_kind_reason() {
  return "its name is none of the 66 data file names; give its kind with --kind NAME ('celkit help kinds' lists "
         "them)";
}

InputList find_inputs(const std::vector<std::string>& paths, bool recursive, int forced_kind) {
  InputList list;
  std::vector<InputFile> candidates;
  const Walk walk{recursive, candidates, list.notes};
  for (const std::string& arg : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path_of(arg), ec);
    if (ec || !fs::exists(status)) {
      list.notes.push_back(InputNote{InputNote::Failed, arg + ": " + (ec ? ec.message() : std::strerror(ENOENT))});
      continue;
    }
    if (fs::is_directory(status) && forced_kind >= 0) {
      list.notes.push_back(InputNote{InputNote::Failed, arg + ": a folder; --kind gives the kind of files named one by one"});
      continue;
    }
    if (fs::is_directory(status)) {
      const std::size_t before = candidates.size();
      // Notes of earlier arguments are already in the list. The position reached marks where those
      // of this folder begin, so that an earlier failure is not taken for one of this folder.
      const std::size_t notes_before = list.notes.size();
      scan_folder(walk, arg, "");
      const bool unreadable = std::any_of(list.notes.begin() + static_cast<std::ptrdiff_t>(notes_before),
                                          list.notes.end(), [](const InputNote& n) { return n.sort == InputNote::Failed; });
      // An unreadable folder has its own failure note by now, and a second one saying it holds no
      // data files would count it twice.
      if (candidates.size() == before && !unreadable) {
        // Finds out whether subfolders were passed over by the ending of the note scan_folder
        // writes for them, so the two texts must be changed together. Links to folders have
        // another ending and do not bring up the hint.
        const bool has_folders =
            std::any_of(list.notes.begin() + static_cast<std::ptrdiff_t>(notes_before), list.notes.end(),
                        [](const InputNote& n) { return n.line.ends_with("(searched with -r)"); });
        list.notes.push_back(InputNote{InputNote::Failed, arg + (recursive     ? ": no data files in this folder or below"
                                                                 : has_folders ? ": no data files in this folder (the "
                                                                                 "folders in it are searched with -r)"
                                                                               : ": no data files in this folder")});
      }
      continue;
    }
    // A forced kind wins over the name, so the name is looked up only when none was given.
    const int kind =
        forced_kind >= 0 ? forced_kind : cel::find_kind(cel::kind_name_of(path_of(arg).filename().string()));
    if (kind < 0) {
      list.notes.push_back(InputNote{InputNote::Failed, arg + ": " + unknown_kind_reason()});
      continue;
    }
    const std::string reason = unreadable_reason(arg);
    if (!reason.empty()) {
      list.notes.push_back(InputNote{InputNote::Failed, arg + ": " + reason});
      continue;
    }
    candidates.push_back(InputFile{arg, kind, ""});
  }

  // Output folder (subfolder and kind) -> the input taken for it.
  std::map<std::pair<std::string, int>, const InputFile*> taken;
  // These pointers, like those in the map above, point into candidates, which must not grow from
  // here on or they would dangle.
  std::vector<const InputFile*> kept;
  for (const InputFile& in : candidates) {
    std::error_code ec;
    // Compares the files themselves, so two paths or links to one file count as the same. The kind
    // must match as well: one file reached under two kind names is kept for both. If the
    // comparison fails it gives false, and the file goes on as a different one.
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const InputFile* k) {
      return k->kind == in.kind && fs::equivalent(path_of(k->path), path_of(in.path), ec);
    });
    if (same != kept.end()) {
      const std::string before = (*same)->path == in.path ? "named before" : "the same file as " + (*same)->path;
      list.notes.push_back(InputNote{InputNote::PassedOver, in.path + ": passed over, " + before});
      continue;
    }
    // emplace leaves an existing entry alone, so the first file keeps the output folder and the
    // later one is refused. Naming a/D_PLBARO.CVT and b/D_PLBARO.CVT collides, since both have the
    // subfolder "" and the same kind; found in different subfolders of one searched folder they do
    // not.
    const auto [it, fresh] = taken.emplace(std::make_pair(in.subfolder, in.kind), &in);
    if (!fresh) {
      list.notes.push_back(InputNote{InputNote::Failed, in.path + ": skipped, " + it->second->path +
                                                            " is already exported to " +
                                                            joined(in.subfolder, cel::ascii_lower(cel::kind_names[in.kind]))});
      continue;
    }
    kept.push_back(&in);
  }
  for (const InputFile* in : kept) list.files.push_back(*in);
  return list;
}

}  // namespace kit
