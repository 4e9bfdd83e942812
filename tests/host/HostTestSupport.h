// Helpers of the host program's tests: synthetic video, files in a temporary
// folder, and the real xqtrack program run through the shell.
#ifndef XQTRACK_TESTS_HOST_HOSTTESTSUPPORT_H
#define XQTRACK_TESTS_HOST_HOSTTESTSUPPORT_H

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/XQTempDir.h"

namespace xqhosttest {

using Frame = std::vector<uint8_t>;

// Polls until done() or the bound passes, a look every step; the result of
// the last look.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound,
                    std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// A grey, slightly textured YUY2 picture with a dark box of bw x bh pixels at (x, y).
inline Frame BoxFrame(int width, int height, int x, int y, int bw = 24, int bh = 48) {
  Frame f(static_cast<size_t>(width) * height * 2);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const bool box = c >= x && c < x + bw && r >= y && r < y + bh;
      uint8_t* p = &f[(static_cast<size_t>(r) * width + c) * 2];
      p[0] = static_cast<uint8_t>(box ? 20 : 120 + ((c / 8 + r / 8) % 2) * 16);
      p[1] = static_cast<uint8_t>((c & 1) ? 120 : 136);  // chroma the reader does not keep
    }
  return f;
}

// Frames of a box crossing the picture at speed pixels per frame.
inline std::vector<Frame> BoxClip(int width, int height, int frames, int speed) {
  std::vector<Frame> clip;
  for (int i = 0; i < frames; ++i) clip.push_back(BoxFrame(width, height, 10 + speed * i, height / 2 - 24));
  return clip;
}

inline xqtest::Bytes Raw(const std::vector<Frame>& clip) {
  xqtest::Bytes out;
  for (const Frame& f : clip) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// A Y4M stream of the clip's luma: colour "420jpeg", "422", "444" or "mono".
inline xqtest::Bytes Y4M(const std::vector<Frame>& clip, int width, int height, const std::string& colour,
                         const std::string& extra = " F25:1") {
  const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + extra +
                             (colour.empty() ? "" : " C" + colour) + "\n";
  xqtest::Bytes out(header.begin(), header.end());
  const size_t cw = (static_cast<size_t>(width) + 1) / 2, ch = (static_cast<size_t>(height) + 1) / 2;
  size_t chroma = 0;
  if (colour == "422") chroma = 2 * cw * height;
  else if (colour == "444") chroma = 2 * static_cast<size_t>(width) * height;
  else if (colour != "mono") chroma = 2 * cw * ch;
  for (const Frame& f : clip) {
    const std::string marker = "FRAME\n";
    out.insert(out.end(), marker.begin(), marker.end());
    for (size_t i = 0; i < f.size() / 2; ++i) out.push_back(f[2 * i]);
    out.insert(out.end(), chroma, uint8_t{77});
  }
  return out;
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs xqtrack with args (shell words) in dir; stdin from stdinPath when given.
inline Result RunCli(const xqtest::TempDir& dir, const std::string& args, const std::string& stdinPath = {}) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  std::string command = std::string("'") + XQTRACK_CLI + "' " + args + " >'" + out + "' 2>'" + err + "'";
  if (!stdinPath.empty()) command += " <'" + stdinPath + "'";
  int status = std::system(command.c_str());
#if defined(WEXITSTATUS)
  status = WEXITSTATUS(status);
#endif
  return {status, xqtest::ReadText(out), xqtest::ReadText(err)};
}

// The bytes of a file, read in one go (videos are tens of megabytes).
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// A test of the real program: a temporary folder to write inputs into and
// run it in.
class ProgramTest : public testing::Test {
 protected:
  Result Run(const std::string& args, const std::string& stdinPath = {}) { return RunCli(dir, args, stdinPath); }
  std::string Write(const std::string& name, const xqtest::Bytes& bytes) {
    xqtest::WriteBytes(dir / name, bytes);
    return dir / name;
  }
  xqtest::TempDir dir;
};

}  // namespace xqhosttest

#endif  // XQTRACK_TESTS_HOST_HOSTTESTSUPPORT_H
