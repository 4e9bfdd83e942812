// Tracking options, exclusion masks and diagnostics under any sequence of
// host calls, on a fake clock: options with any field values (in range or
// not) and any size, masks of any grid (or none), frames of any content,
// size changes, destroyed and re-created nodes, and diagnostics read into
// maps of any capacity. Checked: no crash and no sanitizer report; a refused
// setting leaves the options as they were, a taken one reads back; the
// diagnostics agree with themselves (the map's changed blocks are the count
// and the band counts, no block is both changed and masked, the visible
// blocks are those not masked) and a map too small is refused untouched.
//
// Input: a sequence of operations, each an operation byte and its arguments.
#include <xqtrack/XQManager.h>
#include <xqtrack/XQOptions.h>
#include <xqtrack/XQPlatform.h>

#include <cstring>
#include <vector>

#include "FuzzSupport.h"

namespace {

uint32_t g_ticks = 0;
uint32_t ReadTicks(void*) { return g_ticks; }

// A field value: mostly small (where the ranges lie), sometimes any.
uint32_t Value(xqfuzz::Reader& in) {
  const uint8_t how = in.U8();
  if (how < 200) return in.U16() % (how % 2 ? 120u : 5000u);
  return in.U32();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xqfuzz::Reader in(data, size);
  XQSetTickSource(&ReadTicks, nullptr);
  g_ticks = in.U32();
  CXQManager m;
  XQ_FUZZ_CHECK(m.LoadDefaultConfig() == 1);
  m.StopTracking(0);
  const int ch = in.U8() % 2;  // two channels, so that one can be without a node
  int width = 0, height = 0;
  std::vector<unsigned char> frame;
  std::vector<unsigned char> map;

  for (int ops = 0; ops < 64 && !in.Empty(); ++ops) {
    const uint8_t op = in.U8();
    switch (op % 7) {
      case 0: {  // a node, or a new size
        width = 16 + in.U16() % 700;
        height = 12 + in.U16() % 500;
        if (op & 0x80) {
          m.ChangeImageSize(ch, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        } else {
          XQ_FUZZ_CHECK(m.CreateNode(static_cast<uint16_t>(width), static_cast<uint16_t>(height), ch, 0) == 1);
        }
        frame.assign(static_cast<size_t>(width) * height * 2, 128);
        break;
      }
      case 1: {  // options, any values
        XQTrackingOptions o = (op & 0x80) ? XQFieldTrackingOptions() : XQExactTrackingOptions();
        uint32_t* fields = &o.noiseFactor;
        const size_t count = (sizeof o - sizeof o.size) / sizeof(uint32_t);
        for (int k = in.U8() % 4; k > 0; --k) fields[in.U8() % count] = Value(in);
        if (in.U8() == 0xFF) o.size = in.U32();
        XQTrackingOptions before = XQExactTrackingOptions();
        XQ_FUZZ_CHECK(m.GetTrackingOptions(ch, &before) == 1);
        const int r = m.SetTrackingOptions(ch, &o);
        XQTrackingOptions after = XQExactTrackingOptions();
        XQ_FUZZ_CHECK(m.GetTrackingOptions(ch, &after) == 1);
        XQ_FUZZ_CHECK(std::memcmp(&after, r ? &o : &before, sizeof o) == 0);
        break;
      }
      case 2: {  // a mask of any grid, or none
        if (op & 0x80) {
          XQ_FUZZ_CHECK(m.SetMask(ch, nullptr, 0, 0) == 1);
          break;
        }
        const int cols = static_cast<int>(in.U8() % 80) - 2, rows = static_cast<int>(in.U8() % 60) - 2;
        std::vector<unsigned char> cells(cols > 0 && rows > 0 ? static_cast<size_t>(cols) * rows : 1);
        for (auto& c : cells) c = in.U8() & 1;
        XQ_FUZZ_CHECK(m.SetMask(ch, cells.data(), cols, rows) == (cols > 0 && rows > 0 ? 1 : 0));
        break;
      }
      case 3:
      case 4: {  // a frame: a few rectangles over the last one
        if (frame.empty()) break;
        for (int k = in.U8() % 4; k > 0; --k) {
          const int x0 = in.U16() % width, y0 = in.U16() % height;
          const int w = 1 + in.U16() % width, h = 1 + in.U16() % height;
          const unsigned char v = in.U8();
          for (int y = y0; y < y0 + h && y < height; ++y)
            for (int x = x0; x < x0 + w && x < width; ++x) frame[(static_cast<size_t>(y) * width + x) * 2] = v;
        }
        m.Tracking(ch, frame.data(), frame.size());
        g_ticks += in.U8() * 4u;
        break;
      }
      case 5: {  // the diagnostics, into a map of any capacity
        XQDiagnostics d{};
        d.size = sizeof d;
        // An empty vector's data() may be null, which asks for no map.
        map.assign(1 + in.U16() % 40000, 0xEE);
        const bool withMap = (op & 0x80) == 0;
        if (withMap) {
          d.map = map.data();
          d.mapCapacity = static_cast<uint32_t>(map.size());
        }
        const int r = m.GetDiagnostics(ch, &d);
        if (!m.IsNodeCreated(ch)) {
          XQ_FUZZ_CHECK(r == 0);
          break;
        }
        const size_t cells = static_cast<size_t>(d.cols) * d.rows;
        if (withMap && map.size() < cells) {
          XQ_FUZZ_CHECK(r == 0);
          for (unsigned char b : map) XQ_FUZZ_CHECK(b == 0xEE);
          break;
        }
        XQ_FUZZ_CHECK(r == 1 && d.reason <= XQ_DIAG_WENT_HOME && d.visible <= cells);
        uint32_t bands = 0;
        for (const auto& row : d.bands)
          for (uint32_t n : row) bands += n;
        XQ_FUZZ_CHECK(bands == d.changed && d.changed <= d.visible);
        if (!withMap) break;
        uint32_t changed = 0, masked = 0;
        for (size_t i = 0; i < cells; ++i) {
          XQ_FUZZ_CHECK((map[i] & ~3u) == 0 && map[i] != 3);
          changed += map[i] & XQ_DIAG_CHANGED ? 1u : 0u;
          masked += map[i] & XQ_DIAG_MASKED ? 1u : 0u;
        }
        XQ_FUZZ_CHECK(changed == d.changed);
        XQ_FUZZ_CHECK(masked == 0 || masked == cells - d.visible);
        break;
      }
      case 6:  // the node goes (options and mask stay with the manager)
        m.DestroyNode(ch);
        frame.clear();
        break;
    }
  }
  m.Destroy();
  XQSetTickSource(nullptr, nullptr);
  return 0;
}
