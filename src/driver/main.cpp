// celdump: converts one picture data file of the asset set into BMP files.
#include "driver/process.hpp"
#include "driver/run.hpp"

int main(int argc, char** argv) {
  cel::prepare_process();
  cel::State st;
  return cel::celdump_main(st, argc, argv);
}
