// The mixing steps of the JSON hashes: a 64-bit finaliser and an
// order-sensitive fold.
#pragma once

#include <cstdint>

namespace brevander {

// A 64-bit finaliser (the one of splitmix64): spreads every input bit over
// the whole word.
inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

// Folds `v` into `h`, order sensitive.
inline std::uint64_t fold(std::uint64_t h, std::uint64_t v) {
  return mix(h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)));
}

}  // namespace brevander
