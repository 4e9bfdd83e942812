/*
 * Builds the SVG as one growing string: title, a pan panel, a tilt panel, then the legend. SVG
 * paints in document order, so each panel appends its shading first, then grid, border, ticks and
 * curves, and the curves end up on top. The panels share one time scale, while each takes its own
 * value range from the series. Lines turns the values of a series into as many polylines as its
 * gaps require.
 */
#include "sim/Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace xqsim {

namespace {

// SVG units. With these values RenderPlot's document is 40 + 2 * 190 + 50 + 40 = 510 high.
constexpr double kWidth = 900, kLeft = 60, kRight = 20, kTop = 40, kPanel = 190, kGap = 50;

// The axis labels cut the last two characters off this result, so they depend on there being
// exactly one decimal.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Quotes pass through unchanged, so the result fits element text but not attribute values.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Smallest of 1, 2, 5 or 10 times a power of ten that is at least range / ticks. Range 58 with 5
// ticks gives raw 11.6 and mag 10; 10 is too small, so the step is 20. The range must be above
// zero for the logarithm.
double NiceStep(double range, int ticks) {
  const double raw = range / ticks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  // Reached when rounding in log10 and pow leaves even 10 * mag just below raw.
  return 10 * mag;
}

struct Axis {
  double lo, hi, top;
  // SVG y grows downward, so hi maps to top and lo to top + kPanel. hi and lo must differ.
  double Y(double v) const { return top + kPanel - (v - lo) / (hi - lo) * kPanel; }
};

// Polyline segments of one series, split at gaps and at pan jumps across +-180;
// points on a straight line with their neighbours are left out.
void Lines(std::string& svg, const std::vector<float>& values, double frameSeconds, double seconds, const Axis& axis,
           const std::string& colour, bool dashed, bool wraps) {
  // The same time scale as tx in RenderPlot, so that curves line up with the shading and the
  // ticks.
  auto x = [&](size_t i) { return kLeft + (i * frameSeconds) / seconds * (kWidth - kLeft - kRight); };
  std::vector<std::pair<double, double>> pts;
  // Writes the points gathered so far as one polyline and starts afresh. A run of a single point
  // is dropped, as it has no line to draw.
  auto flush = [&]() {
    if (pts.size() >= 2) {
      svg += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.6\"";
      if (dashed) svg += " stroke-dasharray=\"5,3\"";
      svg += " points=\"";
      for (size_t k = 0; k < pts.size(); ++k) {
        // The cross product is twice the area of the triangle formed by the last kept point, this
        // one and the next; near zero means they are in line. For (0,0), (1,0), (2,1) it is 0 * 2
        // - 1 * 1 = -1, so the middle point stays. The first and last points are kept regardless.
        const bool keep = k == 0 || k + 1 == pts.size() ||
                          std::fabs((pts[k].second - pts[k - 1].second) * (pts[k + 1].first - pts[k - 1].first) -
                                    (pts[k + 1].second - pts[k - 1].second) * (pts[k].first - pts[k - 1].first)) > 0.05;
        if (!keep) {
          pts[k] = pts[k - 1];  // keep the last point drawn as the reference for the next test
          continue;
        }
        svg += Num(pts[k].first) + "," + Num(pts[k].second) + " ";
      }
      svg += "\"/>\n";
    }
    pts.clear();
  };
  for (size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    // Going from 179 to -179 is a 2 degree turn but a difference of 358, which would draw a stroke
    // across the whole panel. The flush ends the old run, and v then begins the next one.
    if (std::isnan(v) || (wraps && i > 0 && !std::isnan(values[i - 1]) && std::fabs(v - values[i - 1]) > 180)) flush();
    if (!std::isnan(v)) pts.emplace_back(x(i), axis.Y(v));
  }
  // The last run has no gap after it to trigger the flush.
  flush();
}

}  // namespace

std::string RenderPlot(const PlotData& data) {
  size_t frames = data.inView.size();
  for (const PlotSeries& s : data.series) frames = std::max(frames, s.pan.size());
  // The lower bound keeps the divisions by seconds valid when there are no frames.
  const double seconds = std::max(frames * data.frameSeconds, 1e-3);
  const double height = kTop + 2 * kPanel + kGap + 40;
  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
         "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + Num(kLeft) + "\" y=\"22\" font-size=\"15\">" + Escape(data.title) + "</text>\n";
  const double plotW = kWidth - kLeft - kRight;
  auto tx = [&](double t) { return kLeft + t / seconds * plotW; };

  for (int panel = 0; panel < 2; ++panel) {
    const bool isPan = panel == 0;
    // Starting with lo above hi marks the range as empty until a value that is not NaN is found.
    double lo = 1e9, hi = -1e9;
    for (const PlotSeries& s : data.series)
      for (float v : isPan ? s.pan : s.tilt)
        if (!std::isnan(v)) lo = std::min(lo, static_cast<double>(v)), hi = std::max(hi, static_cast<double>(v));
    if (lo > hi) lo = -10, hi = 10;
    // At least 2 degrees on each side, so a constant series still gets a range above zero, which
    // NiceStep and Axis::Y both need.
    const double pad = std::max(2.0, (hi - lo) * 0.08);
    lo -= pad, hi += pad;
    const double step = NiceStep(hi - lo, 5);
    // Rounding outward to whole steps puts grid lines on both panel edges. Values 0 to 50 are
    // padded to -4 to 54, the step becomes 20 and the axis runs from -20 to 60.
    lo = std::floor(lo / step) * step, hi = std::ceil(hi / step) * step;
    const Axis axis{lo, hi, kTop + panel * (kPanel + kGap)};

    // Frames with a target in the picture.
    for (size_t i = 0; i < data.inView.size();) {
      if (!data.inView[i]) {
        ++i;
        continue;
      }
      // j ends one past the run of shaded frames, so each run becomes a single rectangle instead
      // of one per frame.
      size_t j = i;
      while (j < data.inView.size() && data.inView[j]) ++j;
      // The minimum width keeps a run of a few frames visible in a long plot.
      svg += "<rect x=\"" + Num(tx(i * data.frameSeconds)) + "\" y=\"" + Num(axis.top) + "\" width=\"" +
             Num(std::max(0.5, tx(j * data.frameSeconds) - tx(i * data.frameSeconds))) + "\" height=\"" +
             Num(kPanel) + "\" fill=\"#dff0d8\"/>\n";
      i = j;
    }
    // Grid and labels.
    for (double v = lo; v <= hi + 1e-9; v += step) {
      // The small slack in the loop bound keeps the line at hi when repeated addition of step
      // lands slightly above it.
      svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + plotW) + "\" y1=\"" + Num(axis.Y(v)) + "\" y2=\"" +
             Num(axis.Y(v)) + "\" stroke=\"#ddd\"/>\n";
      // Cuts the decimal point and the digit after it: "-20.0" becomes "-20".
      svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(axis.Y(v) + 4) + "\" text-anchor=\"end\">" +
             Num(v).substr(0, Num(v).size() - 2) + "</text>\n";
    }
    const double tstep = NiceStep(seconds, 10);
    for (double t = 0; t <= seconds + 1e-9; t += tstep) {
      svg += "<line x1=\"" + Num(tx(t)) + "\" x2=\"" + Num(tx(t)) + "\" y1=\"" + Num(axis.top) + "\" y2=\"" +
             Num(axis.top + kPanel) + "\" stroke=\"#eee\"/>\n";
      svg += "<text x=\"" + Num(tx(t)) + "\" y=\"" + Num(axis.top + kPanel + 15) + "\" text-anchor=\"middle\">" +
             Num(t).substr(0, Num(t).size() - 2) + "</text>\n";
    }
    svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(axis.top) + "\" width=\"" + Num(plotW) + "\" height=\"" +
           Num(kPanel) + "\" fill=\"none\" stroke=\"#888\"/>\n";
    // Rotated about its own anchor point, so the text turns in place and stays centred on the
    // panel's height.
    svg += "<text x=\"16\" y=\"" + Num(axis.top + kPanel / 2) + "\" transform=\"rotate(-90 16 " +
           Num(axis.top + kPanel / 2) + ")\" text-anchor=\"middle\">" +
           (isPan ? "pan from home (deg)" : "tilt (deg)") + "</text>\n";
    // Moves and returns home, as ticks along the top of the panel.
    for (double t : data.moves)
      svg += "<line x1=\"" + Num(tx(t)) + "\" x2=\"" + Num(tx(t)) + "\" y1=\"" + Num(axis.top) + "\" y2=\"" +
             Num(axis.top + 8) + "\" stroke=\"#2a7\" stroke-width=\"1.5\"/>\n";
    // Longer than the ticks of moves and drawn after them, so a return home still shows where both
    // fall at the same time.
    for (double t : data.homes)
      svg += "<line x1=\"" + Num(tx(t)) + "\" x2=\"" + Num(tx(t)) + "\" y1=\"" + Num(axis.top) + "\" y2=\"" +
             Num(axis.top + 14) + "\" stroke=\"#a33\" stroke-width=\"2\"/>\n";
    for (const PlotSeries& s : data.series)
      Lines(svg, isPan ? s.pan : s.tilt, data.frameSeconds, seconds, axis, s.colour, s.dashed, isPan);
  }
  // Legend.
  double lx = kLeft;
  const double ly = height - 14;
  for (const PlotSeries& s : data.series) {
    svg += "<line x1=\"" + Num(lx) + "\" x2=\"" + Num(lx + 24) + "\" y1=\"" + Num(ly - 4) + "\" y2=\"" + Num(ly - 4) +
           "\" stroke=\"" + s.colour + "\" stroke-width=\"2\"" + (s.dashed ? " stroke-dasharray=\"5,3\"" : "") + "/>\n";
    svg += "<text x=\"" + Num(lx + 30) + "\" y=\"" + Num(ly) + "\">" + Escape(s.name) + "</text>\n";
    // SVG text is not measured here, so the advance is estimated at 7 units a character: a
    // six-letter name takes 40 + 42 = 82. The unescaped name is counted, since an escape such as
    // that for "<" shows as one character.
    lx += 40 + 7.0 * s.name.size();
  }
  svg += "<rect x=\"" + Num(lx) + "\" y=\"" + Num(ly - 10) + "\" width=\"24\" height=\"10\" fill=\"#dff0d8\"/>\n";
  svg += "<text x=\"" + Num(lx + 30) + "\" y=\"" + Num(ly) + "\">target in picture</text>\n";
  // The fixed entries have known texts, so their advances are constants; a longer text needs a
  // larger one.
  lx += 150;
  svg += "<line x1=\"" + Num(lx + 12) + "\" x2=\"" + Num(lx + 12) + "\" y1=\"" + Num(ly - 10) + "\" y2=\"" + Num(ly) +
         "\" stroke=\"#2a7\" stroke-width=\"1.5\"/>\n";
  svg += "<text x=\"" + Num(lx + 20) + "\" y=\"" + Num(ly) + "\">move</text>\n";
  lx += 70;
  svg += "<line x1=\"" + Num(lx + 12) + "\" x2=\"" + Num(lx + 12) + "\" y1=\"" + Num(ly - 10) + "\" y2=\"" + Num(ly) +
         "\" stroke=\"#a33\" stroke-width=\"2\"/>\n";
  svg += "<text x=\"" + Num(lx + 20) + "\" y=\"" + Num(ly) + "\">return home</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace xqsim
