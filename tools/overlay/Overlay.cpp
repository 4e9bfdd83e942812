/*
 * Paints diagnostics straight into a caller's packed YUY2 frame, two bytes a pixel with chroma
 * shared by a pair of pixels. DrawOverlay layers motion blocks and bands first, then the target
 * rings, then the text, so later layers cover earlier ones. Drawing goes through a Canvas, which
 * borrows the frame and clips to its edges; the entry points check size and even width before they
 * make one. FrameStatus draws nothing: it picks words that a caller can pass in as the status
 * line.
 */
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

// Borrows the frame without copying or freeing it. The width must be even: chroma is written
// through the pair's first pixel, and an odd last column would put V into the next row.
class Canvas {
 public:
  Canvas(uint8_t* frame, int width, int height) : m_f(frame), m_w(width), m_h(height) {}

  void Pixel(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
    uint8_t* p = m_f + (static_cast<size_t>(y) * m_w + x) * 2;
    p[0] = c.y;
    // U and V sit in bytes 1 and 3 of the pair, so x & ~1 finds its first pixel: x = 7 writes luma
    // at 7 and chroma at pair 6. The neighbour keeps its luma but takes the new hue.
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
      // Starts at an even pixel so that pair[1] is U and pair[3] is V; an odd x0 widens the tint
      // by one pixel to the left.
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
        // Keeps a quarter of the contrast: luma 235 becomes 16 + 58 = 74 and 255 gives 79, so
        // white text stands out on a bright picture too.
        p[0] = static_cast<uint8_t>(16 + p[0] / 4);
      }
    }
    Tint(x0, y0, w, h, 128, 128);
  }
  void Frame(int x0, int y0, int w, int h, int t, Colour c) {
    // Thickness grows inwards: with h = 12 and t = 2 the rows used are 0, 1 and 11, 10.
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
    // Both bars are 2 * arm + 1 long; t / 2 centres the thickness, so t = 2 covers offsets -1 and
    // 0.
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
        // Compares squared distances to avoid a root. r * r + r is close to (r + 0.5) squared: r =
        // 5 accepts 16 to 30, a line about a pixel and a half wide.
        if (d2 >= (r - 1) * (r - 1) && d2 <= r * r + r) Pixel(cx + x, cy + y, c);
      }
  }
  // No bounds check here, unlike Pixel and Luma: the caller must keep x and y inside the frame.
  const uint8_t* Data(int x, int y) const { return m_f + (static_cast<size_t>(y) * m_w + x) * 2; }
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
  // The box reaches one scaled pixel beyond the glyphs on all four sides; the blank column of the
  // last cell is the right margin. It must come before the glyphs, or it would dim them.
  cv.Darken(x - scale, y - scale, n * advance + scale, (kGlyphHeight + 2) * scale);
  for (int i = 0; i < n; ++i) {
    const Glyph& g = GlyphOf(text[i]);
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col) {
        // The leftmost column is the highest of the kGlyphWidth bits, hence the reversed shift.
        if (((g[static_cast<size_t>(row)] >> (kGlyphWidth - 1 - col)) & 1) == 0) continue;
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx)
            cv.Pixel(x + i * advance + col * scale + sx, y + row * scale + sy, c);
      }
  }
}

// A band of the region grid in blocks: bands of cols / 4 x rows / 3 blocks,
// the narrow edge bands clipped to the grid.
struct BandRect {
  int x0, y0, w, h;
};
BandRect BandOf(const XQDiagnostics& d, int col, int row) {
  // Remainders leave a narrow extra band: 90 columns give cb = 22, so band 4 starts at 88 and is
  // cut to 2 blocks.
  const int cb = static_cast<int>(d.cols >> 2), rb = static_cast<int>(d.rows / 3);
  const int x0 = col * cb, y0 = row * rb;
  return {x0, y0, std::min(cb, static_cast<int>(d.cols) - x0), std::min(rb, static_cast<int>(d.rows) - y0)};
}

void DrawBlocks(Canvas& cv, const XQDiagnostics& d) {
  const bool global = d.reason == XQ_DIAG_GLOBAL_CHANGE;
  for (int by = 0; by < static_cast<int>(d.rows); ++by)
    for (int bx = 0; bx < static_cast<int>(d.cols); ++bx) {
      const unsigned char bits = d.map[static_cast<size_t>(by) * d.cols + bx];
      // Changed is tested first, so a block carrying both bits is tinted and not hatched.
      if (bits & XQ_DIAG_CHANGED) {
        if (global)
          cv.Tint(bx * 4, by * 4, 4, 4, 200, 110);  // blue: ignored, too much changed
        else
          cv.Tint(bx * 4, by * 4, 4, 4, 90, 240);   // red
      } else if (bits & XQ_DIAG_MASKED) {
        // Dimmed, with a dark diagonal hatch: never counted.
        for (int y = by * 4; y < by * 4 + 4; ++y)
          for (int x = bx * 4; x < bx * 4 + 4; ++x) {
            const uint8_t* p = cv.Data(x, y);
            cv.Luma(x, y, (x + y) % 4 == 0 ? uint8_t{16} : static_cast<uint8_t>(16 + p[0] / 2));
          }
      }
    }
}

void DrawMotion(Canvas& cv, const XQDiagnostics& d, int scale) {
  // Draws nothing unless the diagnostics fit this picture. The equalities keep the 4 x 4 blocks
  // inside the frame, which DrawBlocks needs for its unchecked reads through Data.
  if (d.map == nullptr || d.cols == 0 || d.rows == 0 || static_cast<int>(d.width) != cv.width() ||
      static_cast<int>(d.height) != cv.height() || d.cols != d.width / 4 || d.rows != d.height / 4)
    return;
  DrawBlocks(cv, d);
  // Limits the indexes into d.bands. Seven by five is the worst case of BandOf's sizes: 7 columns
  // give bands one block wide, and 5 rows give bands one block high.
  const int bandCols = static_cast<int>(std::min<uint32_t>(d.bandCols, 7));
  const int bandRows = static_cast<int>(std::min<uint32_t>(d.bandRows, 5));
  char buf[16];
  for (int r = 0; r < bandRows; ++r)
    for (int c = 0; c < bandCols; ++c) {
      // Band grid: dotted lines on the band edges.
      const BandRect b = BandOf(d, c, r);
      const int x0 = b.x0 * 4, y0 = b.y0 * 4;
      if (b.x0 > 0)
        for (int y = y0; y < y0 + b.h * 4; y += 2) cv.Luma(x0, y, 235);
      if (b.y0 > 0)
        for (int x = x0; x < x0 + b.w * 4; x += 2) cv.Luma(x, y0, 235);
    }
  // A second pass, after the whole grid: a wide count can reach into the next band, whose dotted
  // edge would otherwise cut through it.
  for (int r = 0; r < bandRows; ++r)
    for (int c = 0; c < bandCols; ++c) {
      const uint32_t count = d.bands[r][c];
      if (count == 0) continue;
      const BandRect b = BandOf(d, c, r);
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(count));
      // Counts in the top bands sit 12 scaled pixels down instead of 2, to clear the time and
      // position line.
      Text(cv, b.x0 * 4 + 2 * scale, b.y0 * 4 + (b.y0 == 0 ? 12 : 2) * scale, buf, scale, kYellow);
    }
  if (d.regionCol < 0 || d.regionRow < 0 || d.regionCol >= bandCols || d.regionRow >= bandRows) return;
  const BandRect b = BandOf(d, d.regionCol, d.regionRow);
  if (d.reason == XQ_DIAG_CENTRE) {
    cv.Frame(b.x0 * 4, b.y0 * 4, b.w * 4, b.h * 4, scale, kWhite);  // central: the camera stays
  } else if (d.reason == XQ_DIAG_MOVED) {
    cv.Frame(b.x0 * 4, b.y0 * 4, b.w * 4, b.h * 4, 2 * scale, kGreen);
    cv.Cross(d.aimX, d.aimY, 6 * scale, 2 * scale, kGreen);  // the region's centre or the centroid
  } else {
    cv.Frame(b.x0 * 4, b.y0 * 4, b.w * 4, b.h * 4, 1, kYellow);  // a candidate that did not move the camera
  }
}

}  // namespace

void DrawText(uint8_t* frame, int width, int height, int x, int y, const char* text, int scale) {
  // Text and Canvas do not check these. No larger minimum size is needed, as text that runs off
  // the frame is clipped.
  if (frame == nullptr || text == nullptr || width < 2 || height < 1 || (width & 1) != 0) return;
  Canvas cv(frame, width, height);
  Text(cv, x, y, text, std::max(1, scale), kWhite);
}

const char* FrameStatus(const xqhost::FrameEvent& event, const XQDiagnostics* motion) {
  // The first match wins, so a note hides a move. Null diagnostics read as no motion, which ends
  // in WATCHING.
  if (event.note != nullptr) return event.note;
  if (event.home) return "RETURN HOME";
  if (event.moved) return "MOVE";
  if (!event.analysed) return "NOT ANALYSED";
  switch (motion != nullptr ? motion->reason : XQ_DIAG_NO_MOTION) {
    case XQ_DIAG_GLOBAL_CHANGE: return "GLOBAL CHANGE: IGNORED";
    case XQ_DIAG_CENTRE: return "MOTION IN THE CENTRE";
    case XQ_DIAG_REFERENCE: return "REFERENCE FRAME";
    case XQ_DIAG_TOO_FEW_BLOCKS: return "TOO FEW BLOCKS";
    case XQ_DIAG_NOT_PERSISTENT: return "NOT PERSISTENT YET";
    default: return "WATCHING";
  }
}

void DrawOverlay(uint8_t* frame, int width, int height, const OverlayInfo& info) {
  // 16 x 12 is the smallest picture with 4 x 3 blocks, which BandOf needs for bands of at least
  // one block.
  if (frame == nullptr || width < 16 || height < 12 || (width & 1) != 0) return;
  Canvas cv(frame, width, height);
  // Whole-number scale: 1 below 800 pixels, 2 from 800, 4 at 1920.
  const int scale = std::max(1, width / 400);
  if (info.motion != nullptr) DrawMotion(cv, *info.motion, scale);
  for (int i = 0; i < info.truthCount && info.truth != nullptr; ++i)
    cv.Ring(info.truth[i].x, info.truth[i].y, 5 * scale, kCyan);

  char line[96];
  int n = 0;
  if (info.seconds >= 0.0) n += std::snprintf(line + n, sizeof line - n, "TIME %.2f", info.seconds);
  // n is both the write position and the sign that the time precedes, which decides the separator.
  if (info.havePosition)
    n += std::snprintf(line + n, sizeof line - n, "%sPAN %d TILT %d", n > 0 ? "  " : "", info.pan, info.tilt);
  if (n > 0) Text(cv, 2 * scale, 2 * scale, line, scale, kWhite);
  // With a measured noise the threshold is the library's own choice: shown.
  const char* status = info.status != nullptr ? info.status : "";
  // Declared outside the if because status may point into it until Text has run. A long line is
  // cut at 127 characters.
  char bottom[128];
  if (info.motion != nullptr && info.motion->noise != 0) {
    std::snprintf(bottom, sizeof bottom, "%s%sTHR %u NOISE %u", status, status[0] != '\0' ? "  " : "",
                  static_cast<unsigned>(info.motion->threshold), static_cast<unsigned>(info.motion->noise));
    status = bottom;
  }
  // Puts the box's lower edge one scaled pixel above the bottom of the frame.
  if (status[0] != '\0') Text(cv, 2 * scale, height - (kGlyphHeight + 2) * scale, status, scale, kWhite);
}

}  // namespace xqoverlay
