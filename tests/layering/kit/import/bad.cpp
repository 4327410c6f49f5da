// import reaching into export: the layering check refuses this file.
#include "kit/export/export.hpp"
