// The output canvas: a picture cut into bands that go to the file and come
// back must give the same bytes as one held whole; short writes are errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "picture/bmp.hpp"
#include "picture/fault.hpp"
#include "support/harness.hpp"

namespace {

using test::Bytes;

// Draws the same scattered spans (rows in random order, revisited) on a
// w x h canvas held within `window` bytes.
Bytes scribble(int w, int h, std::size_t window, std::size_t* bands = nullptr) {
  test::TempDir dir;
  cel::State st;
  st.out_fp.set_folder(dir.path());
  st.out_fp.set_window(window);
  for (int i = 0; i < 256; ++i) st.palette[i] = static_cast<std::uint16_t>(i * 129);
  std::strcpy(st.out_name, "s.bmp");
  st.canvas_w = static_cast<std::int16_t>(w);
  st.canvas_h = static_cast<std::int16_t>(h);
  cel::create_picture(st);
  cel::begin_bmp(st);
  std::mt19937 rng(42);
  for (int i = 0; i < 3000; ++i) {
    const int y = static_cast<int>(rng() % static_cast<unsigned>(h));
    const int x = static_cast<int>(rng() % static_cast<unsigned>(w));
    const int n = std::min(w - x, static_cast<int>(rng() % 40));
    std::memset(st.out_fp.row(y) + x, static_cast<int>(rng() % 255 + 1), static_cast<std::size_t>(n));
  }
  if (bands) *bands = st.out_fp.bands();
  cel::close_picture(st);
  return test::read_file(dir.file("s.bmp"));
}

TEST(Canvas, BandsGiveTheSameFileAsOneBuffer) {
  std::size_t bands_small = 0, bands_big = 0;
  const Bytes whole = scribble(320, 256, 8u << 20, &bands_big);
  const Bytes tiny = scribble(320, 256, 320, &bands_small);    // one row per band
  const Bytes some = scribble(320, 256, 10000, &bands_small);  // a few rows per band
  EXPECT_EQ(bands_big, 1u);
  EXPECT_GT(bands_small, 4u);
  ASSERT_EQ(whole.size(), 320u * 256 + 1078);
  EXPECT_EQ(whole, tiny);
  EXPECT_EQ(whole, some);
}

TEST(Canvas, UntouchedBandsComeOutBlank) {
  // Only the top rows are drawn; every band below must still be written as zeros.
  test::TempDir dir;
  cel::State st;
  st.out_fp.set_folder(dir.path());
  st.out_fp.set_window(64 * 4);
  std::strcpy(st.out_name, "b.bmp");
  st.canvas_w = 64;
  st.canvas_h = 100;
  cel::create_picture(st);
  cel::begin_bmp(st);
  st.out_fp.row(0)[3] = 5;
  cel::close_picture(st);
  const Bytes f = test::read_file(dir.file("b.bmp"));
  ASSERT_EQ(f.size(), 64u * 100 + 1078);
  const test::Bmp b = test::parse_bmp(f);
  EXPECT_EQ(b.at(3, 0), 5);
  std::size_t non_zero = 0;
  for (auto v : b.pixels) non_zero += v != 0;
  EXPECT_EQ(non_zero, 1u);
}

TEST(Canvas, ShortWriteIsAWriteError) {
  // A file size limit of 2000 bytes (SIGXFSZ ignored, as both programs do)
  // cuts every write past it short, as a full disk would.
  test::TempDir dir;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_action = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 2000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (std::size_t window : {std::size_t{8} << 20, std::size_t{1000}}) {
    cel::State st;
    st.out_fp.set_folder(dir.path());
    st.out_fp.set_window(window);
    std::strcpy(st.out_name, "cut.bmp");
    st.canvas_w = 96;
    st.canvas_h = 64;
    cel::create_picture(st);
    cel::begin_bmp(st);
    try {
      // With a small window the first bands to leave memory meet the limit.
      for (int y = 0; y < 64; ++y) st.out_fp.row(y)[0] = 1;
      cel::close_picture(st);
      ADD_FAILURE() << "no error for a write cut short";
    } catch (const cel::Fault& f) {
      EXPECT_EQ(f.kind(), cel::FaultKind::Write);
      EXPECT_EQ(st.out_fp.error_number(), EFBIG);
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_action);
}

// Pictures made one after another on a file system nearly full (a tmpfs of
// 256 KiB; needs the right to mount, skipped elsewhere): each is begun when
// the space free then holds it and the reserve, and refused before a byte
// of it is written when not, whatever the pictures before it left; so the
// free space is asked again for each picture when it is short.
TEST(Canvas, EachPictureOnANearlyFullDiskFindsItsRoomOrIsRefused) {
  test::TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    const std::string& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  cel::State st;
  st.out_fp.set_folder(dir.path());
  int made = 0, refused = 0;
  for (int i = 0; i < 40 && refused == 0; ++i) {
    std::snprintf(st.out_name, sizeof st.out_name, "p%02d.bmp", i);
    st.canvas_w = 160;
    st.canvas_h = static_cast<std::int16_t>(100 + 20 * (i % 3));
    const std::uint64_t need = 160u * static_cast<std::uint64_t>(st.canvas_h) + 1078 + cel::Canvas::kFreeSpaceReserve;
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    const bool room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >= need;
    cel::create_picture(st);
    const std::optional<cel::FaultKind> fault = test::fault_of([&] { cel::begin_bmp(st); });
    if (room) {
      ASSERT_EQ(fault, std::nullopt) << "picture " << i;
      st.out_fp.row(0)[0] = 7;
      cel::close_picture(st);
      EXPECT_EQ(std::filesystem::file_size(dir.file(st.out_name)), need - cel::Canvas::kFreeSpaceReserve);
      ++made;
    } else {
      ASSERT_EQ(fault, cel::FaultKind::Write) << "picture " << i;
      EXPECT_EQ(st.out_fp.error_number(), ENOSPC);
      st.out_fp.close_quietly();
      EXPECT_EQ(std::filesystem::file_size(dir.file(st.out_name)), 0u);
      ++refused;
    }
  }
  EXPECT_GE(made, 2);
  EXPECT_EQ(refused, 1);
}

TEST(Canvas, PictureNameHeldByAnythingButARegularFileIsNotCreated) {
  test::TempDir dir;
  const std::string victim = dir.file("victim.txt");
  {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
  }
  ASSERT_EQ(::symlink("victim.txt", dir.file("link.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/new.txt", dir.file("dangling.bmp").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.bmp").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.bmp").c_str(), 0755), 0);
  for (const char* name : {"link.bmp", "dangling.bmp", "fifo.bmp", "folder.bmp"}) {
    SCOPED_TRACE(name);
    cel::Canvas canvas;
    canvas.set_folder(dir.path());
    EXPECT_FALSE(canvas.create(name));
    EXPECT_NE(canvas.error_number(), 0);
  }
  EXPECT_EQ(test::read_file(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));

  // A hard link: the picture gets a file of its own; the other name keeps
  // its content.
  ASSERT_EQ(::link(victim.c_str(), dir.file("hard.bmp").c_str()), 0);
  cel::State st;
  st.out_fp.set_folder(dir.path());
  std::strcpy(st.out_name, "hard.bmp");
  st.canvas_w = 8;
  st.canvas_h = 8;
  cel::create_picture(st);
  cel::begin_bmp(st);
  cel::close_picture(st);
  EXPECT_EQ(test::read_file(victim).size(), 7u);
  EXPECT_EQ(test::read_file(dir.file("hard.bmp")).size(), 1078u + 64u);
}

}  // namespace
