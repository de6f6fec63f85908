// SPDX-License-Identifier: MIT
// The one conversion from the model's description of a frame to the
// renderer's, for the tests, the fuzz target and the benchmark that call the
// renderer directly.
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

}  // namespace model
