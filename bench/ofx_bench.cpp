// SPDX-License-Identifier: MIT
// dapple.ofx's render per frame, in our own OFX host, next to a memcpy of
// one frame, the two-source floor and the effect's own runs through memcpy,
// hot and cold: byte RGBA and float RGBA at 1920 x 1080 and 3840 x 2160.
// Usage: ofx_bench MODULE [--data FILE]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame_bench.h"
#include "ofx_host.h"

namespace {

size_t byteFrameBytes(bench::FrameSize s) { return size_t(s.width) * size_t(s.height) * 4; }
// The rows carry no padding, so the bytes divided by the height give the same stride that main
// sets as rowBytes: 3840 x 2160 makes 132,710,400 bytes, or 61,440 per row.
size_t floatFrameBytes(bench::FrameSize s) { return size_t(s.width) * size_t(s.height) * 16; }


}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--data") == 0)) {
    std::fprintf(stderr, "usage: %s MODULE [--data FILE]\n", argv[0]);
    return 2;
  }
  ofxhost::Host host;
  std::string error;
  OfxStatus status = ofx::kStatFailed;
  // The description step runs only once open has succeeded, as the || stops at the first failure.
  if (!host.open(argv[1], &error) || host.loadAndDescribe() != ofx::kStatOK) {
    std::fprintf(stderr, "ofx_bench: cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::unique_ptr<ofxhost::Effect> instance = host.createInstance(&status);
  if (status != ofx::kStatOK) return 1;

  struct Depth {
    const char* label;
    const char* depth;
    size_t pixelBytes;
    size_t (*frameBytes)(bench::FrameSize);
  };
  const Depth depths[] = {{"dapple.ofx, byte RGBA", ofx::kBitDepthByte, 4, byteFrameBytes},
                          {"dapple.ofx, float RGBA", ofx::kBitDepthFloat, 16, floatFrameBytes}};
  const std::vector<bench::FrameSize> sizes = {{1920, 1080}, {3840, 2160}};
  std::vector<bench::Row> all;
  for (const Depth& d : depths) {
    std::vector<bench::Row> rows;
    for (const bench::FrameSize& size : sizes) {
      const OfxRectI bounds{0, 0, size.width, size.height};
      const OfxRectD rod{0, 0, double(size.width), double(size.height)};
      // Each call points the instance's three clips at the buffers it is given, since the cold
      // regime changes frames from call to call. For the in-place case dst equals a, so the output
      // and the from clip then share one image.
      const bench::RenderFn render = [&](uint8_t* dst, const uint8_t* a, const uint8_t* b, float progress) {
        const uint8_t* pixels[] = {dst, a, b};
        const char* clips[] = {ofx::kClipOutput, ofx::kClipSourceFrom, ofx::kClipSourceTo};
        for (int i = 0; i < 3; ++i) {
          ofxhost::Clip& clip = *instance->clips.at(clips[i]);
          clip.image.data = const_cast<uint8_t*>(pixels[i]);
          clip.image.bounds = bounds;
          clip.image.rowBytes = int(size.width * d.pixelBytes);
          clip.image.depth = d.depth;
          clip.image.components = ofx::kComponentRGBA;
          clip.rod = rod;
        }
        // Progress reaches the effect through its transition parameter, which answers the same
        // value at whatever time it is asked. The lambda holds its own copy, so it stays valid
        // after this call returns.
        instance->params.params.at(ofx::kParamTransition)->valueAt = [progress](OfxTime) { return progress; };
        host.render(instance.get(), 0.0, bounds);
      };
      // One size at a time, because render has this size's bounds and row length bound into it.
      // measure draws the classic pattern only, with tile row 0 first in memory.
      const std::vector<bench::Row> r = bench::measure(render, {size}, d.pixelBytes, d.frameBytes,
                                                       bench::lastLevelCacheBytes());
      rows.insert(rows.end(), r.begin(), r.end());
    }
    bench::printTable(stdout, d.label, rows);
    // Both depths end up in one data file, so the size column has to tell them apart, as in
    // "1920x1080 byte". This follows printTable, which leaves the printed sizes plain.
    for (bench::Row& row : rows) row.size += std::string(" ") + (d.pixelBytes == 4 ? "byte" : "float");
    all.insert(all.end(), rows.begin(), rows.end());
  }
  // The destroy action needs a live instance, so it comes before the unique_ptr lets go of it at
  // the end of main.
  host.action(ofx::kActionDestroyInstance, instance.get());
  if (argc == 4 && !bench::writeData(argv[3], all, &error)) {
    std::fprintf(stderr, "ofx_bench: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
