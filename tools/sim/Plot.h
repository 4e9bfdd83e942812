// The run as a picture: pan and tilt of the targets and of the camera over
// time, in two panels of one SVG file, with the frames in which a target was in
// the picture shaded and the library's moves marked.
#ifndef XQTRACK_TOOLS_SIM_PLOT_H
#define XQTRACK_TOOLS_SIM_PLOT_H

#include <string>
#include <vector>

namespace xqsim {

struct PlotSeries {
  std::string name;
  std::string colour;        // an SVG colour
  bool dashed = false;
  std::vector<float> pan;    // per frame, degrees; NaN: not present
  std::vector<float> tilt;
};

struct PlotData {
  std::string title;
  double frameSeconds = 0.04;       // time between frames
  std::vector<PlotSeries> series;   // drawn in order
  std::vector<unsigned char> inView;  // per frame: 1 when a target was in the picture
  std::vector<double> moves;        // seconds of aimed moves
  std::vector<double> homes;        // seconds of returns home
};

// The SVG document. Pan is drawn as degrees from home, in -180 ... 180.
std::string RenderPlot(const PlotData& data);

}  // namespace xqsim

#endif  // XQTRACK_TOOLS_SIM_PLOT_H
