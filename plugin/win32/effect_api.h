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
// Contract:
// - Both records and all pixel buffers belong to the host. The plug-in never
//   keeps a pointer to them past the call, and writes only the destination's
//   rectangle and the information record's own fields.
// - The destination may be clip A's buffer; it must not overlap clip B's.
// - After the library is loaded, both exports may run on several threads at
//   once, as long as no two calls write the same destination rectangle or
//   the same information record.
#pragma once

#include <cstddef>
#include <cstdint>

// One output frame. Pixel buffers are 24-bit rows of one common width,
// each row padded to a multiple of 4 bytes.
// Fields named host... are the host's own; the plug-in never reads them.
struct EffFrame {
  uint32_t hostWordBeforeDst;
  uint8_t* pDstBits;           // destination pixel array
  const void* pDstHeader;      // BITMAPINFOHEADER; biWidth (offset 4) is the width
  const uint8_t* pSrcABits;    // outgoing clip ("Va")
  uint32_t hostWordBeforeSrcB;
  const uint8_t* pSrcBBits;    // incoming clip ("Vb")
  uint8_t hostBytesBeforeProgress[28];
  float fProgress;             // 0 is all A, 1 is all B
  int32_t nLeft;               // first pixel column of the region
  int32_t nRow;                // first row, in memory order
  int32_t nWidth;              // region width in pixels
  int32_t nHeight;             // region height in rows
};

// The effect's self-description. The host's record is at least 268 bytes;
// fields named host... are the host's, and the plug-in leaves them alone.
// What the host makes of the numeric words is known only to the host: all
// that is known is that it takes 0 in eight of them and 40 in one, and their
// names say no more than that.
struct EffInfo {
  char szName[25];
  uint8_t hostBytesAfterName[20];
  char szTitle[20];
  char szDescription[129];
  uint8_t hostBytesAfterDescription[2];
  int32_t nMustBeZero[7];
  uint8_t hostBytesAfterZeros[24];
  int32_t nMustAlsoBeZero;
  uint8_t hostBytesBeforeForty[12];
  int32_t nMustBeForty;
};

static_assert(offsetof(EffInfo, szTitle) == 45 && offsetof(EffInfo, szDescription) == 65);
static_assert(offsetof(EffInfo, nMustBeZero) == 196 && sizeof(EffInfo::nMustBeZero) == 7 * 4);
static_assert(offsetof(EffInfo, nMustAlsoBeZero) == 248 && offsetof(EffInfo, nMustBeForty) == 264);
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
