// celdump: converts one picture data file of the asset set into BMP files.
#include "driver/run.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  cel::State st;
  return cel::celdump_main(st, argc, argv);
}
