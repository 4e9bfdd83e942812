/*
 * Reads uncompressed video, raw packed YUY2 or 8-bit Y4M, from a file or standard input, and
 * writes YUY2 frames as Y4M. Opening peeks at the first bytes to tell the formats apart, takes the
 * picture size from the header or the caller, and estimates the frame count when the file's length
 * is known. All later reading goes through one function that first gives back the peeked bytes, so
 * nothing seeks and pipes work. A failed frame read stores its message in the reader, and further
 * reads keep failing.
 */
#include "media/FrameReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hostsys/HostPlatform.h"

namespace xqmedia {

namespace {

constexpr std::string_view kSignature = "YUV4MPEG2 ";
// Bounds the header and FRAME lines, so binary data without a newline can't grow the string
// without end.
constexpr size_t kLineLimit = 4096;

bool ParseInt(std::string_view s, int& out) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be the number: "640a" fails, as do a leading blank or plus sign and a
  // value too large for int. After a failure out may still hold the digits that were read.
  return ec == std::errc{} && p == s.data() + s.size();
}

bool ParseRatio(std::string_view s, int& num, int& den) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  // Zeros are let through because Y4M writes an unknown rate as 0:0; the header parser deals with
  // them.
  return ParseInt(s.substr(0, colon), num) && ParseInt(s.substr(colon + 1), den) && num >= 0 && den >= 0;
}

std::string Plural(long long n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

bool CheckFrameSize(int width, int height, std::string& error) {
  // The product is taken in long long, so two large sides can't overflow before they are compared
  // with the limit.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<long long>(width) * height > kMaxPixels) {
    error = "frame size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range (at most " +
            std::to_string(kMaxSide) + " a side and " + std::to_string(kMaxPixels) + " pixels)";
    return false;
  }
  return true;
}

bool CheckInputPath(const std::string& path, std::string& error) {
  // With an error code these filesystem calls report failure instead of throwing. Anything that
  // exists and is not a directory passes, so named pipes and devices do too.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    error = path + ": no such file";
    return false;
  }
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": is a directory";
    return false;
  }
  return true;
}

bool ParseSize(std::string_view text, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  // Splits at the first x: "640x480" gives 640 and 480, while "640x480x2" fails because "480x2" is
  // not a number.
  return ParseInt(text.substr(0, x), width) && ParseInt(text.substr(x + 1), height) && width > 0 && height > 0;
}

// Expects the line without its newline. Tokens may come in any order, and a repeated one overrides
// the earlier.
bool ParseY4MHeader(std::string_view line, Y4MHeader& out, std::string& error) {
  out = Y4MHeader{};
  if (line.substr(0, kSignature.size()) != kSignature) {
    error = "not a Y4M stream (no YUV4MPEG2 signature)";
    return false;
  }
  std::string_view rest = line.substr(kSignature.size());
  while (!rest.empty()) {
    const size_t sp = rest.find(' ');
    // At the last token sp is npos, and substr then takes all that is left.
    const std::string_view token = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    // Two blanks in a row give an empty token, which must be skipped before its first character is
    // read.
    if (token.empty()) continue;
    const std::string_view value = token.substr(1);
    switch (token[0]) {
      case 'W':
        if (!ParseInt(value, out.width) || out.width <= 0) {
          error = "bad Y4M width '" + std::string(token) + "'";
          return false;
        }
        break;
      case 'H':
        if (!ParseInt(value, out.height) || out.height <= 0) {
          error = "bad Y4M height '" + std::string(token) + "'";
          return false;
        }
        break;
      case 'F':
        if (!ParseRatio(value, out.rateNum, out.rateDen)) {
          error = "bad Y4M frame rate '" + std::string(token) + "'";
          return false;
        }
        if (out.rateNum == 0 || out.rateDen == 0) out.rateNum = out.rateDen = 0;  // "unknown"
        break;
      case 'C':
        out.colour = std::string(value);
        break;
      default:  // interlacing, aspect ratio, extensions: not needed for luma
        break;
    }
  }
  if (out.width == 0 || out.height == 0) {
    error = "Y4M header without width or height";
    return false;
  }
  // Checked before the plane sizes are worked out, so a header can't ask for a buffer beyond the
  // limits.
  if (!CheckFrameSize(out.width, out.height, error)) return false;
  const size_t w = static_cast<size_t>(out.width), h = static_cast<size_t>(out.height);
  // Halved sides round up, so an odd last column or row still has its chroma: a height of 5 has 3
  // chroma rows.
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::string& c = out.colour;
  if (c == "420jpeg" || c == "420paldv" || c == "420mpeg2" || c == "420") {
    // Two planes, each halved both ways: 640x480 gives 2 * 320 * 240 = 153600 bytes.
    out.chromaBytes = 2 * cw * ch;
  } else if (c == "422") {
    // 4:2:2 halves the columns only.
    out.chromaBytes = 2 * cw * h;
  } else if (c == "444") {
    out.chromaBytes = 2 * w * h;
  } else if (c == "mono") {
    out.chromaBytes = 0;
  } else {
    // The names are compared whole, so a deeper format such as 420p10 ends here instead of being
    // read with the wrong frame size.
    error = "unsupported Y4M colour space 'C" + c + "' (8-bit 420, 422, 444 or mono only)";
    return false;
  }
  return true;
}

FrameReader::~FrameReader() {
  // Standard input is not owned and stays open for the rest of the program.
  if (m_ownsFile && m_file != nullptr) std::fclose(m_file);
}

// Gives out the bytes kept by PeekSignature first, then reads the file. A result below n means the
// end or a read error; callers tell them apart with ferror.
size_t FrameReader::Read(uint8_t* dst, size_t n) {
  size_t got = 0;
  if (m_pendingPos < m_pending.size()) {
    got = std::min(n, m_pending.size() - m_pendingPos);
    std::memcpy(dst, m_pending.data() + m_pendingPos, got);
    m_pendingPos += got;
  }
  if (got < n) got += std::fread(dst + got, 1, n - got, m_file);
  return got;
}

// Takes one byte at a time so that nothing after the newline is consumed; the newline itself is
// not stored. On false, sawEof tells an input that ended or failed from a line that reached the
// limit.
bool FrameReader::ReadLine(std::string& line, size_t limit, bool& sawEof) {
  line.clear();
  sawEof = false;
  uint8_t c = 0;
  while (line.size() < limit) {
    if (Read(&c, 1) != 1) {
      sawEof = true;
      return false;
    }
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return false;
}

ReadStatus FrameReader::Fail(std::string message) {
  // The stored message is also the reader's failed state: Next and NextLuma test it first.
  m_error = std::move(message);
  return ReadStatus::kError;
}

std::unique_ptr<FrameReader> FrameReader::Open(const std::string& path, Format format, int rawWidth,
                                               int rawHeight, std::string& error) {
  if (format == Format::kFFmpeg) {
    error = path + ": not raw YUY2 or Y4M";
    return nullptr;
  }
  std::unique_ptr<FrameReader> r(new FrameReader());
  long long fileBytes = -1;
  if (!r->OpenInput(path, fileBytes, error)) return nullptr;
  // Done for every format, since the answer settles kAuto and checks kY4M; for raw data the bytes
  // simply begin the first frame.
  const bool looksY4M = r->PeekSignature();
  if (format == Format::kY4M && !looksY4M) {
    error = r->m_name + ": not a Y4M stream (no YUV4MPEG2 signature)";
    return nullptr;
  }
  // A format given as raw stays raw, even if the data begins with the signature.
  r->m_y4m = format == Format::kY4M || (format == Format::kAuto && looksY4M);
  const bool ok = r->m_y4m ? r->ReadY4MHeader(fileBytes, error) : r->SetRawSize(rawWidth, rawHeight, fileBytes, error);
  if (!ok) return nullptr;
  return r;
}

// Leaves fileBytes untouched for standard input and anything but a regular file; the caller's -1
// then means that no frame count can be given.
bool FrameReader::OpenInput(const std::string& path, long long& fileBytes, std::string& error) {
  m_name = path == "-" ? "standard input" : path;
  if (path == "-") {
    m_file = stdin;
    // Must come before the first read, or a system with a text mode could alter the video's bytes.
    xqhostplatform::SetBinaryMode(stdin);
    return true;
  }
  if (!CheckInputPath(path, error)) return false;
  m_file = std::fopen(path.c_str(), "rb");
  if (m_file == nullptr) {
    error = path + ": cannot open for reading";
    return false;
  }
  m_ownsFile = true;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) fileBytes = static_cast<long long>(size);
  }
  return true;
}

bool FrameReader::PeekSignature() {
  // The first bytes tell Y4M from raw data; they are kept for the frames.
  m_pending.resize(kSignature.size());
  // The buffer is cut to what was really read, so an input shorter than the signature doesn't gain
  // zero bytes.
  m_pending.resize(std::fread(m_pending.data(), 1, kSignature.size(), m_file));
  return std::string_view(reinterpret_cast<const char*>(m_pending.data()), m_pending.size()) == kSignature;
}

bool FrameReader::ReadY4MHeader(long long fileBytes, std::string& error) {
  std::string line;
  bool eof = false;
  // The line starts with the signature because ReadLine goes through Read, which returns the
  // peeked bytes first.
  if (!ReadLine(line, kLineLimit, eof)) {
    error = m_name + (eof ? ": Y4M header ends without a newline" : ": Y4M header too long");
    return false;
  }
  Y4MHeader h;
  if (!ParseY4MHeader(line, h, error)) {
    error = m_name + ": " + error;
    return false;
  }
  // Valid in Y4M, but YUY2 shares its chroma between two neighbouring columns, so such a stream
  // can't be handed on in that form.
  if ((h.width & 1) != 0) {
    error = m_name + ": odd width " + std::to_string(h.width) + " cannot be packed as YUY2";
    return false;
  }
  m_width = h.width;
  m_height = h.height;
  m_rateNum = h.rateNum;
  m_rateDen = h.rateDen;
  m_chromaBytes = h.chromaBytes;
  m_colour = h.colour;
  // Holds luma and then chroma. The chroma is read only to reach the next frame and is not used.
  m_plane.resize(static_cast<size_t>(h.width) * h.height + h.chromaBytes);
  if (fileBytes >= 0) {
    const long long perFrame = static_cast<long long>(m_plane.size()) + 6;  // "FRAME\n"
    // The 1 is the header's newline. A 640x480 4:2:0 frame takes 460800 + 6 = 460806 bytes. A cut
    // last frame is rounded away, and FRAME lines with parameters make the result only an
    // estimate.
    m_frameCount = (fileBytes - static_cast<long long>(line.size()) - 1) / perFrame;
  }
  return true;
}

bool FrameReader::SetRawSize(int width, int height, long long fileBytes, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = m_name + ": raw YUY2 input needs --size WxH";
    return false;
  }
  if (!CheckFrameSize(width, height, error)) return false;
  if ((width & 1) != 0) {
    error = "odd width " + std::to_string(width) + ": YUY2 frames have an even width";
    return false;
  }
  m_width = width;
  m_height = height;
  if (fileBytes >= 0) {
    const long long frame = static_cast<long long>(FrameBytes());
    // Caught at opening, as a file too short for one frame points to a wrong size. A remainder
    // after whole frames is accepted here and reported by NextRaw when reached.
    if (fileBytes < frame) {
      error = m_name + ": " + Plural(fileBytes, "byte") + ", less than one " + std::to_string(width) + "x" +
              std::to_string(height) + " YUY2 frame (" + std::to_string(frame) +
              " bytes): the size does not match the data";
      return false;
    }
    m_frameCount = fileBytes / frame;
  }
  return true;
}

// For Y4M the caller's buffer must hold two bytes for each pixel of the picture.
ReadStatus FrameReader::Next(uint8_t* yuy2) {
  if (!m_error.empty()) return ReadStatus::kError;
  if (!m_y4m) return NextRaw(yuy2);
  const uint8_t* luma = nullptr;
  const ReadStatus status = NextY4M(luma);
  if (status == ReadStatus::kFrame) {
    const size_t pixels = static_cast<size_t>(m_width) * m_height;
    for (size_t i = 0; i < pixels; ++i) {
      yuy2[2 * i] = luma[i];
      // 128 is neutral chroma, so the packed picture is grey.
      yuy2[2 * i + 1] = 128;
    }
  }
  return status;
}

// The pointer leads into m_plane and is good until the next frame is read over it.
ReadStatus FrameReader::NextLuma(const uint8_t*& luma) {
  if (!m_error.empty()) return ReadStatus::kError;
  // Stored like other errors, so after this call Next fails as well.
  if (!m_y4m) return Fail(m_name + ": raw YUY2 has no luma plane to read");
  return NextY4M(luma);
}

ReadStatus FrameReader::NextRaw(uint8_t* yuy2) {
  const size_t frameBytes = FrameBytes();
  const size_t got = Read(yuy2, frameBytes);
  if (got == frameBytes) {
    ++m_framesRead;
    return ReadStatus::kFrame;
  }
  // Tested before the count, so a read error with no bytes isn't taken for the normal end.
  if (std::ferror(m_file)) return Fail(m_name + ": read error");
  if (got == 0) return ReadStatus::kEnd;
  // A short first frame suggests a wrong size, while a short later one may also be a cut file, so
  // the messages differ.
  if (m_framesRead == 0)
    return Fail(m_name + ": input ends after " + Plural(static_cast<long long>(got), "byte") + ", less than one " +
                std::to_string(m_width) + "x" + std::to_string(m_height) + " YUY2 frame (" +
                std::to_string(frameBytes) + " bytes): the size does not match the data");
  return Fail(FrameName() + " is truncated: " + std::to_string(got) + " of " + std::to_string(frameBytes) +
              " bytes (the input is not a whole number of " + std::to_string(m_width) + "x" +
              std::to_string(m_height) + " frames: a cut file, or a wrong --size)");
}

ReadStatus FrameReader::NextY4M(const uint8_t*& luma) {
  uint8_t marker[5];
  const size_t head = Read(marker, sizeof marker);
  // The input may end only here, between two frames; an end anywhere later in the frame is an
  // error.
  if (head == 0 && !std::ferror(m_file)) return ReadStatus::kEnd;
  if (std::ferror(m_file)) return Fail(m_name + ": read error");
  if (head < sizeof marker) return Fail(FrameName() + ": truncated frame header");
  if (std::memcmp(marker, "FRAME", sizeof marker) != 0)
    return Fail(FrameName() + ": no FRAME marker where one was expected: the data does not match the header's size " +
                std::to_string(m_width) + "x" + std::to_string(m_height) + " C" + m_colour);
  std::string line;
  bool eof = false;
  // Takes the rest of the FRAME line, which may carry parameters; they are ignored. For a plain
  // marker the line is empty.
  if (!ReadLine(line, kLineLimit, eof)) {
    if (std::ferror(m_file)) return Fail(m_name + ": read error");
    return Fail(FrameName() + (eof ? ": truncated frame header" : ": frame header too long"));
  }
  const size_t got = Read(m_plane.data(), m_plane.size());
  if (got != m_plane.size()) {
    if (std::ferror(m_file)) return Fail(m_name + ": read error");
    return Fail(FrameName() + " is truncated: " + std::to_string(got) + " of " + std::to_string(m_plane.size()) +
                " bytes");
  }
  luma = m_plane.data();
  ++m_framesRead;
  return ReadStatus::kFrame;
}

// Counted from 0. The counter rises only after a complete frame, so during a failure it is the
// number of the frame being read.
std::string FrameReader::FrameName() const { return m_name + ": frame " + std::to_string(m_framesRead); }

// ---------------------------------------------------------------------------

Y4MWriter::~Y4MWriter() {
  // Can't report a failure; a caller who needs to know that the data was written calls Close
  // first.
  if (m_file != nullptr) std::fclose(m_file);
}

bool Y4MWriter::Open(const std::string& path, int width, int height, int rateNum, int rateDen,
                     std::string& error) {
  if (m_file != nullptr) {
    std::string ignored;
    // A file still open from before is finished, and its error, if any, is dropped in favour of
    // the new file's.
    Close(ignored);
  }
  if (width <= 0 || height <= 0 || (width & 1) != 0 || rateNum <= 0 || rateDen <= 0) {
    error = "bad video size or rate";
    return false;
  }
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) {
    error = path + ": cannot open for writing";
    return false;
  }
  m_path = path;
  m_width = width;
  m_height = height;
  // The width is known to be even here; an odd height rounds up, so 5 rows get 3 chroma rows.
  const size_t cw = static_cast<size_t>(width) / 2, ch = (static_cast<size_t>(height) + 1) / 2;
  m_planes.resize(static_cast<size_t>(width) * height + 2 * cw * ch);
  // The colour tag must match the planes that Write produces; ParseY4MHeader derives the same
  // frame size from it.
  if (std::fprintf(m_file, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", width, height, rateNum, rateDen) < 0) {
    error = path + ": write error";
    return false;
  }
  return true;
}

bool Y4MWriter::Write(const uint8_t* yuy2, std::string& error) {
  if (m_file == nullptr) {
    error = "video not open";
    return false;
  }
  const size_t w = static_cast<size_t>(m_width), h = static_cast<size_t>(m_height);
  const size_t cw = w / 2, ch = (h + 1) / 2;
  uint8_t* y = m_planes.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + cw * ch;
  for (size_t i = 0; i < w * h; ++i) y[i] = yuy2[2 * i];
  for (size_t cy = 0; cy < ch; ++cy) {
    const uint8_t* r0 = yuy2 + (2 * cy) * w * 2;
    // The last row of an odd height has no partner and is averaged with itself.
    const uint8_t* r1 = 2 * cy + 1 < h ? r0 + w * 2 : r0;
    for (size_t cx = 0; cx < cw; ++cx) {
      // Four bytes hold two pixels as Y, U, Y, V, so U is at offset 1 and V at 3. Adding 1 rounds
      // halves up: 100 and 101 give 101.
      u[cy * cw + cx] = static_cast<uint8_t>((r0[cx * 4 + 1] + r1[cx * 4 + 1] + 1) / 2);
      v[cy * cw + cx] = static_cast<uint8_t>((r0[cx * 4 + 3] + r1[cx * 4 + 3] + 1) / 2);
    }
  }
  if (std::fwrite("FRAME\n", 1, 6, m_file) != 6 ||
      std::fwrite(m_planes.data(), 1, m_planes.size(), m_file) != m_planes.size()) {
    error = m_path + ": write error";
    return false;
  }
  return true;
}

bool Y4MWriter::Close(std::string& error) {
  // Closing twice, or without an open file, counts as success.
  if (m_file == nullptr) return true;
  // Flushing brings out errors of buffered data, and ferror those of earlier writes; both must be
  // asked before fclose ends the stream.
  const bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
  const bool closed = std::fclose(m_file) == 0;
  // Cleared even after a failure, because fclose has released the stream either way and the
  // destructor must not close it again.
  m_file = nullptr;
  if (!ok || !closed) {
    error = m_path + ": write error";
    return false;
  }
  return true;
}

}  // namespace xqmedia
