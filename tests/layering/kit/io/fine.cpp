// io below everything of celkit: may include the core.
#include "picture/state.hpp"
