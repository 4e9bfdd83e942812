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
// Input: a sequence of operations, each an operation byte and its arguments.
#include <xqtrack/XQController.h>
#include <xqtrack/XQManager.h>
#include <xqtrack/XQPlatform.h>

#include <unistd.h>

#include <algorithm>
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

class Session {
 public:
  Session() { XQ_FUZZ_CHECK(m_mgr.Create(ConfigFile(), Window()) == 1); }
  CXQManager m_mgr;
  Node m_nodes[32];

  // Every message posted since the last call; each must be well formed.
  std::vector<XQMessage> Take() {
    std::vector<XQMessage> out;
    XQMessage m{};
    while (XQPeekMessage(Window(), &m) == 1) {
      XQ_FUZZ_CHECK(m.message == XQM_POSITION);
      XQ_FUZZ_CHECK(m.wParam < 32 && m_nodes[m.wParam].exists);
      XQ_FUZZ_CHECK(m.lParam >= 0 && static_cast<uint64_t>(m.lParam) <= 0xFFFFFFFFu);
      out.push_back(m);
    }
    return out;
  }
};

int Pan(const XQMessage& m) { return static_cast<int>(static_cast<uint32_t>(m.lParam) & 0xFFFF); }
int Tilt(const XQMessage& m) { return static_cast<int>(static_cast<uint32_t>(m.lParam) >> 16); }

int Channel(xqfuzz::Reader& in) { return static_cast<int>(in.U8() % 36) - 2; }  // -2 ... 33
bool Valid(int ch) { return ch >= 0 && ch < 32; }

// A frame of `size` bytes: a flat background with one bright rectangle, or
// noise. It lies at the very end of one buffer kept for the whole run, so that
// a read past the frame's last byte is a sanitizer report, without a fresh
// allocation of megabytes for every frame.
struct Frame {
  const unsigned char* data;
  size_t size;
};

Frame MakeFrame(xqfuzz::Reader& in, size_t size, int width, int height) {
  static std::vector<unsigned char> buffer(size_t{2000} * 2000 * 2 + 65536);
  unsigned char* f = buffer.data() + buffer.size() - size;
  std::memset(f, in.U8(), size);
  const uint8_t kind = in.U8();
  if (kind & 1) {  // noise: a 4 KiB pattern repeated, cheap for frames of megabytes
    unsigned char pattern[4093];
    uint32_t s = in.U32() | 1;
    for (auto& b : pattern) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;
      b = static_cast<unsigned char>(s);
    }
    for (size_t at = 0; at < size; at += sizeof pattern)
      std::memcpy(f + at, pattern, std::min(sizeof pattern, size - at));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xqfuzz::Reader in(data, size);
  Window();
  g_ticks = in.U32();
  Session s;
  CXQManager& m = s.m_mgr;
  CXQConfig* cfg = m.GetConfig();
  XQ_FUZZ_CHECK(cfg != nullptr);

  for (int ops = 0; ops < 48 && !in.Empty(); ++ops) {
    const uint8_t op = in.U8();
    switch (op % 11) {
      case 0: {  // a node of any size
        const int ch = Channel(in);
        const uint16_t w = static_cast<uint16_t>(in.U16() % 2001), h = static_cast<uint16_t>(in.U16() % 2001);
        const int base = (op & 0x80) ? in.I32() : static_cast<int>(in.U16() % 2000);
        const int r = m.CreateNode(w, h, ch, base);
        XQ_FUZZ_CHECK(r == (Valid(ch) ? 1 : 0));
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
      case 3: {  // a frame, of the right length or not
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
        const auto msgs = s.Take();
        if (r == 0) XQ_FUZZ_CHECK(msgs.empty());
        XQ_FUZZ_CHECK(msgs.size() <= 1);
        if (r == 1) XQ_FUZZ_CHECK(p != nullptr && len >= want && n.exists);
        for (const auto& msg : msgs) {
          const tagXQ_CONFIG* rec = cfg->GetConfig(static_cast<uint32_t>(ch));
          const bool home = Pan(msg) == static_cast<int>(rec->position.homePan & 0xFFFF) &&
                            Tilt(msg) == (rec->position.homeTilt & 0xFFFF);
          const bool lifted = rec->position.tiltLimitOn != 0 && Tilt(msg) == static_cast<int>(rec->position.lowestTilt & 0xFFFF);
          const bool aimed = Pan(msg) < 360 && (Tilt(msg) <= 90 || lifted);
          XQ_FUZZ_CHECK(home || aimed);
        }
        break;
      }
      case 4: {  // size change, one channel or all
        const uint16_t w = static_cast<uint16_t>(in.U16() % 2001), h = static_cast<uint16_t>(in.U16() % 2001);
        if (op & 0x80) {
          XQ_FUZZ_CHECK(m.ChangeImageSize(w, h) == 1);
          for (auto& n : s.m_nodes)
            if (n.detector) n.width = w, n.height = h;
        } else {
          const int ch = Channel(in);
          const int r = m.ChangeImageSize(ch, w, h);
          XQ_FUZZ_CHECK(r == 0 || (Valid(ch) && s.m_nodes[ch].detector));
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
        m.MoveCamera(ch, x, y, w, h, (views & 1) ? &pos : nullptr, (views & 2) ? &set : nullptr, views & 4);
        const auto msgs = s.Take();
        XQ_FUZZ_CHECK(msgs.size() <= 1);
        for (const auto& msg : msgs) XQ_FUZZ_CHECK(Pan(msg) < 360);
        break;
      }
      case 7:  // the stop flag, any value
        XQ_FUZZ_CHECK(m.StopTracking((op & 0x80) ? in.I32() : (op >> 4) & 1) == 1);
        XQ_FUZZ_CHECK(s.Take().empty());
        break;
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
        uint32_t* words = reinterpret_cast<uint32_t*>(cfg->GetConfig(index));
        words[in.U8() % 19] = in.U32();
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
          for (auto& n : s.m_nodes) n = {};
          cfg = m.GetConfig();
          XQ_FUZZ_CHECK(cfg != nullptr && m.IsEnableTracking() == 1 && s.Take().empty());
          break;
        }
        if (what == 0) {
          const int r = m.MoveStartPos(ch);
          const auto msgs = s.Take();
          XQ_FUZZ_CHECK(msgs.size() == static_cast<size_t>(r));
          if (r) {
            const tagXQ_CONFIG* rec = cfg->GetConfig(static_cast<uint32_t>(ch));
            XQ_FUZZ_CHECK(Pan(msgs[0]) == static_cast<int>(rec->position.homePan & 0xFFFF) &&
                          Tilt(msgs[0]) == (rec->position.homeTilt & 0xFFFF));
          }
        } else if (what == 1) {
          m.DestroyNode(ch);
          if (Valid(ch)) s.m_nodes[ch] = {};
          XQ_FUZZ_CHECK(m.IsNodeCreated(ch) == 0 && s.Take().empty());
        } else {
          int p = 0, t = 0;
          XQ_FUZZ_CHECK(m.GetPosition(ch, nullptr, &t) == 0 && m.GetPosition(ch, &p, nullptr) == 0);
          XQ_FUZZ_CHECK(m.IsNodeCreated(ch) == ((Valid(ch) && s.m_nodes[ch].exists) ? 1 : 0));
        }
        break;
      }
    }
  }
  m.Destroy();
  XQ_FUZZ_CHECK(s.Take().empty());
  return 0;
}
