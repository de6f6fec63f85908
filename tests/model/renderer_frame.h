// SPDX-License-Identifier: MIT
// The one conversion from the model's description of a frame (and of a
// window with settings) to the renderer's, for the tests, the fuzz targets
// and the benchmark that call the renderer directly.
#pragma once

#include "reference_model.h"
#include "tile_renderer.h"

namespace model {

inline dapple::TransitionFrame rendererFrame(const Frame& f, uint8_t* dst, const void* header, const uint8_t* a,
                                             const uint8_t* b) {
  dapple::TransitionFrame t;
  t.dstBits = dst;
  t.dstHeader = header;
  t.srcABits = a;
  t.srcBBits = b;
  t.progressBits = f.progressBits;
  t.left = f.left;
  t.row = f.row;
  t.width = f.width;
  t.height = f.height;
  return t;
}

// The model's window of a frame as the renderer's, with the pattern the
// settings were made into.
inline dapple::TileWindow rendererWindow(const Window& mw, Channels channels, const dapple::TilePattern* pattern,
                                         uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  dapple::TileWindow w;
  w.dst = dst;
  w.srcA = a;
  w.srcB = b;
  w.dstRowStep = mw.dstStep;
  w.srcARowStep = mw.aStep;
  w.srcBRowStep = mw.bStep;
  w.pixelBytes = mw.pixelBytes;
  w.frameWidth = mw.frameWidth;
  w.frameHeight = mw.frameHeight;
  w.x = mw.x;
  w.y = mw.y;
  w.width = mw.width;
  w.height = mw.height;
  w.progressBits = mw.progressBits;
  w.pattern = pattern;
  w.channels = channels == Channels::kU16   ? dapple::ChannelFormat::kU16
               : channels == Channels::kF32 ? dapple::ChannelFormat::kF32
                                            : dapple::ChannelFormat::kU8;
  return w;
}

}  // namespace model
