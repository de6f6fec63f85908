// SPDX-License-Identifier: MIT
// The tile transition renderer: portable C++, no platform or host header.
//
// Composes one frame of the transition from clip A to clip B inside a
// rectangle of three pixel buffers of one geometry. The rectangle is cut into
// 10 x 10 tiles; a tile shows B once the progress, in whole hundredths,
// reaches the tile's threshold. A window may instead follow the settings'
// pattern (tile_pattern.h): another grid, order and softness. Tile row 0 is the rectangle's first row in
// the order its rows are walked (see TileRegion::rowStep).
//
// Contract, for both entry points:
// - The caller owns every buffer; the renderer keeps no pointer past the call
//   and allocates nothing.
// - It writes only the destination's region: no byte of another column, row
//   or row padding, and no byte of either clip.
// - The destination may be clip A's very buffer (then only B's tiles are
//   written). It must not share a byte with clip B.
// - Calls are independent: several threads may render at once as long as
//   their destination regions do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dapple {

struct TilePattern;  // tile_pattern.h

// How a pixel's bytes are read where soft tiles blend A and B: channels of
// one byte, of two (native order) or single-precision floats. Hard tiles
// copy pixels whole and never look inside them.
enum class ChannelFormat : uint8_t { kU8, kU16, kF32 };

// A region of three buffers, already located: the general form that every
// host's frame comes down to.
struct TileRegion {
  uint8_t* dst = nullptr;            // first pixel of region row 0
  const uint8_t* srcA = nullptr;     // clip A, same layout
  const uint8_t* srcB = nullptr;     // clip B, same layout
  ptrdiff_t rowStep = 0;             // bytes from region row y to row y + 1;
                                     // negative walks up through memory
  size_t pixelBytes = 3;             // bytes per pixel, copied whole (3 or 4)
  int32_t width = 0;                 // pixels per region row
  int32_t height = 0;                // region rows
  uint32_t progressBits = 0;         // IEEE-754 single: 0 is all A, 1 all B
};

// Renders a located region. An empty region (width or height of 0 or less)
// writes nothing. The caller guarantees that every row it names lies inside
// all three buffers.
void renderRegion(const TileRegion& region);

// A window of a frame, for hosts that render part of a picture at a time
// and whose three images each have a row step of their own: the tiles are
// laid on the whole frame, and only the window is written.
struct TileWindow {
  uint8_t* dst = nullptr;            // the window's first pixel in each image
  const uint8_t* srcA = nullptr;
  const uint8_t* srcB = nullptr;
  ptrdiff_t dstRowStep = 0;          // bytes from window row y to row y + 1,
  ptrdiff_t srcARowStep = 0;         // in each image; negative walks up
  ptrdiff_t srcBRowStep = 0;         // through memory
  size_t pixelBytes = 4;             // bytes per pixel, copied whole
  int32_t frameWidth = 0;            // the frame the tiles are laid on
  int32_t frameHeight = 0;
  int32_t x = 0;                     // the window's first column and row in
  int32_t y = 0;                     // the frame; tile row 0 is frame row 0
  int32_t width = 0;                 // the window's size
  int32_t height = 0;
  uint32_t progressBits = 0;         // IEEE-754 single: 0 is all A, 1 all B
  // The settings' grid, order and softness; null is the classic picture.
  // Reverse is applied by the caller (patternProgressBits).
  const TilePattern* pattern = nullptr;
  ChannelFormat channels = ChannelFormat::kU8;  // read only by soft tiles
};

// Renders a window. Pixels of the window outside the frame take the nearest
// tile. With a pattern, hard tiles copy pixels whole; soft ones blend
// channel by channel as `channels` says (a format whose size does not divide
// the pixel is read as bytes), and still copy the tiles whose weight is 0 or 1. An empty window writes nothing; the caller guarantees that every row
// it names lies inside the three images.
void renderWindow(const TileWindow& window);

// One frame of a 24-bit bitmap, as the Win32 host's frame record gives it.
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

// Writes the region of the bitmap's destination and nothing else. Rows are
// counted in memory order, each padded to a multiple of 4 bytes. A region
// that is empty, does not lie within the bitmap's width, or would need a
// null pointer or an address beyond the end of memory writes nothing.
void renderTransition(const TransitionFrame& frame);

// Bytes per row of a 24-bit bitmap `bitmapWidth` pixels wide, padded to a
// multiple of 4; 0 when it does not fit in size_t.
size_t bitmapStride(int32_t bitmapWidth);

// The progress in whole hundredths: progress x 100 formed exactly in double
// precision and truncated toward zero. NaN and infinities give 0; finite
// values beyond the 32-bit range saturate.
int32_t progressLevel(float progress);

// The bit pattern of a single-precision value, read without aliasing.
uint32_t floatBits(float value);

// A host's double-precision progress as the single-precision value the
// renderer takes: finite values beyond the single-precision range become
// its largest magnitude (so a huge progress still shows all of B, and a
// huge negative one all of A), where a plain conversion would give an
// infinity, which shows A. NaN and infinities stay as they are.
uint32_t progressBitsOf(double progress);

// A 32-bit little-endian word at any address, read byte by byte: the bit
// pattern of a host's float without loading it as a float (which could
// quiet a signalling NaN), or a field of a host's record.
uint32_t loadLittleEndian32(const void* at);

}  // namespace dapple
