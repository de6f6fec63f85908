// SPDX-License-Identifier: MIT
// feDLLApplyEffect: hands the host's frame record to the core.
#include "effect_api.h"
#include "tile_renderer.h"

extern "C" int __cdecl feDLLApplyEffect(int nRender, const EffFrame* frame) {
  if (nRender == 0 || frame == nullptr) return 1;

  dapple::TransitionFrame args;
  args.dstBits = frame->pDstBits;
  args.dstHeader = frame->pDstHeader;
  args.srcABits = frame->pSrcABits;
  args.srcBBits = frame->pSrcBBits;
  // The float's bit pattern, read byte by byte: the module has no memcpy.
  const uint8_t* progress = reinterpret_cast<const uint8_t*>(&frame->fProgress);
  args.progressBits = static_cast<uint32_t>(progress[0]) | static_cast<uint32_t>(progress[1]) << 8 |
                      static_cast<uint32_t>(progress[2]) << 16 | static_cast<uint32_t>(progress[3]) << 24;
  args.left = frame->nLeft;
  args.row = frame->nRow;
  args.width = frame->nWidth;
  args.height = frame->nHeight;
  dapple::renderTransition(args);
  return 1;
}
