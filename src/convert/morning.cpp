#include "convert/convert.hpp"

namespace cel {

void convert_morning(State&, std::int16_t) {}

}  // namespace cel
