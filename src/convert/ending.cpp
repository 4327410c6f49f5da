#include "convert/convert.hpp"

namespace cel {

void convert_ending(State&, std::int16_t) {}

}  // namespace cel
