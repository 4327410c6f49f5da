#include "kit/app/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "format/kinds.hpp"
#include "kit/app/progress.hpp"
#include "kit/export/gallery.hpp"
#include "kit/export/work_pool.hpp"
#include "kit/io/error.hpp"
#include "kit/io/files.hpp"
#include "kit/io/spare_cores.hpp"
#include "kit/model/inputs.hpp"
#include "picture/canvas.hpp"
#include "platform/process.hpp"

namespace kit {

namespace {

namespace fs = std::filesystem;

int default_jobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string count_of(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Jobs that the limit of open files leaves room for: a job holds at most six
// descriptors at once (its output folder, the scratch folder, the data file,
// a picture being made, the bitmap a PNG is read from, the PNG), and a few
// are kept for the standard streams and the rest of the program.
std::size_t jobs_within_descriptor_limit() {
  constexpr std::uint64_t kPerJob = 6;
  constexpr std::uint64_t kKept = 8;
  const std::uint64_t limit = platform::open_file_limit();
  if (limit == 0) return 1024;
  if (limit < kKept + kPerJob) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(1024, (limit - kKept) / kPerJob));
}

// The inputs of one run and what became of each.
class Batch {
 public:
  Batch(const ExportRun& run, const ExportOptions& options, const InputList& inputs, Progress& progress)
      : run_(run), options_(options), inputs_(inputs), progress_(progress), reports_(inputs.files.size()),
        started_(inputs.files.size(), 0) {}

  // Every input exported by `threads` threads (this one among them): as
  // many as there are inputs convert them, the others (and each converting
  // thread that has nothing of its own to do) make the pictures that the
  // conversions finished.
  void export_all(const std::vector<std::int64_t>& sizes, std::size_t threads);
  // --html: the index of every input of the run. Returns false when it
  // could not be written.
  bool write_index();
  // The closing lines; returns the exit code.
  int finish(bool gallery_failed);

 private:
  void work();
  void converter_done();
  void export_one(std::size_t i);
  void say(const std::string& line) {
    if (!run_.quiet) progress_.say(line);
  }

  const ExportRun& run_;
  ExportOptions options_;
  const InputList& inputs_;
  Progress& progress_;
  std::vector<std::int64_t> sizes_;
  std::vector<std::size_t> order_;
  std::vector<ExportReport> reports_;
  std::vector<char> started_;
  std::atomic<std::size_t> next_{0};
  std::optional<WorkPool> pool_;  // with more than one thread
  std::mutex converters_mutex_;
  std::size_t converters_ = 0;       // threads that take inputs
  std::size_t converters_done_ = 0;  // of them, those that found none left
  // A full device fails every input after it the same way: once one input
  // meets it, no new one is started.
  std::atomic<int> device_full_{0};  // the errno that said so
};

void Batch::export_all(const std::vector<std::int64_t>& sizes, std::size_t threads) {
  sizes_ = sizes;
  if (inputs_.files.empty()) threads = 1;
  const std::size_t workers = std::min(threads, inputs_.files.size());
  if (threads > 1) {
    // Pictures waiting for a thread hold at most one canvas window each
    // thread, and four of them a thread.
    const std::uint64_t window = options_.canvas_window > 0 ? options_.canvas_window : cel::Canvas::kDefaultWindow;
    pool_.emplace(window * threads, 4 * threads);
    options_.pool = &*pool_;
  }
  converters_ = std::max<std::size_t>(1, workers);
  // With several workers the largest inputs start first, so that no large
  // one is left to run alone at the end while the other workers wait; one
  // worker takes them in the order given.
  order_.resize(inputs_.files.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  if (workers > 1) {
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return sizes_[a] > sizes_[b]; });
  }
  std::vector<std::jthread> pool;
  for (std::size_t k = 1; k < threads; ++k) {
    try {
      if (k < workers) {
        pool.emplace_back([this] { work(); });
      } else {
        pool.emplace_back([this] { pool_->serve(); });
      }
    } catch (const std::system_error&) {
      // No more threads to be had (memory, process limit): fewer jobs.
      std::lock_guard lock(converters_mutex_);
      converters_ = pool.size() < workers ? pool.size() + 1 : converters_;
      break;
    }
  }
  work();
}

void Batch::work() {
  for (;;) {
    // Pictures that wait for a thread go before a new input: they are of
    // inputs already begun, the largest first.
    if (pool_) {
      while (pool_->run_one()) {
      }
    }
    const std::size_t n = next_++;
    if (n >= order_.size()) break;
    const std::size_t i = order_[n];
    if (device_full_.load() != 0) continue;
    started_[i] = 1;
    // Memory may run out anywhere here (a tight ulimit -v): that input
    // fails, the others go on, and no exception leaves the thread.
    try {
      export_one(i);
    } catch (const std::bad_alloc&) {
      reports_[i].ok = false;
      try {
        reports_[i].message = "insufficient memory.";
        say("celkit: " + inputs_.files[i].path + ": insufficient memory.");
      } catch (const std::bad_alloc&) {
      }
    }
  }
  converter_done();
  if (options_.spare_cores != nullptr) options_.spare_cores->give(1);
  // Then the pictures of the inputs still being converted.
  if (pool_) pool_->serve();
}

// Once no thread takes inputs any more, nothing new comes to the pool but
// from the conversions still running, which wait for their own pictures:
// the threads that serve it stop when it is empty.
void Batch::converter_done() {
  std::lock_guard lock(converters_mutex_);
  if (++converters_done_ == converters_ && pool_) pool_->close();
}

void Batch::export_one(std::size_t i) {
  const InputFile& input = inputs_.files[i];
  progress_.file_started(input.path);
  std::int64_t counted = 0;  // bytes of this input shown as done
  reports_[i] = export_input(input, options_, [&](std::int64_t at) {
    const std::int64_t now = std::min(at, sizes_[i]);
    if (now > counted) progress_.bytes_done(now - counted);
    counted = std::max(counted, now);
    progress_.picture_done();
  });
  progress_.bytes_done(sizes_[i] - counted);
  progress_.file_done();
  const ExportReport& r = reports_[i];
  if (!r.ok) {
    say("celkit: " + input.path + ": " + r.message);
    if (is_full_device(r.error_number)) device_full_ = r.error_number;
  } else if (run_.verbose > 0) {
    say("celkit: " + input.path + ": " + count_of(r.pictures, "picture", "pictures") + " in " +
        output_folder(options_, input));
  }
}

bool Batch::write_index() {
  // The index lists every input of the run, in input order; one whose
  // export failed before its page was made gets a card with the message.
  std::vector<GalleryCard> cards;
  for (std::size_t i = 0; i < inputs_.files.size(); ++i) {
    if (reports_[i].card) {
      cards.push_back(*reports_[i].card);
      continue;
    }
    GalleryCard c;
    c.kind = cel::kind_names[inputs_.files[i].kind];
    c.family = cel::family_name(cel::family_of(inputs_.files[i].kind));
    c.input = inputs_.files[i].path;
    c.complete = false;
    c.error = reports_[i].message;
    cards.push_back(std::move(c));
  }
  try {
    std::vector<std::string> not_exported;
    for (const InputNote& n : inputs_.notes) {
      if (n.sort == InputNote::Failed) not_exported.push_back(n.line);
    }
    write_gallery_index(options_.output, cards, not_exported, options_.sync);
  } catch (const std::exception& e) {
    say(std::string("celkit: ") + e.what());
    return false;
  }
  return true;
}

int Batch::finish(bool gallery_failed) {
  // Every path given and every input found counted once: exported, failed
  // (not started counts as failed) or passed over.
  long long pictures = 0;
  int exported = 0;
  int failed = inputs_.count(InputNote::Failed);
  int not_started = 0;
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    pictures += reports_[i].pictures;
    if (!started_[i]) ++not_started;
    else if (reports_[i].ok) ++exported;
    else ++failed;
  }
  if (not_started > 0) {
    say("celkit: " + count_of(not_started, "input", "inputs") + " not started: " + options_.output + ": " +
        std::strerror(device_full_.load()));
  }
  failed += not_started;
  const int passed_over = inputs_.count(InputNote::PassedOver);
  const int total = exported + failed + passed_over;
  progress_.stop();
  std::string summary = "celkit: " + std::to_string(exported) + " of " + count_of(total, "input", "inputs") + " exported";
  if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
  if (passed_over > 0) summary += ", " + std::to_string(passed_over) + " passed over";
  summary += "; " + count_of(pictures, "picture", "pictures") + " in " + options_.output;
  say(summary);
  return failed == 0 && !gallery_failed ? 0 : 1;
}

}  // namespace

int run_export(const ExportRun& run, const Console& console, CleanupList* cleanup) {
  const InputList inputs = find_inputs(run.paths, run.recursive, run.kind);
  ExportOptions options = run.options;
  SpareCores spare_cores;
  options.spare_cores = &spare_cores;
  options.format = picture_format(run.format);
  options.cleanup = cleanup;
  options.sync = !run.no_sync;

  std::vector<std::int64_t> sizes(inputs.files.size(), 0);
  std::int64_t total_bytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path_of(inputs.files[i].path), ec);
    sizes[i] = ec ? 0 : static_cast<std::int64_t>(n);
    total_bytes += sizes[i];
  }

  ProgressStyle style{console.err_is_terminal && !run.quiet, console.terminal_escapes, console.columns};
  Progress progress(console.err, style, static_cast<int>(inputs.files.size()), total_bytes);
  Batch batch(run, options, inputs, progress);
  auto say = [&](const std::string& line) {
    if (!run.quiet) progress.say(line);
  };
  for (const InputNote& note : inputs.notes) {
    const bool shown = note.sort == InputNote::Failed || (note.sort == InputNote::PassedOver && run.verbose > 0) ||
                       run.verbose > 1;
    if (shown) say("celkit: " + note.line);
  }
  // The entries of the folders that are no data files: a count with -v, each with -vv.
  const int left_alone = inputs.count(InputNote::LeftAlone);
  if (run.verbose == 1 && left_alone > 0) {
    say("celkit: " + count_of(left_alone, "other entry", "other entries") + " of the folders left alone (-vv lists " +
        (left_alone == 1 ? "it)" : "them)"));
  }

  std::error_code ec;
  try {
    ec = make_folders(options.output, options.sync);
  } catch (const Error& e) {
    say(std::string("celkit: ") + e.what());
    return 1;
  }
  if (ec) {
    say("celkit: cannot create the folder " + options.output + ": " + ec.message());
    return 1;
  }
  const std::size_t jobs =
      std::min(static_cast<std::size_t>(run.jobs > 0 ? run.jobs : default_jobs()), jobs_within_descriptor_limit());
  // The jobs that convert no input from the start are spare cores for the
  // stripes of a sheet, and so is each converting one once no input is left.
  spare_cores.give(static_cast<int>(jobs - std::min(jobs, inputs.files.size())));
  batch.export_all(sizes, jobs);
  const bool gallery_failed = options.html && !batch.write_index();
  return batch.finish(gallery_failed);
}

}  // namespace kit
