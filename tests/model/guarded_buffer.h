// SPDX-License-Identifier: MIT
// A pixel buffer with guard bytes on both sides, so that a test sees any
// write outside the bytes it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace model {

inline constexpr size_t kGuardBytes = 64;

// A small deterministic generator, so that every run sees the same bytes.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16);
  }
  uint32_t below(uint32_t bound) { return bound ? next() % bound : 0; }

 private:
  uint64_t state_;
};

class GuardedBuffer {
 public:
  // `bytes` usable bytes; guards are filled with `guard`, the inside with
  // pseudo-random bytes from `seed`.
  GuardedBuffer(size_t bytes, uint64_t seed, uint8_t guard = 0xA5)
      : storage_(bytes + 2 * kGuardBytes, guard) {
    Random random(seed);
    for (size_t i = 0; i < bytes; ++i) storage_[kGuardBytes + i] = static_cast<uint8_t>(random.next());
  }
  uint8_t* data() { return storage_.data() + kGuardBytes; }
  const uint8_t* data() const { return storage_.data() + kGuardBytes; }
  size_t size() const { return storage_.size() - 2 * kGuardBytes; }
  // Every byte, guards included.
  const std::vector<uint8_t>& all() const { return storage_; }
  void fill(uint8_t value) {
    for (size_t i = 0; i < size(); ++i) data()[i] = value;
  }

 private:
  std::vector<uint8_t> storage_;
};

// The index of the first byte where two buffers differ, or -1.
inline long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

}  // namespace model
