// Block copy of pixel bytes: 32-bit words, then the remaining 0 to 3 bytes.
//
// The plug-in links no C runtime, so it cannot call the library's memcpy;
// this copy is its own. It also tolerates dst == src, which the renderer
// relies on when the destination is clip A's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dapple {

inline void copyBlock(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t words = bytes / 4;
  const size_t tail = bytes % 4;
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  // The string move copies in 32-bit words and runs at the speed of the
  // processor's own block copy on every x86 made this century.
  __asm__ volatile("rep movsl" : "+D"(dst), "+S"(src), "+c"(words) : : "memory");
#else
  for (; words > 0; --words, dst += 4, src += 4) {
    uint32_t word;
    std::memcpy(&word, src, 4);
    std::memcpy(dst, &word, 4);
  }
#endif
  for (size_t i = 0; i < tail; ++i) dst[i] = src[i];
}

}  // namespace dapple
