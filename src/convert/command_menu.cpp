#include "convert/convert.hpp"

namespace cel {

void convert_command_menu(State&, std::int16_t) {}

}  // namespace cel
