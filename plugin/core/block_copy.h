// SPDX-License-Identifier: MIT
// Block copy of pixel bytes, chosen once per frame for the processor and the
// amount the frame writes.
//
// The Win32 module links no C runtime, so it cannot call the library's
// memcpy; these copies are its own, and the frei0r module shares them so
// that both show the same speed. No copy is ever asked to move a block onto
// an overlapping one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dapple {

// The ways a block can be copied. Every processor can take kWords; the
// others are chosen only where the processor has what they need.
enum class CopyPath : uint32_t {
  kAuto = 0,      // not chosen yet, or: let the processor decide
  kWords,         // 32-bit words, then 0 to 3 bytes: any processor
  kSse2,          // 16-byte loads and stores, aligned on the destination
  kRepMovsb,      // the string move for 512 bytes or more, SSE2 below: for
                  // processors with fast string moves (ERMS, FSRM)
  kStreaming,     // 16-byte stores that bypass the cache, for frames far beyond it
  kAvx2,          // 32-byte loads and stores, aligned on the destination
};

using CopyFn = void (*)(uint8_t* dst, const uint8_t* src, size_t bytes);

// The copy for one frame. finish() makes streaming stores visible to every
// other processor before the renderer returns.
struct BlockCopy {
  CopyFn fn;
  bool streaming;
  void operator()(uint8_t* dst, const uint8_t* src, size_t bytes) const { fn(dst, src, bytes); }
  void finish() const;
};

// How a frame's bytes are copied: whole rows (the endpoints), or runs of
// tiles that alternate between the clips, which favour other copies while
// the frame fits in the cache.
enum class CopyShape { kWholeRows, kTileRuns };

// The copy for a frame that writes `frameBytes` bytes in all.
BlockCopy blockCopyFor(size_t frameBytes, CopyShape shape = CopyShape::kWholeRows);

// The copy one path gives, whatever the processor (for tests and benchmarks
// that time or check each path on its own).
BlockCopy blockCopyOf(CopyPath path);

// What the processor supports, and the paths the dispatch takes on it.
struct CopyDispatch {
  bool sse2;
  bool fastStringMoves;        // ERMS or FSRM
  size_t lastLevelCacheBytes;  // 0 where the processor does not say
  CopyPath inCache;            // for whole rows of frames that fit in the cache
  CopyPath tileRuns;           // for runs of tiles of frames that fit in the cache
  CopyPath beyondCache;        // for frames of streamingFrom bytes or more
  size_t streamingFrom;
  bool avx2;                   // and the system saves its registers
};
CopyDispatch copyDispatch();

// Makes blockCopyFor use `path` for every frame, or the processor's own
// choice again with kAuto. For tests that run each path through the renderer.
void forceCopyPath(CopyPath path);

}  // namespace dapple
