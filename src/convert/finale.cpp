#include "convert/convert.hpp"

namespace cel {

void convert_finale(State&, std::int16_t) {}

}  // namespace cel
