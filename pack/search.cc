/*
 * Builds the table of the bytes searched for.
 */
#include "pack/search.h"

#include <initializer_list>

namespace strpack::pack {

Targets MakeTargets(char delimiter) {
  Targets targets{delimiter, true, {}};
  // The filler never matches: a byte 0x80 looks up entry 0, which NUL always takes.
  for (uint8_t& entry : targets.table) entry = 0x80;
  for (const char target : {delimiter, '\r', '\0'}) {
    const auto u = static_cast<uint8_t>(target);
    uint8_t* const entry = &targets.table[u & 0x0F];
    if (u > 0x7F || (*entry != 0x80 && *entry != u)) targets.by_table = false;
    *entry = u;
  }
  return targets;
}

}  // namespace strpack::pack
