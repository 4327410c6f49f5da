// The seven family converters. Each is called with the kind index and reads
// the open input of the State in the order of its family's file layout.
//
// Front ends do not call them one by one: `convert` is the one entry that
// celdump, celkit, the tests and the fuzz targets share. It opens the data
// file, sets up the page table, runs the family's converter and turns every
// way of failing into a fault value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture/fault.hpp"
#include "picture/state.hpp"

namespace cel {

void convert_portraits(State& st, std::int16_t kind);
void convert_morning(State& st, std::int16_t kind);
void convert_option(State& st, std::int16_t kind);
void convert_command_menu(State& st, std::int16_t kind);
void convert_finale(State& st, std::int16_t kind);
void convert_background(State& st, std::int16_t kind);
void convert_ending(State& st, std::int16_t kind);

// Calls the converter of the kind's family.
void dispatch(State& st, std::int16_t kind);

// Where the data file comes from: a path to open, or bytes held in memory
// (tests, fuzzing).
struct DataFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
  bool in_memory = false;
  static DataFile at(std::string path) { return DataFile{std::move(path), {}, false}; }
  static DataFile held(std::vector<std::uint8_t> bytes) { return DataFile{{}, std::move(bytes), true}; }
};

struct ConvertHooks {
  // Called once the data file is open, before anything else happens
  // (celdump shows its progress text here).
  std::function<void()> opened;
  // Called on a fault while the picture being drawn, if any, is still open
  // on the canvas; the canvas is then closed keeping what was drawn.
  std::function<void(const Fault&)> failing;
};

// One whole conversion of the data file as the given kind, on the State the
// caller has set up (in_path, the canvas's folder, window and observer, a
// watcher). Returns the fault that ended it, or nothing when it ran to the
// end. Pictures finished before a fault stay in place and the one being
// drawn is written as far as it got.
std::optional<Fault> convert(State& st, int kind, DataFile file, const ConvertHooks& hooks = {});

}  // namespace cel
