// SPDX-License-Identifier: MIT
#include "block_copy.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define DAPPLE_X86 1
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#else
#include <cstring>
#endif

namespace dapple {
namespace {

// What a processor without SSE2 (or without CPUID) gets: 32-bit words throughout.
constexpr CopyDispatch kPlainDispatch{false, false, 0, CopyPath::kWords, CopyPath::kWords, CopyPath::kWords, 0, false};

// Up to 15 bytes, in the widest pieces that fit, each piece once.
inline void copySmall(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes >= 8) {
    uint32_t a, b, c, d;
    __builtin_memcpy(&a, src, 4);
    __builtin_memcpy(&b, src + 4, 4);
    __builtin_memcpy(&c, src + bytes - 8, 4);
    __builtin_memcpy(&d, src + bytes - 4, 4);
    __builtin_memcpy(dst, &a, 4);
    __builtin_memcpy(dst + 4, &b, 4);
    __builtin_memcpy(dst + bytes - 8, &c, 4);
    __builtin_memcpy(dst + bytes - 4, &d, 4);
  } else if (bytes >= 4) {
    uint32_t a, b;
    __builtin_memcpy(&a, src, 4);
    __builtin_memcpy(&b, src + bytes - 4, 4);
    __builtin_memcpy(dst, &a, 4);
    __builtin_memcpy(dst + bytes - 4, &b, 4);
  } else {
    for (size_t i = 0; i < bytes; ++i) dst[i] = src[i];
  }
}

void copyWords(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t words = bytes / 4;
  const size_t tail = bytes % 4;
#if DAPPLE_X86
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

#if DAPPLE_X86

// 16-byte pieces: the first and the last 16 bytes unaligned, everything in
// between in stores aligned on the destination, four at a time.
__attribute__((target("sse2"))) void copySse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes < 16) {
    copySmall(dst, src, bytes);
    return;
  }
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16));
  if (bytes > 32) {
    const size_t skip = 16 - (reinterpret_cast<uintptr_t>(dst) & 15);
    __m128i* d = reinterpret_cast<__m128i*>(dst + skip);
    const __m128i* s = reinterpret_cast<const __m128i*>(src + skip);
    size_t blocks = (bytes - skip) / 16;  // whole aligned blocks; the tail store covers the rest
    for (; blocks >= 4; blocks -= 4, d += 4, s += 4) {
      const __m128i x0 = _mm_loadu_si128(s), x1 = _mm_loadu_si128(s + 1);
      const __m128i x2 = _mm_loadu_si128(s + 2), x3 = _mm_loadu_si128(s + 3);
      _mm_store_si128(d, x0), _mm_store_si128(d + 1, x1), _mm_store_si128(d + 2, x2), _mm_store_si128(d + 3, x3);
    }
    for (; blocks > 0; --blocks, ++d, ++s) _mm_store_si128(d, _mm_loadu_si128(s));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + bytes - 16), tail);
}

// Stores that bypass the cache, for whole 64-byte lines only: a line that
// takes both kinds of store is written back twice (measured on runs of
// tiles: 20 times slower), so the partial lines at either end, which the
// neighbouring run shares, go through the cache.
__attribute__((target("sse2"))) void copyStreaming(uint8_t* dst, const uint8_t* src, size_t bytes) {
  const size_t head = (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63;
  if (bytes < head + 64) {
    copySse2(dst, src, bytes);
    return;
  }
  copySse2(dst, src, head);
  __m128i* d = reinterpret_cast<__m128i*>(dst + head);
  const __m128i* s = reinterpret_cast<const __m128i*>(src + head);
  const size_t lines = (bytes - head) / 64;
  for (size_t i = 0; i < lines; ++i, d += 4, s += 4) {
    const __m128i x0 = _mm_loadu_si128(s), x1 = _mm_loadu_si128(s + 1);
    const __m128i x2 = _mm_loadu_si128(s + 2), x3 = _mm_loadu_si128(s + 3);
    _mm_stream_si128(d, x0), _mm_stream_si128(d + 1, x1), _mm_stream_si128(d + 2, x2), _mm_stream_si128(d + 3, x3);
  }
  const size_t done = head + 64 * lines;
  copySse2(dst + done, src + done, bytes - done);
}

// 32-byte pieces, as copySse2 has 16-byte ones: the first and the last 32
// bytes unaligned, the rest in stores aligned on the destination, four at a
// time. For processors with AVX2 whose system saves the wide registers.
__attribute__((target("avx2"))) void copyAvx2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes <= 32) {
    if (bytes >= 16) {
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + bytes - 16), tail);
    } else {
      copySmall(dst, src, bytes);
    }
    return;
  }
  const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + bytes - 32));
  if (bytes > 64) {
    const size_t skip = 32 - (reinterpret_cast<uintptr_t>(dst) & 31);
    __m256i* d = reinterpret_cast<__m256i*>(dst + skip);
    const __m256i* s = reinterpret_cast<const __m256i*>(src + skip);
    size_t blocks = (bytes - skip) / 32;  // whole aligned blocks; the tail store covers the rest
    for (; blocks >= 4; blocks -= 4, d += 4, s += 4) {
      const __m256i x0 = _mm256_loadu_si256(s), x1 = _mm256_loadu_si256(s + 1);
      const __m256i x2 = _mm256_loadu_si256(s + 2), x3 = _mm256_loadu_si256(s + 3);
      _mm256_store_si256(d, x0), _mm256_store_si256(d + 1, x1), _mm256_store_si256(d + 2, x2),
          _mm256_store_si256(d + 3, x3);
    }
    for (; blocks > 0; --blocks, ++d, ++s) _mm256_store_si256(d, _mm256_loadu_si256(s));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), head);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + bytes - 32), tail);
}

// The string move starts slowly even where the processor makes it fast
// (ERMS, FSRM). Measured on an AMD processor with FSRM: alone on data in
// the L2 cache it catches the SSE2 loop up only at about 2 KiB, but on the
// runs of tiles of 1080p frames, which come from the L3 cache or memory,
// handing it the runs of 512 bytes or more made the frame 10 to 40 percent
// faster than handing it those of 2 KiB or more.
constexpr size_t kStringMoveFrom = 512;

void copyRepMovsb(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes < kStringMoveFrom) {
    copySse2(dst, src, bytes);
    return;
  }
  __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
}

struct Registers {
  unsigned a, b, c, d;
};

Registers cpuid(unsigned leaf, unsigned subleaf = 0) {
  Registers r{0, 0, 0, 0};
  __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
  return r;
}

// Processors before the Pentium may lack the instruction itself: it exists
// where the ID bit of EFLAGS can be flipped.
bool hasCpuid() {
#if defined(__i386__)
  unsigned before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "popfl\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000) != 0;
#else
  return true;
#endif
}

// The largest cache the deterministic cache leaves (Intel's 4, AMD's
// 0x8000001D) describe, or AMD's older L3 field.
size_t lastLevelCache(unsigned maxLeaf, unsigned maxExtendedLeaf, bool amd) {
  size_t largest = 0;
  const unsigned leaf = amd ? 0x8000001Du : 4u;
  if ((amd && maxExtendedLeaf >= leaf) || (!amd && maxLeaf >= leaf)) {
    for (unsigned sub = 0; sub < 16; ++sub) {
      const Registers r = cpuid(leaf, sub);
      if ((r.a & 0x1F) == 0) break;
      const size_t ways = ((r.b >> 22) & 0x3FF) + 1, partitions = ((r.b >> 12) & 0x3FF) + 1;
      const size_t line = (r.b & 0xFFF) + 1, sets = size_t(r.c) + 1;
      const size_t bytes = ways * partitions * line * sets;
      if (bytes > largest) largest = bytes;
    }
  }
  if (largest == 0 && amd && maxExtendedLeaf >= 0x80000006u) largest = size_t(cpuid(0x80000006u).d >> 18) * 512 * 1024;
  return largest;
}

// AVX's 32-byte registers are usable where the processor has OSXSAVE and
// the system has enabled the SSE and AVX state in XCR0.
bool wideRegistersSaved() {
  const Registers r = cpuid(1);
  if (!((r.c >> 27) & 1) || !((r.c >> 28) & 1)) return false;  // OSXSAVE, AVX
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 6) == 6;
}

CopyDispatch detect() {
  CopyDispatch d = kPlainDispatch;
  if (!hasCpuid()) return d;
  const Registers vendor = cpuid(0);
  const unsigned maxLeaf = vendor.a;
  // "AuthenticAMD" and "HygonGenuine" describe their caches in the AMD leaves.
  const bool amd = (vendor.b == 0x68747541u && vendor.d == 0x69746E65u) ||
                   (vendor.b == 0x6F677948u && vendor.d == 0x6E65476Eu);
  const unsigned maxExtendedLeaf = cpuid(0x80000000u).a;
  if (maxLeaf >= 1) d.sse2 = (cpuid(1).d >> 26) & 1;
  if (maxLeaf >= 7) {
    const Registers f = cpuid(7);
    d.fastStringMoves = ((f.b >> 9) & 1) || ((f.d >> 4) & 1);  // ERMS, FSRM
    d.avx2 = ((f.b >> 5) & 1) && wideRegistersSaved();
  }
  d.lastLevelCacheBytes = lastLevelCache(maxLeaf, maxExtendedLeaf, amd);
  if (!d.sse2) return d;
  // Measured on an AMD processor with FSRM: the string move wins on runs of
  // tiles but loses to the SSE2 loop on whole frames, and the AVX2 loop
  // beats both on runs of tiles (the string move's slow start costs most
  // on runs of a few hundred bytes). Processors without ERMS or FSRM are
  // not given the string move at all.
  d.inCache = d.avx2 ? CopyPath::kAvx2 : CopyPath::kSse2;
  d.tileRuns = d.avx2 ? CopyPath::kAvx2 : d.fastStringMoves ? CopyPath::kRepMovsb : CopyPath::kSse2;
  // A frame that does not fit in about three quarters of the last cache
  // evicts itself before it is read again: its stores may as well skip it.
  const size_t cache = d.lastLevelCacheBytes ? d.lastLevelCacheBytes : size_t(8) << 20;
  d.streamingFrom = cache / 4 * 3;
  d.beyondCache = CopyPath::kStreaming;
  return d;
}

#endif  // DAPPLE_X86

// The dispatch is worked out on first use and kept. Threads that find it
// missing each work it out (the same answer); the first to claim the slot
// stores it, so that no thread reads the slot while another writes it.
enum : uint32_t { kUnset, kStoring, kReady };
CopyDispatch g_dispatch;
uint32_t g_dispatchState = kUnset;
uint32_t g_forcedPath = 0;

CopyDispatch dispatch() {
  if (__atomic_load_n(&g_dispatchState, __ATOMIC_ACQUIRE) == kReady) return g_dispatch;
#if DAPPLE_X86
  const CopyDispatch d = detect();
#else
  const CopyDispatch d = kPlainDispatch;
#endif
  uint32_t expected = kUnset;
  if (__atomic_compare_exchange_n(&g_dispatchState, &expected, kStoring, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_RELAXED)) {
    g_dispatch = d;
    __atomic_store_n(&g_dispatchState, kReady, __ATOMIC_RELEASE);
  }
  return d;
}

}  // namespace

void BlockCopy::finish() const {
#if DAPPLE_X86
  if (streaming) __asm__ volatile("sfence" : : : "memory");
#endif
}

BlockCopy blockCopyOf(CopyPath path) {
  switch (path) {
#if DAPPLE_X86
    case CopyPath::kSse2: return {copySse2, false};
    case CopyPath::kRepMovsb: return {copyRepMovsb, false};
    case CopyPath::kStreaming: return {copyStreaming, true};
    case CopyPath::kAvx2: return {copyAvx2, false};
#endif
    default: return {copyWords, false};
  }
}

BlockCopy blockCopyFor(size_t frameBytes, CopyShape shape) {
  const CopyPath forced = static_cast<CopyPath>(__atomic_load_n(&g_forcedPath, __ATOMIC_RELAXED));
  if (forced != CopyPath::kAuto) return blockCopyOf(forced);
  const CopyDispatch d = dispatch();
  // Runs of tiles through the AVX2 loop stay in the cache at every size:
  // measured on an AMD processor at 3840 x 2160, streaming them took 1.3
  // times as long (their partial lines at both ends go through the cache).
  if (shape == CopyShape::kTileRuns && d.tileRuns == CopyPath::kAvx2) return blockCopyOf(d.tileRuns);
  if (d.streamingFrom && frameBytes >= d.streamingFrom) return blockCopyOf(d.beyondCache);
  return blockCopyOf(shape == CopyShape::kTileRuns ? d.tileRuns : d.inCache);
}

CopyDispatch copyDispatch() { return dispatch(); }

void forceCopyPath(CopyPath path) { __atomic_store_n(&g_forcedPath, static_cast<uint32_t>(path), __ATOMIC_RELAXED); }

}  // namespace dapple
