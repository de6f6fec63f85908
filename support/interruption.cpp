// SPDX-License-Identifier: MIT
// What both platforms' interruption code shares.
#include <cstdlib>
#include <cstring>

#include "interruption.h"

namespace dapple {

bool reachedTestStage(const char* wanted, const char* stage) {
  if (!wanted) return false;
  const size_t n = std::strlen(stage);
  if (std::strncmp(wanted, stage, n) != 0 || (wanted[n] != 0 && wanted[n] != ':')) return false;
  // Counted per name: "writing:3" is the third time the program writes.
  static int seen[8] = {};
  static const char* names[8] = {};
  int slot = 0;
  while (slot < 7 && names[slot] && std::strcmp(names[slot], stage) != 0) ++slot;
  names[slot] = stage;
  const int times = wanted[n] == ':' ? std::atoi(wanted + n + 1) : 1;
  return ++seen[slot] == times;
}

}  // namespace dapple
