// SPDX-License-Identifier: MIT
// dapple-ffmpeg: clip A gives way to clip B tile by tile, the transition's
// frames drawn by the effect's own renderer and the rest done by FFmpeg.
//
// How: ffprobe's JSON report gives each clip's picture stream: its size,
// frame rate, length, sample aspect ratio and rotation. Two FFmpeg
// decoders send the frames of A and B that the transition overlaps, as raw
// planar RGB, through pipes; each pair is mixed here exactly as the other
// modules mix it (any grid, seed, softness, reverse); and one FFmpeg
// process writes OUT in a single encode: A up to the transition, the mixed
// frames (its third input, a pipe), then the rest of B, and the sound of A
// fading into B's. OUT is written through the project's output file: the
// encoder writes into the file it opened exclusively, handed over as a
// descriptor, and it takes OUT's place only once FFmpeg has finished.
//
// Usage: see kUsage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "interruption.h"
#include "json_value.h"
#include "output_file.h"
#include "tile_pattern.h"
#include "tile_renderer.h"

namespace {

const char kMe[] = "dapple-ffmpeg";
// OUT as given, for the message on a request to stop.
std::string gOut;

const char kUsage[] =
    "usage: dapple-ffmpeg A B OUT --start S --duration D [--tiles ACROSSxDOWN] [--seed N]\n"
    "       [--softness X] [--reverse] [-- FFMPEG OUTPUT OPTIONS]\n"
    "  writes OUT: clip A up to S seconds, then over D seconds the tiles of\n"
    "  clip B in the effect's scattered order, then the rest of B (scaled to A's\n"
    "  size; a still image lasts as long as it is needed). The sound of A fades\n"
    "  into B's over the transition. OUT keeps A's frame rate and pixel aspect.\n"
    "  --tiles ACROSSxDOWN  tiles across and down, 1 to 100 each (default 10x10)\n"
    "  --seed N             the scatter seed, 0 to 99999 (default 0)\n"
    "  --softness X         0 (hard tiles, the default) to 1 (a plain dissolve)\n"
    "  --reverse            the tiles turn in the reverse order, still from A to B\n"
    "  Options after -- go to FFmpeg for OUT, for example: -- -c:v ffv1\n";

// The longest time taken: about 11.5 days, beyond any clip FFmpeg reads
// with its microsecond clock to spare, and small enough that frame counts
// stay exact in double precision.
constexpr double kMostSeconds = 1e6;

// Why the program ends early: the exit status (2 for what the caller can
// mend in the arguments or inputs, 1 for a failure on the way) and the
// message.
struct Failure {
  int status;
  std::string message;
};

[[noreturn]] void refuse(const std::string& message) { throw Failure{2, message}; }
[[noreturn]] void fail(const std::string& message) { throw Failure{1, message}; }

// A request to stop, raised where the program looks for one.
struct Interrupted {};
void checkInterruption() {
  if (dapple::interruption()) throw Interrupted{};
}

// Seconds as given: digits with at most one point, as 2, 1.5 or .5.
bool parseSeconds(const std::string& text, double* seconds) {
  size_t digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  *seconds = std::strtod(text.c_str(), nullptr);
  return true;
}

// A whole number of at most `maxDigits` digits and nothing else.
bool parseWhole(const std::string& text, size_t maxDigits, long* value) {
  if (text.empty() || text.size() > maxDigits) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool parseTiles(const std::string& text, int32_t* across, int32_t* down) {
  const size_t x = text.find_first_of("xX");
  long a, d;
  if (x == std::string::npos || !parseWhole(text.substr(0, x), 3, &a) || !parseWhole(text.substr(x + 1), 3, &d))
    return false;
  if (a < dapple::kMinTilesPerSide || a > dapple::kMaxTilesPerSide || d < dapple::kMinTilesPerSide ||
      d > dapple::kMaxTilesPerSide)
    return false;
  *across = int32_t(a);
  *down = int32_t(d);
  return true;
}

// A softness from 0 to 1: digits with at most one point.
bool parseSoftness(const std::string& text, double* softness) {
  double v;
  if (!parseSeconds(text, &v) || v > 1.0) return false;
  *softness = v;
  return true;
}

// A frame rate as FFmpeg writes it, NUM/DEN with both above 0.
struct Rate {
  int64_t num = 0, den = 1;
  bool valid() const { return num > 0 && den > 0; }
  double value() const { return double(num) / double(den); }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
  // Seconds per frame, as a time base.
  std::string base() const { return std::to_string(den) + "/" + std::to_string(num); }
};

Rate parseRate(const std::string& text) {
  Rate r;
  const size_t slash = text.find('/');
  long num, den;
  if (slash != std::string::npos && parseWhole(text.substr(0, slash), 9, &num) &&
      parseWhole(text.substr(slash + 1), 9, &den)) {
    r.num = num;
    r.den = den;
  }
  return r;
}

std::string decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// What ffprobe says of one input.
struct Clip {
  std::string name;  // as the caller gave it
  std::string url;   // as FFmpeg is given it: never read as a protocol
  bool still = false;
  int videoIndex = -1, audioIndex = -1;
  int width = 0, height = 0;  // as shown: a quarter turn applied
  Rate rate;
  std::string sar = "1/1";  // num/den
  double length = -1;       // the picture's seconds; -1 when not known
  bool deep = false;        // more than 8 bits a channel
  double startOffset = 0;   // the picture's start after the file's
};

// Relative names such as "concat:a.mkv" or "http:x" are files, not
// FFmpeg protocols.
std::string fileUrl(const std::string& name) { return "file:" + name; }

double secondsOf(const std::string& text) {
  if (text.empty()) return -1;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end && *end == 0 && std::isfinite(v) ? v : -1;
}

// Matroska's per-stream length tag: HH:MM:SS.fraction.
double clockSeconds(const std::string& text) {
  int h = 0, m = 0;
  double s = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%lf%c", &h, &m, &s, &rest) != 3 || h < 0 || m < 0 || s < 0) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

// Whether a pixel format holds more than 8 bits a channel.
bool deepFormat(const std::string& format, const std::string& bitsPerSample) {
  long bits;
  if (parseWhole(bitsPerSample, 3, &bits) && bits > 8) return true;
  static const char* const kDeep[] = {"9le", "9be", "10le", "10be", "12le", "12be", "14le", "14be", "16le", "16be",
                                      "42le", "42be", "48le", "48be", "64le", "64be", "f32", "f16"};
  for (const char* d : kDeep)
    if (format.find(d) != std::string::npos) return true;
  return false;
}

Clip probe(const std::string& name, const char* which) {
  Clip clip;
  clip.name = name;
  clip.url = fileUrl(name);
  std::string report, error;
  const int status = dapple::runCapturingOutput(
      {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", "-i", clip.url}, &report, &error);
  checkInterruption();
  if (status < 0) refuse(error);
  dapple::JsonValue root;
  if (status != 0 || !dapple::parseJson(report, &root, &error))
    refuse(std::string("no picture in ") + which + " (" + name + "): FFmpeg cannot read it");
  const dapple::JsonValue* format = root.member("format");
  const dapple::JsonValue* streams = root.member("streams");
  const dapple::JsonValue* video = nullptr;
  if (streams) {
    for (const dapple::JsonValue& s : streams->items) {
      const std::string type = dapple::JsonValue::textOf(s.member("codec_type"));
      const dapple::JsonValue* disposition = s.member("disposition");
      const bool cover = disposition && dapple::JsonValue::textOf(disposition->member("attached_pic")) == "1";
      if (type == "video" && !cover && !video) video = &s;
      if (type == "audio" && clip.audioIndex < 0)
        clip.audioIndex = std::atoi(dapple::JsonValue::textOf(s.member("index"), "-1").c_str());
    }
  }
  if (!video) refuse(std::string("no picture in ") + which + " (" + name + ")");
  clip.videoIndex = std::atoi(dapple::JsonValue::textOf(video->member("index"), "0").c_str());
  clip.width = std::atoi(dapple::JsonValue::textOf(video->member("width"), "0").c_str());
  clip.height = std::atoi(dapple::JsonValue::textOf(video->member("height"), "0").c_str());
  if (clip.width <= 0 || clip.height <= 0) refuse(std::string("no picture in ") + which + " (" + name + ")");
  const std::string formatName = dapple::JsonValue::textOf(format ? format->member("format_name") : nullptr);
  clip.still = formatName == "image2" ||
               (formatName.size() > 5 && formatName.compare(formatName.size() - 5, 5, "_pipe") == 0);
  clip.rate = parseRate(dapple::JsonValue::textOf(video->member("r_frame_rate")));
  if (!clip.rate.valid()) clip.rate = parseRate(dapple::JsonValue::textOf(video->member("avg_frame_rate")));
  clip.deep = deepFormat(dapple::JsonValue::textOf(video->member("pix_fmt")),
                         dapple::JsonValue::textOf(video->member("bits_per_raw_sample")));

  // The picture's own length, not the file's (whose sound may last longer).
  const dapple::JsonValue* tags = video->member("tags");
  clip.length = secondsOf(dapple::JsonValue::textOf(video->member("duration")));
  if (clip.length < 0 && tags)
    for (const auto& tag : tags->members)
      if (tag.first.compare(0, 8, "DURATION") == 0 && clip.length < 0)
        clip.length = clockSeconds(dapple::JsonValue::textOf(&tag.second));
  if (clip.length < 0 && !clip.still && clip.rate.valid()) {
    // No length written: count the picture's packets (read, not decoded).
    std::string counted;
    const std::string index = std::to_string(clip.videoIndex);
    dapple::runCapturingOutput({"ffprobe", "-v", "error", "-select_streams", index, "-count_packets",
                                "-show_entries", "stream=nb_read_packets", "-of", "json", "-i", clip.url},
                               &counted, &error);
    checkInterruption();
    dapple::JsonValue c;
    if (dapple::parseJson(counted, &c, &error) && c.member("streams") && !c.member("streams")->items.empty()) {
      const double packets =
          secondsOf(dapple::JsonValue::textOf(c.member("streams")->items[0].member("nb_read_packets")));
      if (packets > 0) clip.length = packets / clip.rate.value();
    }
  }
  const double videoStart = secondsOf(dapple::JsonValue::textOf(video->member("start_time")));
  const double fileStart = secondsOf(dapple::JsonValue::textOf(format ? format->member("start_time") : nullptr));
  if (videoStart >= 0 && fileStart >= 0 && videoStart > fileStart) clip.startOffset = videoStart - fileStart;

  // The pixel aspect: FFmpeg's N:M, unknown (0:1) read as square.
  const std::string sar = dapple::JsonValue::textOf(video->member("sample_aspect_ratio"));
  const size_t colon = sar.find(':');
  long sn = 0, sd = 0;
  if (colon != std::string::npos && parseWhole(sar.substr(0, colon), 9, &sn) &&
      parseWhole(sar.substr(colon + 1), 9, &sd) && sn > 0 && sd > 0)
    clip.sar = std::to_string(sn) + "/" + std::to_string(sd);

  // A rotation FFmpeg applies while decoding (it does by default): a quarter
  // turn swaps the sides (and the pixel aspect); any other angle is refused.
  double rotation = 0;
  if (const dapple::JsonValue* side = video->member("side_data_list"))
    for (const dapple::JsonValue& item : side->items)
      if (const dapple::JsonValue* r = item.member("rotation")) rotation = std::strtod(r->text.c_str(), nullptr);
  if (rotation == 0 && tags)
    rotation = std::strtod(dapple::JsonValue::textOf(tags->member("rotate"), "0").c_str(), nullptr);
  const double turns = rotation / 90.0;
  if (std::fabs(turns - std::round(turns)) > 1e-6)
    refuse(std::string(which) + " (" + name + ") is shown turned by " + decimal(rotation) +
           " degrees: only quarter turns are applied; turn it first (for example with FFmpeg's rotate filter)");
  if (long(std::llround(turns)) % 2 != 0) {
    std::swap(clip.width, clip.height);
    const size_t slash = clip.sar.find('/');
    clip.sar = clip.sar.substr(slash + 1) + "/" + clip.sar.substr(0, slash);
  }
  return clip;
}

// Whether two names are one file (links followed): device and inode.
bool sameFile(const std::string& x, const std::string& y) {
  struct stat sx, sy;
  return stat(x.c_str(), &sx) == 0 && stat(y.c_str(), &sy) == 0 && sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
}

// The value of an output option among FFmpeg's options (-f, -pix_fmt), or
// empty.
std::string optionValue(const std::vector<std::string>& options, const std::vector<std::string>& names) {
  std::string value;
  for (size_t i = 0; i + 1 < options.size(); ++i)
    for (const std::string& n : names)
      if (options[i] == n) value = options[i + 1];
  return value;
}

// Whether OUT's name ends in an extension FFmpeg could tell a container by.
bool hasExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < base.size();
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder of this program's own (mode 0700) that holds one link, named as
// OUT is, to the descriptor the encoder writes: FFmpeg picks the container
// by the name, and writes the file opened exclusively.
class LinkFolder {
 public:
  ~LinkFolder() { remove(); }
  void make(const std::string& outName) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/dapple-ffmpeg.XXXXXX";
    if (!mkdtemp(&pattern[0])) fail("cannot make a temporary folder in " + base + ": " + std::strerror(errno));
    folder_ = pattern;
    link_ = folder_ + "/" + outName;
    // The encoder's descriptor 3 is the file the project's writer opened.
    if (symlink("/proc/self/fd/3", link_.c_str()) != 0)
      fail("cannot make a link in " + folder_ + ": " + std::strerror(errno));
  }
  void remove() {
    if (!link_.empty()) unlink(link_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
    link_.clear();
    folder_.clear();
  }
  const std::string& link() const { return link_; }

 private:
  std::string folder_, link_;
};

// A pipe whose ends close themselves.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
    // Room for a good part of a frame, so that a decoder runs ahead of the
    // mixing (as much as the system lets a pipe hold).
    fcntl(read, F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// Reads a whole frame; false at the end of the stream (or a part frame),
// at a request to stop, or when `stop` is set.
bool readFrame(int fd, uint8_t* at, size_t bytes, const std::atomic<bool>& stop) {
  size_t got = 0;
  while (got < bytes) {
    if (dapple::interruption() || stop) return false;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready <= 0) continue;
    const ssize_t n = read(fd, at + got, bytes - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// A decoder's frames, read by a thread of their own into a few buffers, so
// that both decoders run while frames are mixed and sent on.
class FrameReader {
 public:
  FrameReader(int fd, size_t frameBytes) : fd_(fd), slots_(kSlots, std::vector<uint8_t>(frameBytes)) {
    thread_ = std::thread([this] { readAll(); });
  }
  ~FrameReader() { finish(); }

  // The next frame, or null at the end of the stream. Raises Interrupted at
  // a request to stop.
  uint8_t* next() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (read_ == taken_ && !ended_) {
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (dapple::interruption()) throw Interrupted{};
    }
    if (read_ == taken_) return nullptr;
    return slots_[taken_ % kSlots].data();
  }
  // Gives the frame next() returned back for reading into.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++taken_;
    changed_.notify_all();
  }
  void finish() {
    stop_ = true;
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kSlots = 4;
  void readAll() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (read_ - taken_ == kSlots && !stop_) changed_.wait_for(lock, std::chrono::milliseconds(100));
        if (stop_) break;
      }
      // The slot is this thread's until read_ counts it.
      std::vector<uint8_t>& slot = slots_[read_ % kSlots];
      if (!readFrame(fd_, slot.data(), slot.size(), stop_)) break;
      std::lock_guard<std::mutex> lock(mutex_);
      ++read_;
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  int fd_;
  std::vector<std::vector<uint8_t>> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t read_ = 0, taken_ = 0;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Writes a whole frame; false when the reader has gone.
bool writeFrame(int fd, const uint8_t* at, size_t bytes) {
  size_t put = 0;
  while (put < bytes) {
    checkInterruption();
    pollfd p = {fd, POLLOUT, 0};
    const int ready = poll(&p, 1, 100);
    if (ready <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    const ssize_t n = write(fd, at + put, bytes - put);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    put += size_t(n);
  }
  return true;
}

// Waits for a child, looking out for a request to stop.
void waitFor(dapple::ChildProcess& child) {
  while (!child.ended()) {
    checkInterruption();
    usleep(5000);
  }
}

// Three planes of one frame as FFmpeg's raw video lays them out, one after
// the other, rows packed.
struct PlaneLayout {
  std::string format;
  size_t sampleBytes = 1;
  int32_t width[3] = {}, height[3] = {};
  size_t planeBytes(int p) const { return size_t(width[p]) * size_t(height[p]) * sampleBytes; }
  size_t frameBytes() const { return planeBytes(0) + planeBytes(1) + planeBytes(2); }
};

PlaneLayout planarRgb(bool deep, int32_t width, int32_t height) {
  PlaneLayout l;
  l.format = deep ? "gbrp16le" : "gbrp";
  l.sampleBytes = deep ? 2 : 1;
  for (int p = 0; p < 3; ++p) {
    l.width[p] = width;
    l.height[p] = height;
  }
  return l;
}

// The planar YUV formats mixed as they are: their chroma halved across
// and down or not, in samples of one or two bytes (little-endian).
struct PlanarYuv {
  const char* name;
  bool halfAcross, halfDown;
  size_t sampleBytes;
};
const PlanarYuv kPlanarYuv[] = {
    {"yuv420p", true, true, 1},        {"yuvj420p", true, true, 1},       {"yuv422p", true, false, 1},
    {"yuvj422p", true, false, 1},      {"yuv444p", false, false, 1},      {"yuvj444p", false, false, 1},
    {"yuv420p10le", true, true, 2},    {"yuv422p10le", true, false, 2},   {"yuv444p10le", false, false, 2},
    {"yuv420p12le", true, true, 2},    {"yuv422p12le", true, false, 2},   {"yuv444p12le", false, false, 2},
    {"yuv420p16le", true, true, 2},    {"yuv422p16le", true, false, 2},   {"yuv444p16le", false, false, 2},
};

const PlanarYuv* planarYuv(const std::string& format) {
  for (const PlanarYuv& y : kPlanarYuv)
    if (format == y.name) return &y;
  return nullptr;
}

PlaneLayout planarYuvLayout(const PlanarYuv& yuv, int32_t width, int32_t height) {
  PlaneLayout l;
  l.format = yuv.name;
  l.sampleBytes = yuv.sampleBytes;
  l.width[0] = width;
  l.height[0] = height;
  for (int p = 1; p < 3; ++p) {
    l.width[p] = yuv.halfAcross ? (width + 1) / 2 : width;
    l.height[p] = yuv.halfDown ? (height + 1) / 2 : height;
  }
  return l;
}

struct Options {
  std::string a, b, out;
  std::string start, duration;
  dapple::TileSettings settings;
  std::vector<std::string> ffmpeg;  // after --
};

Options parseArguments(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) o.ffmpeg.push_back(argv[i]);
      break;
    }
    std::string value;
    bool inlineValue = false;
    if (arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      inlineValue = true;
    }
    const bool takesValue =
        arg == "--start" || arg == "--duration" || arg == "--tiles" || arg == "--seed" || arg == "--softness";
    if (takesValue && !inlineValue) {
      if (i + 1 == argc) refuse(arg + " needs a value");
      value = argv[++i];
    }
    if (arg == "--start") {
      o.start = value;
    } else if (arg == "--duration") {
      o.duration = value;
    } else if (arg == "--tiles") {
      if (!parseTiles(value, &o.settings.across, &o.settings.down))
        refuse("--tiles must be ACROSSxDOWN with 1 to 100 tiles each, not '" + value + "'");
    } else if (arg == "--seed") {
      long seed;
      if (!parseWhole(value, 5, &seed) || seed > dapple::kMaxSeed)
        refuse("--seed must be a whole number from 0 to 99999, not '" + value + "'");
      o.settings.seed = int32_t(seed);
    } else if (arg == "--softness") {
      if (!parseSoftness(value, &o.settings.softness))
        refuse("--softness must be a number from 0 to 1, such as 0.25, not '" + value + "'");
    } else if (arg == "--reverse" && !inlineValue) {
      o.settings.reverse = true;
    } else if (arg == "--map") {
      refuse("--map is no longer taken: the tiles are drawn by the effect itself (give --tiles and --seed)");
    } else if (arg.size() > 1 && arg[0] == '-') {
      refuse("unknown option: " + arg);
    } else {
      if (positional.size() == 3) refuse("one A, one B and one OUT, not also '" + arg + "'");
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) {
    std::fputs(kUsage, stderr);
    throw Failure{2, ""};
  }
  o.a = positional[0];
  o.b = positional[1];
  o.out = positional[2];
  gOut = o.out;
  return o;
}

// The graph of the pictures in the encoding process: A up to the transition
// (none when it starts at once), the mixed frames, the rest of B (none for a
// still), one after the other on A's frame grid.
std::string pictureGraph(const Clip& a, const Clip& b, const Rate& rate, int64_t before, int64_t frames,
                         const std::string& format, int inputA, int inputB, int inputMix) {
  const std::string common = "format=" + format + ",setsar=" + a.sar;
  std::string graph, parts;
  int count = 0;
  if (before > 0) {
    graph += "[" + std::to_string(inputA) + ":" + std::to_string(a.videoIndex) + "]fps=" + rate.text() + "," + common +
             ",trim=end_frame=" + std::to_string(before) + "[pre];";
    parts += "[pre]";
    ++count;
  }
  graph += "[" + std::to_string(inputMix) + ":0]" + common + "[mid];";
  parts += "[mid]";
  ++count;
  if (!b.still) {
    graph += "[" + std::to_string(inputB) + ":" + std::to_string(b.videoIndex) + "]scale=" + std::to_string(a.width) +
             ":" + std::to_string(a.height) + ",fps=" + rate.text() + "," + common +
             ",trim=start_frame=" + std::to_string(frames) + ",setpts=PTS-STARTPTS[post];";
    parts += "[post]";
    ++count;
  }
  // Frame numbers as the times, then fps (which changes no frame) for each
  // frame's duration: without it FFmpeg 7.1 gives the last frame none, and
  // an MP4 or MOV file's edit list leaves that frame out.
  return graph + parts + "concat=n=" + std::to_string(count) + ",settb=" + rate.base() + ",setpts=N,fps=" +
         rate.text() + "[v]";
}

int run(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o = parseArguments(argc, argv);
  if (o.start.empty()) refuse("--start S is needed (seconds into A)");
  if (o.duration.empty()) refuse("--duration D is needed (seconds)");
  double start = 0, duration = 0;
  for (const std::string* t : {&o.start, &o.duration}) {
    double v;
    if (!parseSeconds(*t, &v)) refuse("times are seconds such as 2 or 1.5, not '" + *t + "'");
    if (v > kMostSeconds)
      refuse("times are at most 1000000 seconds (11.5 days), more than any clip here can hold, not " + *t);
    (t == &o.start ? start : duration) = v;
  }
  for (const std::string* f : {&o.a, &o.b}) {
    struct stat st;
    if (stat(f->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(f->c_str(), R_OK) != 0)
      refuse("cannot read the clip " + *f);
  }
  const std::string container = optionValue(o.ffmpeg, {"-f"});
  const bool discard = container == "null";
  if (!discard) {
    if (o.out.empty()) refuse("OUT is empty: name the file to write (or give -f null after -- to write none)");
    if (o.out[0] == '-') refuse("OUT may not begin with -: " + o.out + " (write ./" + o.out + ")");
    struct stat st;
    if (stat(o.out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) refuse("OUT is a folder: " + o.out);
    if (o.out.back() == '/') refuse("OUT names a folder: " + o.out);
    for (const std::string* f : {&o.a, &o.b})
      if (sameFile(o.out, *f))
        refuse("OUT is the clip " + *f + " itself: write to another file (the clip is read while OUT is written)");
    if (container.empty() && !hasExtension(o.out))
      refuse("cannot tell which container to write from the name " + o.out +
             ": give it an extension, such as .mkv or .mp4, or the container after --, such as -- -f matroska");
  }

  // Both at once: each report takes FFmpeg a moment.
  auto probingB = std::async(std::launch::async, probe, o.b, "B");
  const Clip a = probe(o.a, "A");
  const Clip b = probingB.get();
  // The frame rate: A's, else B's, else 25 for two pictures.
  Rate rate;
  rate.num = 25;
  if (!a.still) rate = a.rate;
  else if (!b.still) rate = b.rate;
  if (!rate.valid()) refuse("cannot tell the frame rate of " + (a.still ? o.b : o.a));

  const double fps = rate.value();
  const int64_t frames = std::llround(duration * fps);
  const int64_t before = std::llround(start * fps);
  if (frames < 2)
    refuse("the transition must last 2 frames or more: " + o.duration + " s is " + std::to_string(frames) +
           " at " + rate.text() + " frames a second");
  // The frames each clip must give: A up to the end of the transition, B
  // its first ones (half a frame of slack for a length rounded down).
  if (!a.still && a.length >= 0 && double(before + frames) > a.length * fps + 0.5)
    refuse("A lasts " + decimal(a.length) + " s: the transition must end by then, not at " +
           decimal(double(before + frames) / fps) + " s");
  if (!b.still && b.length >= 0 && double(frames) > b.length * fps + 0.5)
    refuse("B lasts " + decimal(b.length) + " s, less than the transition");

  dapple::TilePattern* pattern = new dapple::TilePattern;
  std::unique_ptr<dapple::TilePattern> patternOwner(pattern);
  dapple::makeTilePattern(dapple::clampedSettings(o.settings), pattern);

  // The pictures go to the encoder in the caller's pixel format where one
  // is given, else in planar RGB, so that an RGB output keeps every byte.
  // The frames are mixed in planar RGB, or in the caller's planar YUV where
  // its chroma planes can be cut into the very tiles of the picture (every
  // tile edge on an even pixel along each halved side): no conversion there
  // and back, and a tile's chroma all its own.
  std::string outputFormat = optionValue(o.ffmpeg, {"-pix_fmt", "-pix_fmt:v", "-pix_fmt:v:0"});
  PlaneLayout layout = planarRgb(a.deep, a.width, a.height);
  if (const PlanarYuv* yuv = planarYuv(outputFormat)) {
    if ((!yuv->halfAcross || dapple::patternEdgesEven(*pattern, a.width, true)) &&
        (!yuv->halfDown || dapple::patternEdgesEven(*pattern, a.height, false)))
      layout = planarYuvLayout(*yuv, a.width, a.height);
  }
  if (outputFormat.empty()) outputFormat = layout.format;
  const std::string& format = layout.format;
  const size_t frameBytes = layout.frameBytes();

  // OUT, through the project's writer; FFmpeg writes it through the link.
  dapple::OutputFile output;
  LinkFolder links;
  std::string error;
  if (!discard) {
    if (!output.open(o.out, &error)) fail(error);
    links.make(baseName(o.out));
  }
  checkInterruption();

  const char* level = std::getenv("DAPPLE_FFMPEG_LOGLEVEL");
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                           level && *level ? level : "error"};
  const std::string rateText = rate.text();
  const std::string size = std::to_string(a.width) + "x" + std::to_string(a.height);
  auto stillInput = [&](std::vector<std::string>* args, const Clip& c, double seconds) {
    if (c.still) {
      args->insert(args->end(), {"-loop", "1", "-framerate", rateText});
      if (seconds > 0) args->insert(args->end(), {"-t", decimal(seconds)});
    }
  };

  // The decoders: A from the start of the transition, B from its start,
  // both on A's frame grid and in A's size, as raw planar RGB.
  std::vector<std::string> decodeA = ffmpeg;
  stillInput(&decodeA, a, 0);
  // From A's first frame, on the same frame grid as the encoder's part of
  // A: a seek would be no faster where the transition comes before A's
  // second keyframe, and FFmpeg 5.1 seeks in MPEG-TS to no frame at all.
  // The frames before the transition are decoded beside the encoder's own.
  std::string chainA = "fps=" + rateText + ",";
  if (before > 0) chainA += "trim=start_frame=" + std::to_string(before) + ",setpts=PTS-STARTPTS,";
  chainA += "format=" + format;
  // Every frame out as the graph gives it: FFmpeg 7.1 would otherwise drop
  // frames of a trimmed 30000/1001 clip to keep its own rate.
  decodeA.insert(decodeA.end(), {"-i", a.url, "-map", "0:" + std::to_string(a.videoIndex), "-vf", chainA, "-frames:v",
                                 std::to_string(frames), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                 format, "pipe:1"});
  std::vector<std::string> decodeB = ffmpeg;
  stillInput(&decodeB, b, 0);
  decodeB.insert(decodeB.end(), {"-i", b.url, "-map", "0:" + std::to_string(b.videoIndex), "-vf",
                                 "scale=" + std::to_string(a.width) + ":" + std::to_string(a.height) + ",fps=" +
                                     rateText + ",format=" + format,
                                 "-frames:v", std::to_string(frames), "-fps_mode", "passthrough", "-f", "rawvideo",
                                 "-pix_fmt", format, "pipe:1"});

  // The encoder: its inputs (A, B, the mixed frames), the graphs, the maps.
  const double transitionStart = double(before) / fps;
  const double transitionEnd = double(before + frames) / fps;
  const double transitionLength = double(frames) / fps;
  std::vector<std::string> encode = ffmpeg;
  encode.push_back("-stats");
  int inputs = 0, inputA = -1, inputASound = -1, inputB = -1;
  const bool aSound = !a.still && a.audioIndex >= 0;
  const bool bSound = !b.still && b.audioIndex >= 0;
  if (before > 0) {
    // A's picture read up to the transition only (the decoder above has the
    // rest): to half a frame past the transition's first frame.
    stillInput(&encode, a, transitionStart + 1);
    if (!a.still) encode.insert(encode.end(), {"-t", decimal((double(before) + 0.5) / fps + a.startOffset)});
    encode.insert(encode.end(), {"-i", a.url});
    inputA = inputs++;
  }
  if (aSound) {
    encode.insert(encode.end(), {"-vn", "-i", a.url});
    inputASound = inputs++;
  }
  if (!b.still || bSound) {
    encode.insert(encode.end(), {"-i", b.url});
    inputB = inputs++;
  }
  // The mixed frames in the pixel format the pictures are encoded in: where
  // it is not the mixing's own, a process of its own converts them, beside
  // the encoder rather than in its one filter thread.
  const bool convert = outputFormat != format;
  std::vector<std::string> conversion = ffmpeg;
  conversion.insert(conversion.end(), {"-f", "rawvideo", "-pix_fmt", format, "-video_size", size, "-framerate",
                                       rateText, "-i", "pipe:0", "-vf", "format=" + outputFormat, "-fps_mode",
                                       "passthrough", "-f", "rawvideo", "-pix_fmt", outputFormat, "pipe:1"});
  encode.insert(encode.end(), {"-f", "rawvideo", "-pix_fmt", outputFormat, "-video_size", size, "-framerate", rateText,
                               "-i", "pipe:0"});
  const int inputMix = inputs++;
  encode.insert(encode.end(), {"-filter_complex", pictureGraph(a, b, rate, before, frames, outputFormat, inputA,
                                                               inputB, inputMix),
                               "-map", "[v]"});
  // The sound: A's, cut at the end of the transition, fading into B's;
  // silence for a clip without. A graph of its own: with picture and sound
  // in one graph, FFmpeg 5.1 loses the last frame of a picture whose file
  // also gives the sound.
  if (aSound || bSound) {
    const std::string silence = "anullsrc=r=48000:cl=stereo,atrim=end=";
    const std::string soundA = aSound ? "[" + std::to_string(inputASound) + ":" + std::to_string(a.audioIndex) +
                                            "]atrim=end=" + decimal(transitionEnd)
                                      : silence + decimal(transitionEnd);
    const double bLength = b.length > transitionLength ? b.length : transitionLength;
    const std::string soundB = bSound ? "[" + std::to_string(inputB) + ":" + std::to_string(b.audioIndex) + "]anull"
                                      : silence + decimal(b.still ? transitionLength : bLength);
    encode.insert(encode.end(), {"-filter_complex", soundA + "[aa];" + soundB + "[ab];[aa][ab]acrossfade=d=" +
                                                        decimal(transitionLength) + "[a]",
                                 "-map", "[a]"});
  }
  encode.insert(encode.end(), o.ffmpeg.begin(), o.ffmpeg.end());
  encode.insert(encode.end(), {"-y", discard ? "-" : links.link()});

  // The children before the pipes: on the way out the pipes close first,
  // so that no child waits on one, and then each child is stopped.
  dapple::ChildProcess decoderA, decoderB, converter, encoder;
  Pipe fromA, fromB, toConverter, toEncoder;
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (!decoderA.start(decodeA, {{nothing, 0}, {fromA.write, 1}}, &error)) refuse(error);
  if (!decoderB.start(decodeB, {{nothing, 0}, {fromB.write, 1}}, &error)) refuse(error);
  if (convert && !converter.start(conversion, {{toConverter.read, 0}, {toEncoder.write, 1}}, &error)) refuse(error);
  std::vector<std::pair<int, int>> encoderFiles = {{toEncoder.read, 0}, {nothing, 1}};
  if (!discard) encoderFiles.push_back({output.descriptor(), 3});
  if (!encoder.start(encode, encoderFiles, &error)) refuse(error);
  close(nothing);
  fromA.closeWrite();
  fromB.closeWrite();
  toConverter.closeRead();
  toEncoder.closeRead();
  if (convert) toEncoder.closeWrite();
  int& mixedOut = convert ? toConverter.write : toEncoder.write;

  // The transition: frame i of n at progress i / (n - 1), as the frei0r
  // module shows it, each plane on its own (a channel of one or two bytes).
  FrameReader framesA(fromA.read, frameBytes), framesB(fromB.read, frameBytes);
  std::string shortOf;
  int64_t mixed = 0;
  for (; mixed < frames; ++mixed) {
    uint8_t* frameA = framesA.next();
    if (!frameA) {
      shortOf = "A";
      break;
    }
    uint8_t* frameB = framesB.next();
    if (!frameB) {
      shortOf = "B";
      break;
    }
    const uint32_t progress = dapple::patternProgressBits(*pattern, double(mixed) / double(frames - 1));
    // Reversed, the picture is the modules' Reverse with the clips' parts
    // swapped: progress 1 - p shows the tiles that turn last first, and
    // still runs from A to B.
    uint8_t* const into = pattern->reverse ? frameB : frameA;
    const uint8_t* const from = pattern->reverse ? frameA : frameB;
    size_t offset = 0;
    for (int p = 0; p < 3; ++p) {
      // Tile row 0 is the picture's bottom row, as in every module.
      const ptrdiff_t rowBytes = ptrdiff_t(size_t(layout.width[p]) * layout.sampleBytes);
      const size_t lastRow = size_t(rowBytes) * size_t(layout.height[p] - 1);
      dapple::TileWindow w;
      w.dst = into + offset + lastRow;
      w.srcA = w.dst;
      w.srcB = from + offset + lastRow;
      w.dstRowStep = w.srcARowStep = w.srcBRowStep = -rowBytes;
      w.pixelBytes = layout.sampleBytes;
      w.frameWidth = w.width = layout.width[p];
      w.frameHeight = w.height = layout.height[p];
      w.progressBits = progress;
      w.pattern = pattern;
      w.channels = layout.sampleBytes == 2 ? dapple::ChannelFormat::kU16 : dapple::ChannelFormat::kU8;
      dapple::renderWindow(w);
      offset += layout.planeBytes(p);
    }
    const bool sent = writeFrame(mixedOut, into, frameBytes);
    framesA.release();
    framesB.release();
    if (!sent) break;
  }
  framesA.finish();
  framesB.finish();
  const std::string kept = discard ? std::string("nothing written") : o.out + " is as it was";
  if (!shortOf.empty()) {
    toConverter.closeWrite();
    toEncoder.closeWrite();
    converter.stop();
    encoder.stop();
    dapple::ChildProcess& decoder = shortOf == "A" ? decoderA : decoderB;
    waitFor(decoder);
    if (decoder.status() != 0)
      fail("ffmpeg failed decoding " + shortOf + " (status " + std::to_string(decoder.status()) + "); " + kept);
    const Clip& c = shortOf == "A" ? a : b;
    fail(shortOf + " (" + c.name + ") gave " + std::to_string(mixed) + " of the transition's " +
         std::to_string(frames) + " frames: it ends before the transition does; " + kept);
  }
  toConverter.closeWrite();
  toEncoder.closeWrite();
  waitFor(converter);
  waitFor(encoder);
  fromA.closeRead();
  fromB.closeRead();
  waitFor(decoderA);
  waitFor(decoderB);
  if (encoder.status() != 0)
    fail("ffmpeg failed (status " + std::to_string(encoder.status()) + "); " + kept);
  if (converter.status() > 0)
    fail("ffmpeg failed converting the transition's frames to " + outputFormat + " (status " +
         std::to_string(converter.status()) + "); " + kept);
  if (mixed < frames) fail("ffmpeg stopped reading the transition's frames; " + kept);
  if (decoderA.status() != 0 || decoderB.status() != 0)
    fail("ffmpeg failed decoding " + std::string(decoderA.status() != 0 ? "A" : "B") + " (status " +
         std::to_string(decoderA.status() != 0 ? decoderA.status() : decoderB.status()) + "); " + kept);
  checkInterruption();
  if (discard) {
    std::fprintf(stderr, "%s: -f null: the frames were made and thrown away; nothing written\n", kMe);
    return 0;
  }
  links.remove();
  if (!output.close(&error) || !output.commit(&error)) fail(error);
  if (!output.note().empty()) std::fprintf(stderr, "%s: note: %s\n", kMe, output.note().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  dapple::catchInterruptions();
  // A reader that goes away is an error to report, not the end.
  signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const Failure& f) {
    if (!f.message.empty()) std::fprintf(stderr, "%s: %s\n", kMe, f.message.c_str());
    if (f.status == 2 && !f.message.empty()) std::fprintf(stderr, "(try: %s --help)\n", kMe);
    return f.status;
  } catch (const Interrupted&) {
    // Every child was stopped and every file made removed on the way out.
    const std::string text = dapple::interruptionText();
    const std::string what = text.compare(0, 15, "interrupted by ") == 0 ? text.substr(15) : text;
    std::fprintf(stderr, "%s: stopped by %s; %s\n", kMe, what.c_str(),
                 gOut.empty() ? "nothing written" : (gOut + " is as it was").c_str());
    dapple::interruptionHandled();
    return dapple::interruptionStatus();
  }
}
