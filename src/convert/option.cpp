#include "convert/convert.hpp"

namespace cel {

void convert_option(State&, std::int16_t) {}

}  // namespace cel
