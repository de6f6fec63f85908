// SPDX-License-Identifier: MIT
// The host's interface to a transition-effect plug-in, for 32-bit Windows.
//
// A plug-in exports two cdecl functions by their undecorated names:
//
//   int feDLLGetEffInfo(EffInfo* info);
//       Fills the name, title and description (ANSI, system code page) and a
//       few numeric words of the host's record. Returns 1.
//
//   int feDLLApplyEffect(int nRender, const EffFrame* frame);
//       When nRender is non-zero, writes one frame of the transition into the
//       frame's rectangle of the destination bitmap. Returns 1.
//
// Both records belong to the host. The plug-in never keeps a pointer to them
// or to the pixel buffers past the call.
#pragma once

#include <cstddef>
#include <cstdint>

// One output frame. Pixel buffers are 24-bit rows of one common width,
// each row padded to a multiple of 4 bytes.
struct EffFrame {
  uint32_t nHostWord0;
  uint8_t* pDstBits;           // destination pixel array
  const void* pDstHeader;      // BITMAPINFOHEADER; biWidth (offset 4) is the width
  const uint8_t* pSrcABits;    // outgoing clip ("Va")
  uint32_t nHostWord16;
  const uint8_t* pSrcBBits;    // incoming clip ("Vb")
  uint8_t hostFields24[28];
  float fProgress;             // 0 is all A, 1 is all B
  int32_t nLeft;               // first pixel column of the region
  int32_t nRow;                // first row, in memory order
  int32_t nWidth;              // region width in pixels
  int32_t nHeight;             // region height in rows
};

// The effect's self-description. The host's record is at least 268 bytes;
// bytes the plug-in does not write are the host's.
struct EffInfo {
  char szName[25];
  uint8_t hostField25[20];
  char szTitle[20];
  char szDescription[129];
  uint8_t hostField194[2];
  int32_t nHostWord196;        // written 0
  int32_t nHostWord200;        // written 0
  int32_t nHostWord204;        // written 0
  int32_t nHostWord208;        // written 0
  int32_t nHostWord212;        // written 0
  int32_t nHostWord216;        // written 0
  int32_t nHostWord220;        // written 0
  uint8_t hostFields224[24];
  int32_t nHostWord248;        // written 0
  uint8_t hostFields252[12];
  int32_t nHostWord264;        // written 40
};

static_assert(offsetof(EffInfo, szTitle) == 45 && offsetof(EffInfo, szDescription) == 65);
static_assert(offsetof(EffInfo, nHostWord196) == 196 && offsetof(EffInfo, nHostWord220) == 220);
static_assert(offsetof(EffInfo, nHostWord248) == 248 && offsetof(EffInfo, nHostWord264) == 264);
static_assert(sizeof(EffInfo) == 268);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(EffFrame, pDstBits) == 4 && offsetof(EffFrame, pDstHeader) == 8);
static_assert(offsetof(EffFrame, pSrcABits) == 12 && offsetof(EffFrame, pSrcBBits) == 20);
static_assert(offsetof(EffFrame, fProgress) == 52 && offsetof(EffFrame, nLeft) == 56);
static_assert(offsetof(EffFrame, nRow) == 60 && offsetof(EffFrame, nWidth) == 64);
static_assert(offsetof(EffFrame, nHeight) == 68);
#endif

extern "C" {
int __cdecl feDLLGetEffInfo(EffInfo* info);
int __cdecl feDLLApplyEffect(int nRender, const EffFrame* frame);
}
