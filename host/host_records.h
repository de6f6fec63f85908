// SPDX-License-Identifier: MIT
// The host's side of the plug-in interface: the frame and information
// records, written and read byte by byte at their fixed offsets, and the
// signatures of the two exports. Used by efphost and by the Win32 tests, so
// that neither depends on the plug-in's own declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

// Exports, both cdecl.
using ApplyEffectFn = int(__cdecl*)(int nRender, void* frame);
using GetEffInfoFn = int(__cdecl*)(void* info);
inline constexpr char kApplyEffectName[] = "feDLLApplyEffect";
inline constexpr char kGetEffInfoName[] = "feDLLGetEffInfo";

inline void putWord(uint8_t* record, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t getWord(const uint8_t* record, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(record[offset + i]) << (8 * i);
  return value;
}

inline uint32_t pointerWord(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The frame record: 72 bytes, of which the plug-in reads these.
namespace frame {
inline constexpr size_t kBytes = 72;
inline constexpr size_t kDstBits = 4;
inline constexpr size_t kDstHeader = 8;
inline constexpr size_t kSrcABits = 12;
inline constexpr size_t kSrcBBits = 20;
inline constexpr size_t kProgress = 52;
inline constexpr size_t kLeft = 56;
inline constexpr size_t kRow = 60;
inline constexpr size_t kWidth = 64;
inline constexpr size_t kHeight = 68;
}  // namespace frame

struct FrameFields {
  void* dstBits;
  const void* dstHeader;
  const void* srcABits;
  const void* srcBBits;
  uint32_t progressBits;
  int32_t left, row, width, height;
};

// Writes the fields the plug-in reads; every other byte stays as it was.
inline void writeFrameRecord(uint8_t* record, const FrameFields& f) {
  putWord(record, frame::kDstBits, pointerWord(f.dstBits));
  putWord(record, frame::kDstHeader, pointerWord(f.dstHeader));
  putWord(record, frame::kSrcABits, pointerWord(f.srcABits));
  putWord(record, frame::kSrcBBits, pointerWord(f.srcBBits));
  putWord(record, frame::kProgress, f.progressBits);
  putWord(record, frame::kLeft, static_cast<uint32_t>(f.left));
  putWord(record, frame::kRow, static_cast<uint32_t>(f.row));
  putWord(record, frame::kWidth, static_cast<uint32_t>(f.width));
  putWord(record, frame::kHeight, static_cast<uint32_t>(f.height));
}

inline uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A 40-byte BITMAPINFOHEADER for a 24-bit uncompressed bitmap.
inline constexpr size_t kBitmapInfoHeaderBytes = 40;
inline void writeBitmapInfoHeader(uint8_t* header, int32_t width, int32_t height) {
  std::memset(header, 0, kBitmapInfoHeaderBytes);
  putWord(header, 0, kBitmapInfoHeaderBytes);
  putWord(header, 4, static_cast<uint32_t>(width));
  putWord(header, 8, static_cast<uint32_t>(height));
  header[12] = 1;   // planes
  header[14] = 24;  // bits per pixel
}

// The information record: the plug-in writes these fields and no others.
namespace info {
inline constexpr size_t kMinBytes = 268;
inline constexpr size_t kName = 0, kNameBytes = 25;
inline constexpr size_t kTitle = 45, kTitleBytes = 20;
inline constexpr size_t kDescription = 65, kDescriptionBytes = 129;
// The host takes 0 in these eight words and 40 in the ninth; nothing more is
// known of what they mean.
inline constexpr size_t kZeroWords[] = {196, 200, 204, 208, 212, 216, 220, 248};
inline constexpr size_t kFortyWord = 264;
}  // namespace info

}  // namespace host
