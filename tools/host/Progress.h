// A progress bar for long runs over a file, drawn on one terminal line:
//   [##########..........]  50%  1500/3000 frames  412 fps  0:03 left
// The caller gives the elapsed time, so the line is the same for the same
// figures whatever the clock.
#ifndef XQTRACK_TOOLS_HOST_PROGRESS_H
#define XQTRACK_TOOLS_HOST_PROGRESS_H

#include <cstdio>
#include <string>

namespace xqhost {

// The line for done of total frames after elapsed seconds (total > 0).
std::string ProgressLine(long long done, long long total, double elapsedSeconds);

// Draws ProgressLine on stream (carriage return, no newline) at most every
// tenth of a second and at the end; nothing at all when disabled or when the
// total is unknown (total <= 0).
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, long long total, bool enabled);
  void Update(long long done, double elapsedSeconds);
  // Removes the line (before anything else is written to the stream).
  void Clear();

 private:
  std::FILE* m_stream;
  long long m_total;
  bool m_on;
  double m_lastDrawn = -1;
  size_t m_width = 0;  // of the line drawn last
};

}  // namespace xqhost

#endif  // XQTRACK_TOOLS_HOST_PROGRESS_H
