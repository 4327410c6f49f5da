#include "convert/convert.hpp"

namespace cel {

void convert_portraits(State&, std::int16_t) {}

}  // namespace cel
