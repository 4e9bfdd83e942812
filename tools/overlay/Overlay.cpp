#include "overlay/Overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "overlay/Font5x7.h"

namespace xqoverlay {

namespace {

struct Colour {
  uint8_t y, u, v;
};
constexpr Colour kWhite{235, 128, 128};
constexpr Colour kGreen{150, 44, 21};
constexpr Colour kYellow{210, 16, 146};
constexpr Colour kCyan{170, 166, 16};

class Canvas {
 public:
  Canvas(uint8_t* frame, int width, int height) : m_f(frame), m_w(width), m_h(height) {}

  void Pixel(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
    uint8_t* p = m_f + (static_cast<size_t>(y) * m_w + x) * 2;
    p[0] = c.y;
    uint8_t* pair = m_f + (static_cast<size_t>(y) * m_w + (x & ~1)) * 2;
    pair[1] = c.u;
    pair[3] = c.v;
  }
  void Luma(int x, int y, uint8_t value) {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
    m_f[(static_cast<size_t>(y) * m_w + x) * 2] = value;
  }
  // Chroma only: the picture stays visible under the tint.
  void Tint(int x0, int y0, int w, int h, uint8_t u, uint8_t v) {
    for (int y = std::max(0, y0); y < std::min(m_h, y0 + h); ++y) {
      for (int x = std::max(0, x0) & ~1; x < std::min(m_w, x0 + w); x += 2) {
        uint8_t* pair = m_f + (static_cast<size_t>(y) * m_w + x) * 2;
        pair[1] = u;
        pair[3] = v;
      }
    }
  }
  void Darken(int x0, int y0, int w, int h) {
    for (int y = std::max(0, y0); y < std::min(m_h, y0 + h); ++y) {
      for (int x = std::max(0, x0); x < std::min(m_w, x0 + w); ++x) {
        uint8_t* p = m_f + (static_cast<size_t>(y) * m_w + x) * 2;
        p[0] = static_cast<uint8_t>(16 + p[0] / 4);
      }
    }
    Tint(x0, y0, w, h, 128, 128);
  }
  void Frame(int x0, int y0, int w, int h, int t, Colour c) {
    for (int k = 0; k < t; ++k) {
      for (int x = x0; x < x0 + w; ++x) {
        Pixel(x, y0 + k, c);
        Pixel(x, y0 + h - 1 - k, c);
      }
      for (int y = y0; y < y0 + h; ++y) {
        Pixel(x0 + k, y, c);
        Pixel(x0 + w - 1 - k, y, c);
      }
    }
  }
  void Cross(int cx, int cy, int arm, int t, Colour c) {
    for (int d = -arm; d <= arm; ++d)
      for (int k = 0; k < t; ++k) {
        Pixel(cx + d, cy + k - t / 2, c);
        Pixel(cx + k - t / 2, cy + d, c);
      }
  }
  void Ring(int cx, int cy, int r, Colour c) {
    for (int y = -r - 1; y <= r + 1; ++y)
      for (int x = -r - 1; x <= r + 1; ++x) {
        const int d2 = x * x + y * y;
        if (d2 >= (r - 1) * (r - 1) && d2 <= r * r + r) Pixel(cx + x, cy + y, c);
      }
  }
  int width() const { return m_w; }
  int height() const { return m_h; }

 private:
  uint8_t* m_f;
  int m_w, m_h;
};

void Text(Canvas& cv, int x, int y, const char* text, int scale, Colour c) {
  const int n = static_cast<int>(std::strlen(text));
  if (n == 0) return;
  const int advance = (kGlyphWidth + 1) * scale;
  cv.Darken(x - scale, y - scale, n * advance + scale, (kGlyphHeight + 2) * scale);
  for (int i = 0; i < n; ++i) {
    const Glyph& g = GlyphOf(text[i]);
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col) {
        if (((g[static_cast<size_t>(row)] >> (kGlyphWidth - 1 - col)) & 1) == 0) continue;
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx)
            cv.Pixel(x + i * advance + col * scale + sx, y + row * scale + sy, c);
      }
  }
}

void DrawMotion(Canvas& cv, const MotionMirror& m, bool moved, int scale) {
  if (m.GridWidth() == 0 || m.Width() != cv.width() || m.Height() != cv.height()) return;
  if (m.Compared()) {
    const bool global = m.Global();
    for (int by = 0; by < m.GridHeight(); ++by)
      for (int bx = 0; bx < m.GridWidth(); ++bx)
        if (m.Changed(bx, by)) {
          if (global)
            cv.Tint(bx * 4, by * 4, 4, 4, 200, 110);  // blue: ignored, too much changed
          else
            cv.Tint(bx * 4, by * 4, 4, 4, 90, 240);   // red
        }
  }
  // Band grid: dotted lines on the band edges.
  for (const Band& b : m.Bands()) {
    const int x0 = b.x0 * 4, y0 = b.y0 * 4;
    if (b.x0 > 0)
      for (int y = y0; y < y0 + b.h * 4; y += 2) cv.Luma(x0, y, 235);
    if (b.y0 > 0)
      for (int x = x0; x < x0 + b.w * 4; x += 2) cv.Luma(x, y0, 235);
  }
  if (m.Compared()) {
    char buf[16];
    for (const Band& b : m.Bands()) {
      if (b.count == 0) continue;
      std::snprintf(buf, sizeof buf, "%d", b.count);
      Text(cv, b.x0 * 4 + 2 * scale, b.y0 * 4 + (b.y0 == 0 ? 12 : 2) * scale, buf, scale, kYellow);
    }
  }
  const int s = m.Strongest();
  if (s < 0) return;
  const Band& b = m.Bands()[static_cast<size_t>(s)];
  if (!m.AimsAtStrongest()) {
    cv.Frame(b.x0 * 4, b.y0 * 4, b.w * 4, b.h * 4, scale, kWhite);  // central: the camera stays
    return;
  }
  if (!moved) return;
  cv.Frame(b.x0 * 4, b.y0 * 4, b.w * 4, b.h * 4, 2 * scale, kGreen);
  int x = 0, y = 0;
  m.TargetPoint(b, x, y);
  cv.Cross(x, y, 6 * scale, 2 * scale, kGreen);
}

}  // namespace

void DrawText(uint8_t* frame, int width, int height, int x, int y, const char* text, int scale) {
  if (frame == nullptr || text == nullptr || width < 2 || height < 1 || (width & 1) != 0) return;
  Canvas cv(frame, width, height);
  Text(cv, x, y, text, std::max(1, scale), kWhite);
}

const char* FrameStatus(const xqhost::FrameEvent& event, const MotionMirror& mirror) {
  return event.note != nullptr                                   ? event.note
         : event.home                                            ? "RETURN HOME"
         : event.moved                                           ? "MOVE"
         : !event.analysed                                       ? "NOT ANALYSED"
         : mirror.Global()                                       ? "GLOBAL CHANGE: IGNORED"
         : mirror.Strongest() >= 0 && !mirror.AimsAtStrongest() ? "MOTION IN THE CENTRE"
         : mirror.Compared()                                     ? "WATCHING"
                                                                 : "REFERENCE FRAME";
}

void DrawOverlay(uint8_t* frame, int width, int height, const OverlayInfo& info) {
  if (frame == nullptr || width < 16 || height < 12 || (width & 1) != 0) return;
  Canvas cv(frame, width, height);
  const int scale = std::max(1, width / 400);
  if (info.motion != nullptr) DrawMotion(cv, *info.motion, info.moved, scale);
  for (int i = 0; i < info.truthCount && info.truth != nullptr; ++i)
    cv.Ring(info.truth[i].x, info.truth[i].y, 5 * scale, kCyan);

  char line[96];
  int n = 0;
  if (info.seconds >= 0.0) n += std::snprintf(line + n, sizeof line - n, "TIME %.2f", info.seconds);
  if (info.havePosition)
    n += std::snprintf(line + n, sizeof line - n, "%sPAN %d TILT %d", n > 0 ? "  " : "", info.pan, info.tilt);
  if (n > 0) Text(cv, 2 * scale, 2 * scale, line, scale, kWhite);
  if (info.status != nullptr && info.status[0] != '\0')
    Text(cv, 2 * scale, height - (kGlyphHeight + 2) * scale, info.status, scale, kWhite);
}

}  // namespace xqoverlay
