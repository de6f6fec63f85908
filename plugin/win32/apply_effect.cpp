// SPDX-License-Identifier: MIT
// feDLLApplyEffect: hands the host's frame record to the core.
#include "effect_api.h"
#include "tile_renderer.h"

// Copies the frame record's fields into the renderer's arguments; 1 comes back even when nothing
// is drawn.
extern "C" int __cdecl feDLLApplyEffect(int nRender, const EffFrame* frame) {
  if (nRender == 0 || frame == nullptr) return 1;

  dapple::TransitionFrame args;
  args.dstBits = frame->pDstBits;
  args.dstHeader = frame->pDstHeader;
  args.srcABits = frame->pSrcABits;
  args.srcBBits = frame->pSrcBBits;
  // Passes the float's bit pattern, 0.5 as 0x3F000000; plain assignment would convert 0.5 to
  // integer 0.
  args.progressBits = dapple::loadLittleEndian32(&frame->fProgress);
  args.left = frame->nLeft;
  args.row = frame->nRow;
  args.width = frame->nWidth;
  args.height = frame->nHeight;
  dapple::renderTransition(args);
  return 1;
}
