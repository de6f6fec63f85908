// SPDX-License-Identifier: MIT
// A greyscale PNG image in memory: the signature and the IHDR, IDAT and
// IEND chunks, no more, which every PNG reader takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dapple {

// `samples` holds the rows top first, each `width` samples of `bitDepth`
// (8, or 16 big-endian as PNG stores them) bits. Returns the file's bytes,
// or an empty vector with the reason in `error` (zlib's).
std::vector<uint8_t> greyPng(const uint8_t* samples, int width, int height, int bitDepth, std::string* error);

}  // namespace dapple
