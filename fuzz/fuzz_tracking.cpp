// The tracking engine under any sequence of host calls, on a fake clock:
// nodes of any size (0-2000 pixels a side) on any channel, frames of any
// content and length through the sized Tracking, size changes, manual moves
// with any arguments, the stop flag, record words changed under the nodes,
// and clock steps of any length (the tick counter wraps). Checked: no crash
// and no sanitizer report; every posted message is a position message of a
// channel that has a node; a frame that is refused posts nothing; a move by
// angle posts exactly its angles; an aimed position lies in pan 0-359 and
// tilt 0-90 (or the lowest tilt), and a return home carries fields 3 and 4.
//
// Also tracking options (valid, out of range, of a wrong size), exclusion
// masks of any grid, diagnostics into buffers of any size, pausing, and luma
// planes of any stride and length. Checked besides: a call that gives 0 says
// why (GetLastError) and changes nothing it was refused; options read back as
// set; a short or badly strided plane is refused unread; error texts are never
// null. Every call goes to a twin manager too, which has the exact options set
// explicitly on every channel and gets each picture in the other layout (luma
// plane for YUY2 and back): both must give the same results, messages,
// positions and diagnostics. A call the first one refuses is not repeated on
// the twin, so anything such a call changed shows as a difference later.
//
// Input: a sequence of operations, each an operation byte and its arguments.
// Bytes 0xE0-0xEF select the later operations (options, masks, diagnostics,
// pause, luma planes, error texts); every other byte one of the first eleven
// by its remainder mod 11, so that inputs written before keep their meaning.
#include <xqtrack/XQController.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQPlatform.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

uint32_t g_ticks = 0;
XQLocalTime g_time = {2024, 5, 6, 12, 0, 0};
uint32_t ReadTicks(void*) { return g_ticks; }
void ReadTime(void*, XQLocalTime* out) { *out = g_time; }

XQ_HWND Window() {
  static XQ_HWND w = [] {
    XQSetTickSource(&ReadTicks, nullptr);
    XQSetLocalTimeSource(&ReadTime, nullptr);
    return XQCreateMessageWindow();
  }();
  return w;
}

XQ_HWND TwinWindow() {
  static XQ_HWND w = XQCreateMessageWindow();
  return w;
}

struct Node {
  bool exists = false;
  // Whether the node holds a detector: only a node whose detector and
  // controller were made at creation has one, and it keeps it (perhaps
  // without images) through every size change. Size changes reach only such
  // nodes; an empty node stays empty, whatever its size.
  bool detector = false;
  int width = 0, height = 0;  // the size frames must have
};

// A configuration file of 32 default records, written once per process: the
// manager only posts to the window given to a successful Create from a file.
// In memory where the system offers it (saves sync their file).
const std::string& ConfigFile() {
  static const std::string path = [] {
    const std::filesystem::path dir =
        std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string p = (dir / ("xqtrack-fuzz-" + std::to_string(getpid()) + ".cfg")).string();
    std::ofstream out(p, std::ios::binary);
    const uint32_t header[4] = {0x38259311u, 0x1001u, 32u, 0u};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int i = 0; i < 32; ++i) out.write(reinterpret_cast<const char*>(&kXQDefaultConfig), sizeof kXQDefaultConfig);
    std::atexit([] { std::remove(ConfigFile().c_str()); });
    return p;
  }();
  return path;
}

bool Valid(int ch) { return ch >= 0 && ch < 32; }

// A call that gives 0 says why.
void Refused(CXQManager& m, int ch, int result) {
  if (result == 0) XQ_FUZZ_CHECK(m.GetLastError(ch) != XQ_OK);
}

// The diagnostics' promises about themselves; `map` holds cols x rows bytes.
void CheckDiagnostics(const XQDiagnostics& d, const unsigned char* map) {
  XQ_FUZZ_CHECK(d.reason <= XQ_DIAG_WENT_HOME);
  XQ_FUZZ_CHECK(d.changed <= d.visible && d.visible <= d.cols * d.rows);
  XQ_FUZZ_CHECK(d.bandCols <= 7 && d.bandRows <= 5);
  uint32_t banded = 0;
  for (const auto& row : d.bands)
    for (const uint32_t n : row) banded += n;
  XQ_FUZZ_CHECK(banded == d.changed);
  XQ_FUZZ_CHECK((d.aimX < 0) == (d.aimY < 0));
  // The point aimed at by a narrow edge band lies beyond the picture's edge, but not by much.
  if (d.aimX >= 0) XQ_FUZZ_CHECK(static_cast<uint32_t>(d.aimX) < 2 * d.width && static_cast<uint32_t>(d.aimY) < 2 * d.height);
  if (map == nullptr) return;
  uint32_t changed = 0;
  for (size_t i = 0; i < size_t{d.cols} * d.rows; ++i) {
    XQ_FUZZ_CHECK((map[i] & ~(XQ_DIAG_CHANGED | XQ_DIAG_MASKED)) == 0);
    XQ_FUZZ_CHECK(map[i] != (XQ_DIAG_CHANGED | XQ_DIAG_MASKED));  // masked blocks never count
    changed += map[i] & XQ_DIAG_CHANGED;
  }
  XQ_FUZZ_CHECK(changed == d.changed);
}

class Session {
 public:
  Session() {
    XQ_FUZZ_CHECK(m_mgr.Create(ConfigFile(), Window()) == 1);
    XQ_FUZZ_CHECK(m_twin.Create(ConfigFile(), TwinWindow()) == 1);
    const XQTrackingOptions exact = XQExactTrackingOptions();
    for (int ch = 0; ch < 32; ++ch) XQ_FUZZ_CHECK(m_twin.SetTrackingOptions(ch, &exact) == 1);
    for (auto& o : m_options) o = exact;
  }
  CXQManager m_mgr;
  CXQManager m_twin;  // the same calls; exact options set explicitly; pictures in the other layout
  Node m_nodes[32];
  XQTrackingOptions m_options[32];  // as last set successfully
  bool m_paused[32] = {};
  bool m_stopped = true;  // a new manager starts stopped

  // Every message posted since the last call; each must be well formed, and
  // the twin must have posted the same.
  std::vector<XQMessage> Take() {
    std::vector<XQMessage> out;
    XQMessage m{};
    while (XQPeekMessage(Window(), &m) == 1) {
      XQ_FUZZ_CHECK(m.message == XQM_POSITION);
      XQ_FUZZ_CHECK(m.wParam < 32 && m_nodes[m.wParam].exists);
      XQ_FUZZ_CHECK(m.lParam >= 0 && static_cast<uint64_t>(m.lParam) <= 0xFFFFFFFFu);
      out.push_back(m);
    }
    size_t twin = 0;
    while (XQPeekMessage(TwinWindow(), &m) == 1) {
      XQ_FUZZ_CHECK(twin < out.size() && m.message == out[twin].message && m.wParam == out[twin].wParam &&
                    m.lParam == out[twin].lParam);
      ++twin;
    }
    XQ_FUZZ_CHECK(twin == out.size());
    return out;
  }

  // After a call both managers had: the same reason and the same position.
  void Alike(int ch) {
    XQ_FUZZ_CHECK(m_mgr.GetLastError(ch) == m_twin.GetLastError(ch));
    if (!Valid(ch)) return;
    int p = 0, t = 0, tp = 0, tt = 0;
    const int r = m_mgr.GetPosition(ch, &p, &t);
    XQ_FUZZ_CHECK(m_twin.GetPosition(ch, &tp, &tt) == r);
    if (r) XQ_FUZZ_CHECK(p == tp && t == tt);
  }

  // The channel's diagnostics with the map, the same on both; 1 when there were any.
  int SameDiagnostics(int ch) {
    static std::vector<unsigned char> maps[2] = {std::vector<unsigned char>(kMapBytes),
                                                 std::vector<unsigned char>(kMapBytes)};
    XQDiagnostics d[2];
    CXQManager* mgr[2] = {&m_mgr, &m_twin};
    int r[2];
    for (int i = 0; i < 2; ++i) {
      d[i] = XQDiagnostics{};
      d[i].size = sizeof(XQDiagnostics);
      d[i].map = maps[i].data();
      d[i].mapCapacity = kMapBytes;
      r[i] = mgr[i]->GetDiagnostics(ch, &d[i]);
    }
    XQ_FUZZ_CHECK(r[0] == r[1]);
    if (r[0] == 0) return 0;
    CheckDiagnostics(d[0], maps[0].data());
    constexpr size_t from = offsetof(XQDiagnostics, cols), to = offsetof(XQDiagnostics, evidence) + sizeof(uint32_t);
    XQ_FUZZ_CHECK(std::memcmp(reinterpret_cast<const char*>(&d[0]) + from, reinterpret_cast<const char*>(&d[1]) + from,
                              to - from) == 0);
    XQ_FUZZ_CHECK(std::equal(maps[0].begin(), maps[0].begin() + size_t{d[0].cols} * d[0].rows, maps[1].begin()));
    return 1;
  }

  static constexpr size_t kMapBytes = 500 * 500;  // blocks of the largest node
};

int Pan(const XQMessage& m) { return static_cast<int>(static_cast<uint32_t>(m.lParam) & 0xFFFF); }
int Tilt(const XQMessage& m) { return static_cast<int>(static_cast<uint32_t>(m.lParam) >> 16); }

int Channel(xqfuzz::Reader& in) { return static_cast<int>(in.U8() % 36) - 2; }  // -2 ... 33

// A frame of `size` bytes: a flat background with one bright rectangle, or
// noise. It lies at the very end of one buffer kept for the whole run, so that
// a read past the frame's last byte is a sanitizer report, without a fresh
// allocation of megabytes for every frame.
struct Frame {
  const unsigned char* data;
  size_t size;
};

// Noise: a 4 KiB pattern repeated, cheap for buffers of megabytes.
void Noise(unsigned char* out, size_t size, uint32_t seed) {
  unsigned char pattern[4093];
  uint32_t s = seed | 1;
  for (auto& b : pattern) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    b = static_cast<unsigned char>(s);
  }
  for (size_t at = 0; at < size; at += sizeof pattern) std::memcpy(out + at, pattern, std::min(sizeof pattern, size - at));
}

Frame MakeFrame(xqfuzz::Reader& in, size_t size, int width, int height) {
  static std::vector<unsigned char> buffer(size_t{2000} * 2000 * 2 + 65536);
  unsigned char* f = buffer.data() + buffer.size() - size;
  std::memset(f, in.U8(), size);
  const uint8_t kind = in.U8();
  if (kind & 1) {
    Noise(f, size, in.U32());
  } else if (width > 0 && height > 0) {
    const int x0 = in.U16() % width, y0 = in.U16() % height;
    const int w = 1 + in.U16() % width, h = 1 + in.U16() % height;
    const unsigned char v = in.U8();
    for (int y = y0; y < y0 + h && y < height; ++y)
      for (int x = x0; x < x0 + w && x < width; ++x) {
        const size_t at = (static_cast<size_t>(y) * width + x) * 2;
        if (at < size) f[at] = v;
      }
  }
  return {f, size};
}

// The luma bytes a plane of `width` x `height` with rows `stride` apart needs;
// 0 when that is more than a size_t holds (no plane can have it).
size_t PlaneBytes(size_t width, size_t height, size_t stride) {
  if (width == 0 || height == 0) return 0;
  if (height > 1 && stride > (SIZE_MAX - width) / (height - 1)) return 0;
  return stride * (height - 1) + width;
}

// The luma of a whole YUY2 frame as a plane of `stride` bytes per row,
// `size` bytes at the very end of a buffer kept for the run (a read past them
// is a sanitizer report), the bytes between rows unlike any pixel. Only what
// fits into `size` is written. Strides up to twice the width and 63 more.
struct Plane {
  const unsigned char* data;
  size_t stride;
  size_t size;
};

Plane LumaOf(const unsigned char* yuy2, int width, int height, size_t stride, size_t size) {
  static std::vector<unsigned char> buffer(size_t{2000} * 4063 + 65536);
  unsigned char* p = buffer.data() + buffer.size() - size;
  std::memset(p, 0xA5, size);
  for (size_t y = 0; y < static_cast<size_t>(height) && y * stride < size; ++y) {
    const size_t n = std::min(static_cast<size_t>(width), size - y * stride);
    for (size_t x = 0; x < n; ++x) p[y * stride + x] = yuy2[(y * width + x) * 2];
  }
  return {p, stride, size};
}

// Any tracking options: the exact or the field set as they are, with every
// lever at a value in its range, with one lever out of range, or with any
// values; of any size now and then. `valid` tells whether SetTrackingOptions
// must take them.
struct Lever {
  uint32_t XQTrackingOptions::*field;
  uint32_t max;
};
constexpr Lever kLevers[] = {
    {&XQTrackingOptions::noiseFactor, 1000},     {&XQTrackingOptions::minThreshold, 4080},
    {&XQTrackingOptions::backgroundMs, 60000},   {&XQTrackingOptions::minBlocksPermille, 250},
    {&XQTrackingOptions::minNeighbours, 8},
    {&XQTrackingOptions::evidenceFrames, 100},   {&XQTrackingOptions::aimCentroid, 1},
    {&XQTrackingOptions::deadZonePermille, 500}, {&XQTrackingOptions::leadFrames, 100},
    {&XQTrackingOptions::stillFrames, 100},
    {&XQTrackingOptions::settleFloorMs, 60000},   {&XQTrackingOptions::settleOnArrival, 1},
    {&XQTrackingOptions::maxLeadPermille, 1000}, {&XQTrackingOptions::yieldMs, 60000},
    {&XQTrackingOptions::flickerLimit, 255},
};

XQTrackingOptions ReadOptions(xqfuzz::Reader& in, uint8_t kind, bool& valid) {
  XQTrackingOptions o = (kind & 1) ? XQFieldTrackingOptions() : XQExactTrackingOptions();
  switch ((kind >> 1) % 4) {
    case 1:
      for (const Lever& l : kLevers) o.*l.field = in.U32() % (l.max + 1);
      break;
    case 2: {
      const Lever& l = kLevers[in.U8() % std::size(kLevers)];
      o.*l.field = std::max(in.U32(), l.max + 1);
      break;
    }
    case 3:
      for (const Lever& l : kLevers) o.*l.field = in.U32();
      break;
  }
  if (kind & 8) o.size = in.U32();
  valid = o.size == sizeof o;
  for (const Lever& l : kLevers) valid = valid && o.*l.field <= l.max;
  return o;
}

// Mask cells for a grid of cols x rows: noise of any density or one
// rectangle, the last cell at the end of a buffer kept for the run.
// SetMask takes grids of up to 2^24 cells.
constexpr int64_t kMaxMaskCells = int64_t{1} << 24;

const unsigned char* MaskCells(xqfuzz::Reader& in, int cols, int rows) {
  static std::vector<unsigned char> buffer(kMaxMaskCells);
  const int64_t wanted = cols > 0 && rows > 0 ? int64_t{cols} * rows : 1;
  const size_t n = static_cast<size_t>(std::min(wanted, kMaxMaskCells));
  unsigned char* cells = buffer.data() + buffer.size() - n;
  const uint8_t kind = in.U8();
  if (kind & 1) {
    Noise(cells, n, in.U32());
    const unsigned char density = in.U8();
    for (size_t i = 0; i < n; ++i) cells[i] = cells[i] < density;
  } else {
    std::memset(cells, 0, n);
    if (cols > 0 && rows > 0 && wanted == static_cast<int64_t>(n)) {
      const int x0 = in.U16() % cols, y0 = in.U16() % rows;
      const int w = 1 + in.U16() % cols, h = 1 + in.U16() % rows;
      for (int y = y0; y < std::min(rows, y0 + h); ++y)
        std::memset(cells + static_cast<size_t>(y) * cols + x0, 1, static_cast<size_t>(std::min(cols, x0 + w) - x0));
    }
  }
  return cells;
}

void LaterOperation(Session& s, xqfuzz::Reader& in, uint8_t op);

}  // namespace

namespace {

// The stride the twin's luma plane gets for a frame of the first eleven
// operations, taken from what they already read (they read nothing more):
// the width, a little more, or twice the width.
size_t TwinStride(int width, size_t size, int ops) {
  if (ops % 8 == 7) return size_t{2} * width;
  return static_cast<size_t>(width) + (size + static_cast<size_t>(ops)) % 37;
}

// A frame by one of the first eleven operations: YUY2 to the first manager,
// its luma plane to the twin.
void FrameOperation(Session& s, xqfuzz::Reader& in, int ops) {
  CXQManager& m = s.m_mgr;
  const int ch = Channel(in);
  const Node n = Valid(ch) ? s.m_nodes[ch] : Node{};
  const size_t want = static_cast<size_t>(n.width) * n.height * 2;
  size_t len = want;
  const uint8_t how = in.U8();
  if (how % 4 == 1 && want > 0) len = want - 1 - in.U16() % want;
  if (how % 4 == 2) len = in.U16();
  const Frame frame = MakeFrame(in, len, n.width, n.height);
  const unsigned char* p = (how % 4 == 3) ? nullptr : frame.data;
  // The unsized call only with a whole frame: it cannot check the length.
  const bool unsized = (how & 4) != 0 && p != nullptr && len >= want;
  const int r = unsized ? m.Tracking(ch, p) : m.Tracking(ch, p, frame.size);
  Refused(m, ch, r);
  if (Valid(ch) && s.m_stopped) {
    XQ_FUZZ_CHECK(r == 0 && m.GetLastError(ch) == XQ_ERROR_STOPPED);
  } else if (Valid(ch) && n.exists && p != nullptr && s.m_paused[ch]) {
    XQ_FUZZ_CHECK(r == 0 && m.GetLastError(ch) == XQ_ERROR_PAUSED);
  }
  // A refused frame changes nothing: the twin sees only whole ones.
  const bool whole = p != nullptr && len >= want && want > 0;
  if (whole) {
    const size_t stride = TwinStride(n.width, len, ops);
    const Plane plane = LumaOf(p, n.width, n.height, stride, PlaneBytes(n.width, n.height, stride));
    XQ_FUZZ_CHECK(s.m_twin.TrackingLuma(ch, plane.data, plane.stride, plane.size) == r);
    s.Alike(ch);
  } else {
    XQ_FUZZ_CHECK(r == 0);
  }
  const auto msgs = s.Take();
  if (r == 0) XQ_FUZZ_CHECK(msgs.empty());
  XQ_FUZZ_CHECK(msgs.size() <= 1);
  if (r == 1) XQ_FUZZ_CHECK(p != nullptr && len >= want && n.exists);
  for (const auto& msg : msgs) {
    const tagXQ_CONFIG* rec = m.GetConfig()->GetConfig(static_cast<uint32_t>(ch));
    const bool home = Pan(msg) == static_cast<int>(rec->position.homePan & 0xFFFF) &&
                      Tilt(msg) == (rec->position.homeTilt & 0xFFFF);
    const bool lifted = rec->position.tiltLimitOn != 0 && Tilt(msg) == static_cast<int>(rec->position.lowestTilt & 0xFFFF);
    const bool aimed = Pan(msg) < 360 && (Tilt(msg) <= 90 || lifted);
    XQ_FUZZ_CHECK(home || aimed);
  }
  if (r == 1) s.SameDiagnostics(ch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xqfuzz::Reader in(data, size);
  Window();
  g_ticks = in.U32();
  Session s;
  CXQManager& m = s.m_mgr;
  CXQManager& twin = s.m_twin;
  CXQConfig* cfg = m.GetConfig();
  CXQConfig* twinCfg = twin.GetConfig();
  XQ_FUZZ_CHECK(cfg != nullptr && twinCfg != nullptr);

  for (int ops = 0; ops < 48 && !in.Empty(); ++ops) {
    const uint8_t op = in.U8();
    if ((op & 0xF0) == 0xE0) {
      LaterOperation(s, in, op);
      continue;
    }
    switch (op % 11) {
      case 0: {  // a node of any size
        const int ch = Channel(in);
        const uint16_t w = static_cast<uint16_t>(in.U16() % 2001), h = static_cast<uint16_t>(in.U16() % 2001);
        const int base = (op & 0x80) ? in.I32() : static_cast<int>(in.U16() % 2000);
        const int r = m.CreateNode(w, h, ch, base);
        XQ_FUZZ_CHECK(r == (Valid(ch) ? 1 : 0));
        Refused(m, ch, r);
        XQ_FUZZ_CHECK(twin.CreateNode(w, h, ch, base) == r);
        s.Alike(ch);
        if (Valid(ch)) s.m_nodes[ch] = {true, false, w, h};
        const auto msgs = s.Take();
        XQ_FUZZ_CHECK(msgs.size() <= 1);
        if (Valid(ch)) {
          int pan = 0, tilt = 0;
          const int full = m.GetPosition(ch, &pan, &tilt);
          s.m_nodes[ch].detector = full == 1;
          XQ_FUZZ_CHECK(msgs.size() == static_cast<size_t>(full));
          if (full) {
            const tagXQ_CONFIG* rec = cfg->GetConfig(static_cast<uint32_t>(ch));
            XQ_FUZZ_CHECK(pan == static_cast<int>(rec->position.homePan) && tilt == rec->position.homeTilt);
            XQ_FUZZ_CHECK(Pan(msgs[0]) == (pan & 0xFFFF) && Tilt(msgs[0]) == (tilt & 0xFFFF));
          }
        }
        break;
      }
      case 1:
      case 2:
      case 3:  // a frame, of the right length or not
        FrameOperation(s, in, ops);
        break;
      case 4: {  // size change, one channel or all
        const uint16_t w = static_cast<uint16_t>(in.U16() % 2001), h = static_cast<uint16_t>(in.U16() % 2001);
        if (op & 0x80) {
          XQ_FUZZ_CHECK(m.ChangeImageSize(w, h) == 1 && twin.ChangeImageSize(w, h) == 1);
          for (auto& n : s.m_nodes)
            if (n.detector) n.width = w, n.height = h;
        } else {
          const int ch = Channel(in);
          const int r = m.ChangeImageSize(ch, w, h);
          XQ_FUZZ_CHECK(r == 0 || (Valid(ch) && s.m_nodes[ch].detector));
          Refused(m, ch, r);
          XQ_FUZZ_CHECK(twin.ChangeImageSize(ch, w, h) == r);
          s.Alike(ch);
          if (r == 1) s.m_nodes[ch].width = w, s.m_nodes[ch].height = h;
        }
        XQ_FUZZ_CHECK(s.Take().empty());
        break;
      }
      case 5: {  // a move by angle: exactly its angles
        const int ch = Channel(in);
        const int pan = in.I32(), tilt = in.I32();
        const int r = m.MoveCamera(ch, pan, tilt);
        XQ_FUZZ_CHECK(r == ((Valid(ch) && s.m_nodes[ch].exists) ? 1 : 0));
        Refused(m, ch, r);
        XQ_FUZZ_CHECK(twin.MoveCamera(ch, pan, tilt) == r);
        s.Alike(ch);
        const auto msgs = s.Take();
        int p = 0, t = 0;
        if (r && m.GetPosition(ch, &p, &t)) {
          XQ_FUZZ_CHECK(p == pan && t == tilt && msgs.size() == 1);
          XQ_FUZZ_CHECK(Pan(msgs[0]) == (pan & 0xFFFF) && Tilt(msgs[0]) == (tilt & 0xFFFF));
        } else {
          XQ_FUZZ_CHECK(msgs.empty());
        }
        break;
      }
      case 6: {  // a move by image point, with any views
        const int ch = Channel(in);
        const int x = in.I32(), y = in.I32(), w = in.I32(), h = in.I32();
        tagXQC_POSITION pos;
        tagXQC_SETTINGS set;
        xqfuzz::ReadViews(in, pos, set);
        const uint8_t views = in.U8();
        const tagXQC_POSITION* pp = (views & 1) ? &pos : nullptr;
        const tagXQC_SETTINGS* sp = (views & 2) ? &set : nullptr;
        const int r = m.MoveCamera(ch, x, y, w, h, pp, sp, views & 4);
        Refused(m, ch, r);
        // A paused channel takes no aimed move that asks for tracking.
        if (Valid(ch) && (views & 4) && !s.m_stopped && s.m_nodes[ch].exists && s.m_paused[ch])
          XQ_FUZZ_CHECK(r == 0 && m.GetLastError(ch) == XQ_ERROR_PAUSED);
        XQ_FUZZ_CHECK(twin.MoveCamera(ch, x, y, w, h, pp, sp, views & 4) == r);
        s.Alike(ch);
        const auto msgs = s.Take();
        XQ_FUZZ_CHECK(msgs.size() <= 1);
        for (const auto& msg : msgs) XQ_FUZZ_CHECK(Pan(msg) < 360);
        break;
      }
      case 7: {  // the stop flag, any value
        const int stop = (op & 0x80) ? in.I32() : (op >> 4) & 1;
        XQ_FUZZ_CHECK(m.StopTracking(stop) == 1 && twin.StopTracking(stop) == 1);
        s.m_stopped = stop != 0;
        XQ_FUZZ_CHECK(s.Take().empty());
        break;
      }
      case 8: {  // clock: a step of any length (wrapping), or a jump of the wall clock
        if (op & 0x80) {
          g_ticks += in.U32();
        } else {
          g_ticks += in.U16() * 16u;
        }
        g_time.hour = in.U8() % 24;
        g_time.minute = in.U8() % 60;
        break;
      }
      case 9: {  // any record word, changed under the nodes
        const uint32_t index = in.U8() % 32;
        const uint32_t value = in.U32();  // read before the word, as ever
        const size_t word = in.U8() % 19;
        reinterpret_cast<uint32_t*>(cfg->GetConfig(index))[word] = value;
        reinterpret_cast<uint32_t*>(twinCfg->GetConfig(index))[word] = value;
        break;
      }
      case 10: {  // start position, destroy a node, query, load a configuration
        const int ch = Channel(in);
        const uint8_t what = in.U8() % 6;
        if (what == 5) {  // the store as a file, which loads to the same table
          const std::string saved = ConfigFile() + ".saved";
          XQ_FUZZ_CHECK(m.SaveConfig(saved) == 1);
          CXQConfig again;
          XQ_FUZZ_CHECK(again.Create(saved) == 1 && again.Compare(cfg) == 0);
          std::remove(saved.c_str());
          break;
        }
        if (what >= 3) {  // every node goes; the store is a new one
          XQ_FUZZ_CHECK((what == 3 ? m.LoadDefaultConfig() : m.Create(ConfigFile(), Window())) == 1);
          XQ_FUZZ_CHECK((what == 3 ? twin.LoadDefaultConfig() : twin.Create(ConfigFile(), TwinWindow())) == 1);
          for (auto& n : s.m_nodes) n = {};
          s.m_stopped = true;
          cfg = m.GetConfig();
          twinCfg = twin.GetConfig();
          XQ_FUZZ_CHECK(cfg != nullptr && twinCfg != nullptr && m.IsEnableTracking() == 1 && s.Take().empty());
          break;
        }
        if (what == 0) {
          const int r = m.MoveStartPos(ch);
          Refused(m, ch, r);
          XQ_FUZZ_CHECK(twin.MoveStartPos(ch) == r);
          s.Alike(ch);
          const auto msgs = s.Take();
          XQ_FUZZ_CHECK(msgs.size() == static_cast<size_t>(r));
          if (r) {
            const tagXQ_CONFIG* rec = cfg->GetConfig(static_cast<uint32_t>(ch));
            XQ_FUZZ_CHECK(Pan(msgs[0]) == static_cast<int>(rec->position.homePan & 0xFFFF) &&
                          Tilt(msgs[0]) == (rec->position.homeTilt & 0xFFFF));
          }
        } else if (what == 1) {
          m.DestroyNode(ch);
          twin.DestroyNode(ch);
          if (Valid(ch)) s.m_nodes[ch] = {};
          XQ_FUZZ_CHECK(m.IsNodeCreated(ch) == 0 && twin.IsNodeCreated(ch) == 0 && s.Take().empty());
        } else {
          int p = 0, t = 0;
          XQ_FUZZ_CHECK(m.GetPosition(ch, nullptr, &t) == 0 && m.GetPosition(ch, &p, nullptr) == 0);
          Refused(m, ch, 0);
          const int r = m.IsNodeCreated(ch);
          XQ_FUZZ_CHECK(r == ((Valid(ch) && s.m_nodes[ch].exists) ? 1 : 0));
          Refused(m, ch, r);
        }
        break;
      }
    }
  }
  m.Destroy();
  twin.Destroy();
  XQ_FUZZ_CHECK(s.Take().empty());
  return 0;
}

namespace {

// The later operations: options, masks, diagnostics, pause, luma planes,
// error texts.
void LaterOperation(Session& s, xqfuzz::Reader& in, uint8_t op) {
  CXQManager& m = s.m_mgr;
  CXQManager& twin = s.m_twin;
  const int ch = Channel(in);
  const Node n = Valid(ch) ? s.m_nodes[ch] : Node{};
  const uint8_t how = in.U8();
  switch ((op & 0x0F) % 7) {
    case 0: {  // tracking options of any kind; read back as they were set
      bool valid = false;
      const XQTrackingOptions o = ReadOptions(in, how, valid);
      const XQTrackingOptions* arg = (how & 0x10) ? nullptr : &o;
      const int r = m.SetTrackingOptions(ch, arg);
      XQ_FUZZ_CHECK(r == (Valid(ch) && arg != nullptr && valid ? 1 : 0));
      Refused(m, ch, r);
      if (r) {
        XQ_FUZZ_CHECK(m.GetLastError(ch) == XQ_OK && twin.SetTrackingOptions(ch, &o) == 1);
        s.Alike(ch);
        s.m_options[ch] = o;
      }
      if (Valid(ch)) {
        for (CXQManager* mgr : {&m, &twin}) {
          XQTrackingOptions got{};
          got.size = sizeof got;
          XQ_FUZZ_CHECK(mgr->GetTrackingOptions(ch, &got) == 1);
          XQ_FUZZ_CHECK(std::memcmp(&got, &s.m_options[ch], sizeof got) == 0);
        }
      }
      break;
    }
    case 1: {  // reading the options into a struct of any size, or none
      XQTrackingOptions got;
      std::memset(&got, 0xAB, sizeof got);
      got.size = (how & 1) ? in.U32() : sizeof got;
      const XQTrackingOptions before = got;
      const int r = m.GetTrackingOptions(ch, (how & 2) ? nullptr : &got);
      XQ_FUZZ_CHECK(r == (Valid(ch) && !(how & 2) && before.size == sizeof got ? 1 : 0));
      Refused(m, ch, r);
      XQ_FUZZ_CHECK(std::memcmp(&got, r ? &s.m_options[ch] : &before, sizeof got) == 0);
      break;
    }
    case 2: {  // a mask of any grid, or none
      int cols = 0, rows = 0;
      switch ((how >> 1) % 4) {
        case 0:  // small, empty ones too
          cols = in.U8() % 65, rows = in.U8() % 65;
          break;
        case 1:  // any numbers
          cols = in.I32(), rows = in.I32();
          break;
        case 2:  // up to the finest grid taken
          cols = 1 + in.U16() % 4096, rows = 1 + in.U16() % 4096;
          break;
        default:  // the finest grid taken, and finer ones
          cols = 4096 << (in.U8() % 5), rows = 4096;
          break;
      }
      const unsigned char* cells = (how & 1) ? nullptr : MaskCells(in, cols, rows);
      const bool takes = cells == nullptr || (cols > 0 && rows > 0 && int64_t{cols} * rows <= kMaxMaskCells);
      const int r = m.SetMask(ch, cells, cols, rows);
      XQ_FUZZ_CHECK(r == (Valid(ch) && takes ? 1 : 0));
      Refused(m, ch, r);
      if (r) {
        XQ_FUZZ_CHECK(twin.SetMask(ch, cells, cols, rows) == 1);
        s.Alike(ch);
      }
      break;
    }
    case 3: {  // diagnostics into buffers of any size
      static std::vector<unsigned char> buffer(Session::kMapBytes);
      const size_t need = static_cast<size_t>(n.width / 4) * static_cast<size_t>(n.height / 4);
      size_t capacity = 0;
      switch ((how >> 2) % 4) {
        case 0: capacity = need; break;
        case 1: capacity = need > 0 ? need - 1 - in.U16() % need : 0; break;  // too small
        case 2: capacity = std::min<size_t>(in.U32(), buffer.size()); break;
        default: capacity = buffer.size(); break;
      }
      XQDiagnostics d;
      std::memset(&d, 0xCD, sizeof d);
      d.size = (how & 2) ? in.U32() : sizeof d;
      d.mapCapacity = static_cast<uint32_t>(capacity);
      unsigned char* const map = (how & 1) ? nullptr : buffer.data() + buffer.size() - capacity;
      d.map = map;
      std::fill(buffer.end() - static_cast<ptrdiff_t>(capacity), buffer.end(), 0xEE);
      const bool sized = d.size == sizeof d;
      const int r = m.GetDiagnostics(ch, (how & 0x10) ? nullptr : &d);
      Refused(m, ch, r);
      if (Valid(ch) && n.exists && !(how & 0x10) && sized) {
        // The grid is told also when the map is too small for it.
        XQ_FUZZ_CHECK(r == (map == nullptr || capacity >= size_t{d.cols} * d.rows ? 1 : 0));
        // The size of a node that cannot analyse (a failed size change
        // before) is the library's business; that of one that can is known.
        if (n.detector && n.width >= 16 && n.height >= 12)
          XQ_FUZZ_CHECK(d.cols == static_cast<uint32_t>(n.width / 4) && d.rows == static_cast<uint32_t>(n.height / 4));
      } else {
        XQ_FUZZ_CHECK(r == 0);
      }
      if (r == 0) {  // the map is not written
        XQ_FUZZ_CHECK(std::all_of(buffer.end() - static_cast<ptrdiff_t>(capacity), buffer.end(),
                                  [](unsigned char b) { return b == 0xEE; }));
      } else {
        CheckDiagnostics(d, map);
        XQ_FUZZ_CHECK(s.SameDiagnostics(ch) == 1);
      }
      break;
    }
    case 4: {  // pause or resume, any value
      const int pause = (how & 1) ? in.I32() : (how >> 1) & 1;
      const int r = m.PauseTracking(ch, pause);
      XQ_FUZZ_CHECK(r == (Valid(ch) ? 1 : 0));
      Refused(m, ch, r);
      XQ_FUZZ_CHECK(twin.PauseTracking(ch, pause) == r);
      s.Alike(ch);
      if (r) s.m_paused[ch] = pause != 0;
      break;
    }
    case 5: {  // a luma plane of any stride and length to the first, its YUY2 frame to the twin
      const size_t want = static_cast<size_t>(n.width) * n.height * 2;
      const Frame frame = MakeFrame(in, want, n.width, n.height);
      const size_t width = static_cast<size_t>(n.width);
      size_t stride = width + in.U8() % 64;
      switch ((how >> 2) % 4) {
        case 1:  // below the width
          if (width > 0) stride = width - 1 - in.U8() % width;
          break;
        case 2:  // no plane is that large
          stride = SIZE_MAX - in.U8();
          break;
        case 3:
          stride = 2 * width;
          break;
      }
      const size_t need = PlaneBytes(width, n.height, stride);
      const bool sane = stride <= 2 * width + 63;  // a plane LumaOf can make
      size_t len = need;
      if (how % 4 == 1 && need > 0) len = need - 1 - in.U16() % need;
      if (how % 4 == 2) len = std::min<size_t>(in.U16(), need);
      const Plane plane = sane && want > 0 ? LumaOf(frame.data, n.width, n.height, stride, len) : Plane{frame.data, stride, 0};
      // A plane claimed larger than any can be, so that only the overflow check stands between it and a read.
      const size_t claimed = sane ? plane.size : SIZE_MAX;
      const unsigned char* p = (how & 0x10) ? nullptr : plane.data;
      const int r = m.TrackingLuma(ch, p, stride, claimed);
      Refused(m, ch, r);
      const bool whole = p != nullptr && want > 0 && stride >= width && need > 0 && claimed >= need;
      const bool usable = Valid(ch) && !s.m_stopped && n.detector && p != nullptr && !s.m_paused[ch] &&
                          n.width >= 16 && n.height >= 12;
      if (usable && stride < width) XQ_FUZZ_CHECK(m.GetLastError(ch) == XQ_ERROR_BAD_ARGUMENT);
      if (usable && stride >= width && !whole) XQ_FUZZ_CHECK(m.GetLastError(ch) == XQ_ERROR_FRAME_TOO_SHORT);
      if (whole) {
        XQ_FUZZ_CHECK(twin.Tracking(ch, frame.data, frame.size) == r);
        s.Alike(ch);
      } else {
        XQ_FUZZ_CHECK(r == 0);
      }
      const auto msgs = s.Take();
      XQ_FUZZ_CHECK(msgs.size() <= (r ? 1u : 0u));
      if (r) s.SameDiagnostics(ch);
      break;
    }
    default: {  // texts of reasons and of values that are none; the reason of any channel
      const XQError e = static_cast<XQError>(in.U8() % 32);
      for (const XQError v : {e, m.GetLastError(ch)}) {
        const char* text = XQErrorText(v);
        XQ_FUZZ_CHECK(text != nullptr && text[0] != '\0');
      }
      if (!Valid(ch) && ch != -1) XQ_FUZZ_CHECK(m.GetLastError(ch) == XQ_ERROR_BAD_CHANNEL);
      break;
    }
  }
  XQ_FUZZ_CHECK(s.Take().empty());
}

}  // namespace
