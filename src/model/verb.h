// The six operation kinds of a JSON Patch, shared by the patch reader and by
// diff, which writes four of them.
#pragma once

#include <cstdint>

namespace brevander {

enum class Verb : std::uint8_t { Add = 0, Remove = 1, Replace = 2, Move = 3, Test = 4, Copy = 5 };

}  // namespace brevander
