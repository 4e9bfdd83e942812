// The host program's input parsers under any bytes: the Y4M stream header
// line, the raw size argument ("640x480"), and a whole input stream read
// frame by frame as the program reads a file. Checked: no crash and no
// sanitizer report; a parse that succeeds gives positive sizes and the chroma
// size of its colour space; one that fails says why; the reader delivers
// frames of exactly its size and ends with a reason.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "media/FrameReader.h"

namespace {

const std::string& InputFile() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / ("xqtrack-fuzz-" + std::to_string(getpid()) + ".y4m")).string();
    std::atexit([] { std::remove(InputFile().c_str()); });
    return p;
  }();
  return path;
}

void CheckHeader(std::string_view line) {
  xqmedia::Y4MHeader h;
  std::string error;
  if (xqmedia::ParseY4MHeader(line, h, error)) {
    // Within the reader's limits, checked before anything is allocated.
    XQ_FUZZ_CHECK(h.width > 0 && h.height > 0 && h.width <= xqmedia::kMaxSide && h.height <= xqmedia::kMaxSide);
    XQ_FUZZ_CHECK(static_cast<long long>(h.width) * h.height <= xqmedia::kMaxPixels);
    XQ_FUZZ_CHECK((h.rateNum == 0) == (h.rateDen == 0));
    const size_t w = static_cast<size_t>(h.width), ht = static_cast<size_t>(h.height);
    XQ_FUZZ_CHECK(h.chromaBytes <= 2 * w * ht);
  } else {
    XQ_FUZZ_CHECK(!error.empty());
  }
  int w = 0, ht = 0;
  if (xqmedia::ParseSize(line, w, ht)) XQ_FUZZ_CHECK(w > 0 && ht > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the format; the rest is the input, whose first line
  // is also parsed on its own as a header and as a size argument.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view firstLine = text.substr(1, text.substr(1).find('\n'));
  CheckHeader(firstLine);
  {
    std::FILE* f = std::fopen(InputFile().c_str(), "wb");
    XQ_FUZZ_CHECK(f != nullptr);
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  const auto format = static_cast<xqmedia::Format>(data[0] % 3);
  // The reader holds one frame from its header on; legitimate frames beyond
  // 64 MiB would only exhaust the fuzzer's memory limit.
  {
    xqmedia::Y4MHeader h;
    std::string ignored;
    if (xqmedia::ParseY4MHeader(firstLine, h, ignored) &&
        static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * 4 > (uint64_t{64} << 20)) {
      return 0;
    }
  }
  int rawW = 0, rawH = 0;
  xqmedia::ParseSize(firstLine, rawW, rawH);
  std::string error;
  auto reader = xqmedia::FrameReader::Open(InputFile(), format, rawW, rawH, error);
  if (!reader) {
    XQ_FUZZ_CHECK(!error.empty());
    return 0;
  }
  XQ_FUZZ_CHECK(reader->Width() > 0 && reader->Height() > 0 && reader->Width() % 2 == 0);
  XQ_FUZZ_CHECK(static_cast<long long>(reader->Width()) * reader->Height() <= xqmedia::kMaxPixels);
  std::vector<uint8_t> frame(reader->FrameBytes());
  for (int i = 0; i < 64; ++i) {
    const xqmedia::ReadStatus s = reader->Next(frame.data());
    if (s == xqmedia::ReadStatus::kError) XQ_FUZZ_CHECK(!reader->Error().empty());
    if (s != xqmedia::ReadStatus::kFrame) break;
    XQ_FUZZ_CHECK(reader->FramesRead() == i + 1);
  }
  return 0;
}
