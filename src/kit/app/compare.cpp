/*
 * Brings both sides of a comparison to the same form, a list of exported inputs, and reports how
 * the two lists differ. run_compare drives it: side() reads an existing export in place or first
 * exports data files into a scratch subfolder, compare_exports pairs the results, then the gallery
 * and the summary are written from that one Comparison. Exporting is spread over a pool of threads
 * that share a counter; everything else runs on the calling thread. Trouble travels as exceptions
 * up to run_compare, which turns them into one line on the error stream and exit code 2.
 */
#include "kit/app/compare.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/export/compare_gallery.hpp"
#include "kit/export/export.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/model/compare.hpp"
#include "kit/model/exported.hpp"
#include "kit/model/inputs.hpp"

namespace fs = std::filesystem;

namespace kit {

namespace {

constexpr std::size_t kPicturesTold = 10;  // changed pictures named per input in the summary

// A name as the terminal is to show it: control characters as '?'.
std::string shown(const std::string& s) {
  // Works byte by byte, so the bytes of UTF-8 letters (0x80 and up) pass through unchanged.
  std::string out = s;
  for (char& c : out) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the `< 0x20` test; the
    // cast keeps it at 195.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// One side of the comparison as an export on disk: itself, or the export of
// its data files made in `scratch`.
std::vector<ExportedInput> side(const std::string& path, const std::string& scratch, CleanupList* cleanup) {
  std::error_code ec;
  if (!fs::exists(path_of(path), ec)) throw Error(path + ": No such file or directory");
  // Must stay the same test as needs_export in run_compare, which passes an empty `scratch` when
  // it expects this return.
  if (fs::is_directory(path_of(path), ec) && holds_export(path)) return read_export(path);
  const InputList inputs = find_inputs({path}, true);
  // Notes of any other sort are passed over here; a Failed one ends the whole comparison.
  for (const InputNote& n : inputs.notes) {
    if (n.sort == InputNote::Failed) throw Error(n.line);
  }
  if (inputs.files.empty()) throw Error(path + ": holds neither an export (its manifests) nor a data file");
  ExportOptions options;
  options.output = scratch;
  options.json = true;
  options.cleanup = cleanup;
  options.max_output = 4ull << 30;
  options.sync = false;  // scratch, removed when the comparison ends
  std::vector<ExportReport> reports(inputs.files.size());
  // The next file to export, shared by the workers. Each fetch hands out an index once, so no two
  // threads write the same element of `reports`, and the vector is sized beforehand so that it
  // does not move. With 3 files and 2 workers, the values 3 and 4 end the two loops.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < inputs.files.size(); i = next++) reports[i] = export_input(inputs.files[i], options);
  };
  {
    // The jthreads join when this block closes, so every report is complete before the loop below
    // reads it.
    std::vector<std::jthread> pool;
    // hardware_concurrency may return 0 when the number is not known.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Starts at 1 because the calling thread works too: 8 cores and 3 files start 2 threads, a
    // single file starts none.
    for (std::size_t k = 1; k < std::min(cores, inputs.files.size()); ++k) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        // A thread that cannot be started costs speed, not files: the workers already running and
        // this thread take the remaining indices.
        break;
      }
    }
    work();
  }
  // A damaged data file is compared as far as it was exported (its manifest
  // says where it failed); one whose export wrote nothing cannot be.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (!reports[i].ok && reports[i].pictures == 0 && !fs::exists(path_of(output_folder(options, inputs.files[i])), ec)) {
      throw Error(inputs.files[i].path + ": " + reports[i].message);
    }
  }
  return read_export(scratch);
}

// One line for one picture, for example "  P: size 32 x 32 -> 32 x 40, 1 pixel in 4,5 1 x 1".
// Added and removed pictures return early, since they have no counterpart to compare with. Control
// characters are still in the result; summary() passes it through shown().
std::string picture_line(const PictureChange& c) {
  std::string line = "  " + c.name + ": ";
  if (c.sort == PictureChange::Added) return line + "added (" + std::to_string(c.bw) + " x " + std::to_string(c.bh) + ")";
  if (c.sort == PictureChange::Removed) return line + "removed";
  std::vector<std::string> what;
  if (c.aw != c.bw || c.ah != c.bh) {
    what.push_back("size " + std::to_string(c.aw) + " x " + std::to_string(c.ah) + " -> " + std::to_string(c.bw) +
                   " x " + std::to_string(c.bh));
  }
  if (c.pixels > 0) {
    what.push_back(std::to_string(c.pixels) + (c.pixels == 1 ? " pixel" : " pixels") + " in " +
                   std::to_string(c.box_x) + "," + std::to_string(c.box_y) + " " + std::to_string(c.box_w) + " x " +
                   std::to_string(c.box_h));
  }
  if (!c.palette.empty()) {
    what.push_back(std::to_string(c.palette.size()) + (c.palette.size() == 1 ? " palette entry" : " palette entries"));
  }
  // Keeps the text before the first colon, so "x: 1" gives "x"; a fact without a colon is kept
  // whole, as find then returns npos.
  for (const std::string& f : c.facts) what.push_back(f.substr(0, f.find(':')));
  for (std::size_t k = 0; k < what.size(); ++k) line += (k ? ", " : "") + what[k];
  return line;
}

// Prints a block for each input that differs, then a closing line of totals. An input found on one
// side alone counts in `differ`, but its pictures are not added to the picture totals.
void summary(const Comparison& cmp, const CompareRun& run, std::ostream& out) {
  int differ = 0, changed = 0, added = 0, removed = 0;
  for (const InputChange& in : cmp.inputs) {
    if (!in.differs()) continue;
    ++differ;
    std::string head = shown(in.folder) + " (" + in.kind + "): ";
    if (in.only_a) {
      out << head << "only in " << shown(run.a) << "\n";
      continue;
    }
    if (in.only_b) {
      out << head << "only in " << shown(run.b) << "\n";
      continue;
    }
    int c = 0, a = 0, r = 0;
    // The conditional picks the counter to raise; whatever is neither added nor removed counts as
    // changed.
    for (const PictureChange& p : in.pictures) (p.sort == PictureChange::Added ? a : p.sort == PictureChange::Removed ? r : c) += 1;
    changed += c;
    added += a;
    removed += r;
    std::vector<std::string> parts;
    if (c) parts.push_back(std::to_string(c) + " changed");
    if (a) parts.push_back(std::to_string(a) + " added");
    if (r) parts.push_back(std::to_string(r) + " removed");
    if (!in.facts.empty()) {
      std::string facts = "facts differ:";
      for (const std::string& f : in.facts) facts += " " + f.substr(0, f.find(':'));
      parts.push_back(facts);
    }
    for (std::size_t k = 0; k < parts.size(); ++k) head += (k ? ", " : "") + parts[k];
    out << head << "\n";
    // The full counts are already in the head line, so the cut loses names, not numbers: of 13
    // pictures 10 are named and "and 3 more" follows.
    for (std::size_t k = 0; k < in.pictures.size() && k < kPicturesTold; ++k) out << shown(picture_line(in.pictures[k])) << "\n";
    if (in.pictures.size() > kPicturesTold) out << "  … and " << in.pictures.size() - kPicturesTold << " more\n";
  }
  out << "celkit: " << (differ == 0 ? "no difference" : std::to_string(differ) + " of " + std::to_string(cmp.inputs.size()) +
                                                            " inputs differ");
  if (differ) {
    out << ": " << changed << (changed == 1 ? " picture" : " pictures") << " changed, " << added << " added, " << removed
        << " removed";
  } else {
    out << " in " << cmp.inputs.size() << (cmp.inputs.size() == 1 ? " input" : " inputs");
  }
  if (!run.output.empty()) out << "; the gallery in " << shown((path_of(run.output) / "index.html").string());
  out << "\n";
}

}  // namespace

int run_compare(const CompareRun& run, const Console& console, CleanupList* cleanup) {
  try {
    // The scratch folder for exports made on the fly, in the system's
    // temporary folder (not in DIR, which a killed run would leave it in),
    // removed with everything below it however the comparison ends (an
    // interruption too: it is listed for the signal watcher).
    std::optional<Folder> parent;
    // Declared after `parent`, from which it is built, so it is destroyed first, while that Folder
    // still exists.
    std::optional<ScratchFolder> scratch;
    // Makes the scratch folder at the first call and reuses it at the second, so both sides share
    // one folder with "a" and "b" below it. Comparing two existing exports creates nothing.
    const auto scratch_for = [&](const std::string& name) {
      if (!scratch) {
        std::error_code ec;
        std::string base = fs::temp_directory_path(ec).string();
        // Without a usable temporary folder the scratch goes into the current directory.
        if (ec) base = ".";
        parent.emplace(Folder::named(base));
        scratch.emplace(*parent, cleanup);
      }
      return scratch->path() + "/" + name;
    };
    const auto needs_export = [](const std::string& p) {
      std::error_code ec;
      return !(fs::is_directory(path_of(p), ec) && holds_export(p));
    };
    // A missing path also counts as needing an export; side() then throws its error. The sides are
    // prepared one after the other, so trouble with `a` ends the run before `b` is touched.
    const std::vector<ExportedInput> a = side(run.a, needs_export(run.a) ? scratch_for("a") : "", cleanup);
    const std::vector<ExportedInput> b = side(run.b, needs_export(run.b) ? scratch_for("b") : "", cleanup);
    const Comparison cmp = compare_exports(a, b, !run.output.empty());
    // Comes before the summary, whose last line names the gallery's index.html; an exception here
    // leaves that line unprinted.
    if (!run.output.empty()) write_compare_gallery(run.output, cmp, run.a, run.b, cleanup);
    if (!run.quiet) summary(cmp, run, console.out);
    return cmp.differs() ? 1 : 0;
  } catch (const Error& e) {
    console.err << "celkit: " << shown(e.what()) << "\n";
  } catch (const std::bad_alloc&) {
    // Has to precede the std::exception handler, which would catch bad_alloc as well.
    console.err << "celkit: insufficient memory.\n";
  } catch (const std::exception& e) {
    console.err << "celkit: " << shown(e.what()) << "\n";
  }
  // Reached from the handlers alone, so trouble is not mistaken for the 1 that means a difference.
  return 2;
}

}  // namespace kit
