// celdump: converts one picture data file of the asset set into BMP files.
#include "driver/run.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  platform::Arguments args(argc, argv);
  cel::State st;
  return cel::celdump_main(st, args.count(), args.values());
}
