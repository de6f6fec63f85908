// The tile transition renderer: portable C++, no platform header.
//
// Composes one frame of the transition from clip A to clip B inside a
// rectangle of a 24-bit bitmap, whose rows are counted in memory order. The
// rectangle is cut into 10 x 10 tiles; a tile shows B once the progress, in
// whole hundredths, reaches the tile's threshold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dapple {

// One frame's arguments, as the host's frame record gives them.
struct TransitionFrame {
  uint8_t* dstBits = nullptr;          // destination pixel array
  const void* dstHeader = nullptr;     // BITMAPINFOHEADER; only biWidth is read
  const uint8_t* srcABits = nullptr;   // clip A, same geometry
  const uint8_t* srcBBits = nullptr;   // clip B, same geometry
  uint32_t progressBits = 0;           // IEEE-754 single: 0 is all A, 1 all B
  int32_t left = 0;                    // first pixel column of the region
  int32_t row = 0;                     // first row, in memory order
  int32_t width = 0;                   // region width in pixels
  int32_t height = 0;                  // region height in rows
};

// Bytes per row of a 24-bit bitmap `bitmapWidth` pixels wide, padded to a
// multiple of 4; 0 when it does not fit in size_t.
size_t bitmapStride(int32_t bitmapWidth);

// The progress in whole hundredths: progress x 100 formed exactly in double
// precision and truncated toward zero. NaN and infinities give 0; finite
// values beyond the 32-bit range saturate.
int32_t progressLevel(float progress);

// Tile size along one side of the region: side / 10, at least 1.
int32_t tileSide(int32_t regionSide);

// Writes the region of the destination and nothing else. A region that is
// empty, does not lie within the bitmap's width, or would need a null pointer
// or an address beyond the end of memory writes nothing.
void renderTransition(const TransitionFrame& frame);

}  // namespace dapple
