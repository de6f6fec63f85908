// SPDX-License-Identifier: MIT
// render.exe: the dapple transition in MLT's framework for Windows, on a
// timeline as an editor builds one: a tractor of two tracks, clip A on the
// first from frame 0 and clip B on the second after a blank, and the
// transition between them. The framework loads its modules as it does for
// any program (MLT_APPDIR\lib\mlt, so libmltdapple.dll lies there), and
// the frames at the positions asked for are written as the framework hands
// them over in the format asked for; mlt_windows_test.py compares them with
// the model.
//
// The clips are raw frames made by hand (no decoder: only the framework and
// its core module are built), each track's frame k its clip's frame k, the
// last one held. The core module's imageconvert filter on each clip
// converts, as a loader's would, where the transition asks for RGBA.
//
// Usage: render.exe KEY=VALUE...
//   format=rgb|rgba|yuv422|yuv420p   the clips' format, and the one asked for
//   size=WIDTHxHEIGHT
//   a=FILE a_length=N                clip A and its frames on track 0
//   b=FILE b_start=N b_length=N      clip B, after a blank of b_start frames
//   in=N out=N                       the transition's in and out points
//   positions=P,P,...                the frames written, in this order
//   threads=N                        their pictures made by N threads at
//                                    once, as a consumer's real_time=-N does
//   output=FILE
//   set.NAME=VALUE                   a property of the transition
// Exits 0 when every frame was written, 2 for bad arguments, 3 when the
// framework could not do what was asked (its message on stderr).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <framework/mlt.h>
}

namespace {

struct Clip {
  std::vector<std::vector<uint8_t>> frames;
  mlt_image_format format;
  int width, height;
};

[[noreturn]] void fail(int status, const std::string& message) {
  std::fprintf(stderr, "render: %s\n", message.c_str());
  std::exit(status);
}

mlt_image_format formatNamed(const std::string& name) {
  static const std::map<std::string, mlt_image_format> formats = {
      {"rgb", mlt_image_rgb}, {"rgba", mlt_image_rgba}, {"yuv422", mlt_image_yuv422}, {"yuv420p", mlt_image_yuv420p}};
  const auto found = formats.find(name);
  if (found == formats.end()) fail(2, "format is rgb, rgba, yuv422 or yuv420p, not " + name);
  return found->second;
}

int numberOf(const std::map<std::string, std::string>& args, const std::string& key, int fallback) {
  const auto found = args.find(key);
  if (found == args.end()) return fallback;
  char* end = nullptr;
  const long n = std::strtol(found->second.c_str(), &end, 10);
  if (end == found->second.c_str() || *end || n < 0 || n > 1000000) fail(2, key + " is not a count: " + found->second);
  return int(n);
}

std::string textOf(const std::map<std::string, std::string>& args, const std::string& key) {
  const auto found = args.find(key);
  if (found == args.end()) fail(2, key + "= is missing");
  return found->second;
}

Clip readClip(const std::string& path, mlt_image_format format, int width, int height) {
  Clip clip{{}, format, width, height};
  const size_t size = size_t(mlt_image_format_size(format, width, height, nullptr));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail(2, "cannot open " + path);
  for (;;) {
    std::vector<uint8_t> frame(size);
    const size_t got = std::fread(frame.data(), 1, size, f);
    if (got == 0) break;
    if (got != size) fail(2, path + " ends part-way through a frame");
    clip.frames.push_back(std::move(frame));
  }
  std::fclose(f);
  if (clip.frames.empty()) fail(2, path + " holds no frame");
  return clip;
}

// A frame's picture, asked for: the clip's frame, in its own format, in a
// buffer of the framework's pool that the frame owns.
int clipImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
  const int index = mlt_frame_pop_service_int(frame);
  const Clip* clip = static_cast<const Clip*>(mlt_frame_pop_service(frame));
  const std::vector<uint8_t>& held = clip->frames[size_t(index)];
  uint8_t* copy = static_cast<uint8_t*>(mlt_pool_alloc(int(held.size())));
  std::memcpy(copy, held.data(), held.size());
  mlt_frame_set_image(frame, copy, int(held.size()), mlt_pool_release);
  mlt_properties p = MLT_FRAME_PROPERTIES(frame);
  mlt_properties_set_int(p, "format", clip->format);
  mlt_properties_set_int(p, "width", clip->width);
  mlt_properties_set_int(p, "height", clip->height);
  *image = copy;
  *format = clip->format;
  *width = clip->width;
  *height = clip->height;
  return 0;
}

int clipFrame(mlt_producer producer, mlt_frame_ptr frame, int) {
  const Clip* clip = static_cast<const Clip*>(
      mlt_properties_get_data(MLT_PRODUCER_PROPERTIES(producer), "dapple_test_clip", nullptr));
  *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
  const mlt_position position = mlt_producer_frame(producer);
  mlt_frame_set_position(*frame, position);
  const size_t last = clip->frames.size() - 1;
  const size_t index = position < 0 ? 0 : size_t(position) > last ? last : size_t(position);
  mlt_properties p = MLT_FRAME_PROPERTIES(*frame);
  mlt_properties_set_int(p, "format", clip->format);
  mlt_properties_set_int(p, "width", clip->width);
  mlt_properties_set_int(p, "height", clip->height);
  mlt_properties_set_int(p, "progressive", 1);
  mlt_properties_set_double(p, "aspect_ratio", 1.0);
  mlt_frame_push_service(*frame, const_cast<Clip*>(clip));
  mlt_frame_push_service_int(*frame, int(index));
  mlt_frame_push_get_image(*frame, clipImage);
  mlt_producer_prepare_next(producer);
  return 0;
}

mlt_producer producerOf(mlt_profile profile, const Clip& clip, int length) {
  mlt_producer producer = mlt_producer_new(profile);
  if (!producer) fail(3, "mlt_producer_new failed");
  producer->get_frame = clipFrame;
  mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
  mlt_properties_set_data(p, "dapple_test_clip", const_cast<Clip*>(&clip), 0, nullptr, nullptr);
  mlt_properties_set_position(p, "length", length);
  mlt_producer_set_in_and_out(producer, 0, length - 1);
  mlt_filter convert = mlt_factory_filter(profile, "imageconvert", nullptr);
  if (!convert) fail(3, "the core module's imageconvert filter is missing");
  mlt_service_attach(MLT_PRODUCER_SERVICE(producer), convert);
  mlt_filter_close(convert);
  return producer;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  std::vector<std::pair<std::string, std::string>> settings;
  for (int i = 1; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) fail(2, std::string("not KEY=VALUE: ") + argv[i]);
    const std::string key(static_cast<const char*>(argv[i]), eq), value(eq + 1);
    if (key.rfind("set.", 0) == 0)
      settings.emplace_back(key.substr(4), value);
    else
      args[key] = value;
  }
  const mlt_image_format format = formatNamed(textOf(args, "format"));
  int width = 0, height = 0;
  if (std::sscanf(textOf(args, "size").c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1)
    fail(2, "size is WIDTHxHEIGHT");
  const Clip a = readClip(textOf(args, "a"), format, width, height);
  const Clip b = readClip(textOf(args, "b"), format, width, height);
  const int aLength = numberOf(args, "a_length", int(a.frames.size()));
  const int bLength = numberOf(args, "b_length", int(b.frames.size()));
  const int bStart = numberOf(args, "b_start", 0);
  const int threads = numberOf(args, "threads", 1);
  std::vector<mlt_position> positions;
  const std::string positionList = textOf(args, "positions");
  for (const char* at = positionList.c_str(); *at;) {
    char* end = nullptr;
    positions.push_back(mlt_position(std::strtol(at, &end, 10)));
    if (end == at || (*end && *end != ',')) fail(2, "positions are numbers between commas");
    at = *end ? end + 1 : end;
  }
  if (aLength < 1 || bLength < 1 || threads < 1) fail(2, "lengths and threads are at least 1");

  // MLT_APPDIR\lib\mlt, as any program on Windows has it: NULL, not "".
  mlt_repository repository = mlt_factory_init(nullptr);
  if (!repository) fail(3, "mlt_factory_init failed");
  mlt_profile profile = mlt_profile_init(nullptr);
  profile->width = width;
  profile->height = height;
  profile->sample_aspect_num = profile->sample_aspect_den = 1;
  profile->display_aspect_num = width;
  profile->display_aspect_den = height;
  profile->progressive = 1;
  profile->frame_rate_num = 25;
  profile->frame_rate_den = 1;

  mlt_producer clipA = producerOf(profile, a, aLength);
  mlt_producer clipB = producerOf(profile, b, bLength);
  mlt_playlist trackA = mlt_playlist_new(profile);
  mlt_playlist trackB = mlt_playlist_new(profile);
  mlt_playlist_append_io(trackA, clipA, 0, aLength - 1);
  if (bStart > 0) mlt_playlist_blank(trackB, bStart - 1);
  mlt_playlist_append_io(trackB, clipB, 0, bLength - 1);
  mlt_tractor tractor = mlt_tractor_new();
  mlt_service_set_profile(MLT_TRACTOR_SERVICE(tractor), profile);
  mlt_multitrack multitrack = mlt_tractor_multitrack(tractor);
  mlt_multitrack_connect(multitrack, MLT_PLAYLIST_PRODUCER(trackA), 0);
  mlt_multitrack_connect(multitrack, MLT_PLAYLIST_PRODUCER(trackB), 1);

  mlt_transition transition = mlt_factory_transition(profile, "dapple", nullptr);
  if (!transition) fail(3, "the framework has no transition dapple");
  mlt_properties tp = MLT_TRANSITION_PROPERTIES(transition);
  for (const auto& [key, value] : settings) mlt_properties_set(tp, key.c_str(), value.c_str());
  mlt_transition_set_in_and_out(transition, numberOf(args, "in", 0), numberOf(args, "out", 0));
  mlt_field_plant_transition(mlt_tractor_field(tractor), transition, 0, 1);

  // The frames in order, as a consumer takes them; then their pictures,
  // by one thread or several at once.
  mlt_producer timeline = MLT_TRACTOR_PRODUCER(tractor);
  std::vector<mlt_frame> frames;
  for (mlt_position position : positions) {
    mlt_producer_seek(timeline, position);
    mlt_frame frame = nullptr;
    if (mlt_service_get_frame(MLT_TRACTOR_SERVICE(tractor), &frame, 0) || !frame)
      fail(3, "no frame at position " + std::to_string(position));
    frames.push_back(frame);
  }
  std::vector<std::vector<uint8_t>> pictures(frames.size());
  std::vector<std::string> errors(frames.size());
  auto picture = [&](size_t i) {
    uint8_t* image = nullptr;
    mlt_image_format got = format;
    int w = width, h = height;
    if (mlt_frame_get_image(frames[i], &image, &got, &w, &h, 0) || !image) {
      errors[i] = "no picture";
      return;
    }
    if (got != format || w != width || h != height) {
      errors[i] = std::string("the picture is ") + std::to_string(w) + "x" + std::to_string(h) + " " +
                  mlt_image_format_name(got);
      return;
    }
    pictures[i].assign(image, image + mlt_image_format_size(format, width, height, nullptr));
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (size_t i = size_t(t); i < frames.size(); i += size_t(threads)) picture(i);
    });
  for (std::thread& w : workers) w.join();
  for (size_t i = 0; i < frames.size(); ++i)
    if (!errors[i].empty()) fail(3, "position " + std::to_string(positions[i]) + ": " + errors[i]);

  const std::string output = textOf(args, "output");
  FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) fail(2, "cannot write " + output);
  for (const std::vector<uint8_t>& p : pictures) std::fwrite(p.data(), 1, p.size(), out);
  if (std::fclose(out) != 0) fail(2, "cannot write " + output);

  for (mlt_frame f : frames) mlt_frame_close(f);
  mlt_transition_close(transition);
  mlt_tractor_close(tractor);
  mlt_playlist_close(trackA);
  mlt_playlist_close(trackB);
  mlt_producer_close(clipA);
  mlt_producer_close(clipB);
  mlt_profile_close(profile);
  mlt_factory_close();
  return 0;
}
