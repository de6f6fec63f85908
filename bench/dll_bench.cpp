// The shipped plug-in's speed under the platform's loader, next to a plain
// memcpy of the same region and a literal per-pixel sweep, at three frame
// sizes. Prints medians and their ratios.
// Usage: dll_bench PLUGIN
#include <windows.h>

#include <cstdio>

#include "frame_bench.h"
#include "reference_model.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s PLUGIN\n", argv[0]);
    return 2;
  }
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (!plugin) {
    std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  auto apply = reinterpret_cast<host::ApplyEffectFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin, host::kApplyEffectName)));
  if (!apply) {
    std::printf("%s does not export %s\n", argv[1], host::kApplyEffectName);
    return 1;
  }

  const struct {
    int32_t width, height;
  } sizes[] = {{720, 576}, {1920, 1080}, {3840, 2160}};
  std::printf("medians of %s, each timed in alternation with a memcpy of the same bytes\n", "15 samples");
  std::printf("%-10s %10s %10s %10s %10s | %8s %8s %8s %10s\n", "size", "memcpy ms", "p=0 ms", "p=0.5 ms",
              "p=1 ms", "p0/copy", "p.5/copy", "p1/copy", "sweep/p.5");
  for (const auto& s : sizes) {
    host::BenchFrames frames(s.width, s.height);
    const host::Comparison p0 = host::comparePluginWithCopy(apply, frames, 0.0f);
    const host::Comparison p1 = host::comparePluginWithCopy(apply, frames, 1.0f);
    const host::Comparison half = host::comparePluginWithCopy(apply, frames, 0.5f);
    // The literal per-pixel sweep of the model, against the plug-in's tile path.
    const model::Frame m{s.width, 0, 0, s.width, s.height, model::bitsOf(0.5f)};
    const host::Comparison sweep =
        host::compare([&] { model::render(m, frames.dst(), frames.a(), frames.b()); },
                      [&] { apply(1, frames.record()); }, 3);
    std::printf("%4dx%-5d %10.3f %10.3f %10.3f %10.3f | %8.2f %8.2f %8.2f %10.1f\n", s.width, s.height,
                half.referenceSeconds * 1e3, p0.subjectSeconds * 1e3, half.subjectSeconds * 1e3,
                p1.subjectSeconds * 1e3, p0.ratio, half.ratio, p1.ratio, sweep.ratio);
  }
  return 0;
}
