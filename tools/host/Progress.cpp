/*
 * Builds the text of a progress line and redraws it in place. The text depends on the figures
 * alone; the bar adds what has to be remembered between calls: when it last drew, which limits the
 * rate, and how wide that line was, which tells how much to blank out.
 */
#include "host/Progress.h"

#include <algorithm>
#include <cmath>

namespace xqhost {

namespace {

// Rounds to whole seconds and takes a negative time as 0: 65 gives 1:05, 3725 gives 1:02:05.
std::string Duration(double seconds) {
  const long long s = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string ProgressLine(long long done, long long total, double elapsedSeconds) {
  constexpr int kBar = 20;
  done = std::clamp(done, 0LL, total);
  // Both divisions round down, so 2999 of 3000 shows 99% and 19 of 20 cells; only the last frame
  // fills the bar.
  const int pct = static_cast<int>(done * 100 / total);
  const int fill = static_cast<int>(done * kBar / total);
  std::string line = "[" + std::string(static_cast<size_t>(fill), '#') + std::string(static_cast<size_t>(kBar - fill), '.') + "]";
  char text[128];
  std::snprintf(text, sizeof text, " %3d%%  %lld/%lld frames", pct, done, total);
  line += text;
  // The rate is the mean since the start, and needs both figures above 0 to be divided by.
  if (elapsedSeconds > 0 && done > 0) {
    const double fps = static_cast<double>(done) / elapsedSeconds;
    std::snprintf(text, sizeof text, "  %.0f fps  %s left", fps, Duration(static_cast<double>(total - done) / fps).c_str());
    line += text;
  }
  return line;
}

ProgressBar::ProgressBar(std::FILE* stream, long long total, bool enabled)
    : m_stream(stream), m_total(total), m_on(enabled && total > 0) {}

void ProgressBar::Update(long long done, double elapsedSeconds) {
  if (!m_on) return;
  // The first call draws because m_lastDrawn starts below 0, and the last frame is drawn however
  // soon it comes.
  if (done < m_total && m_lastDrawn >= 0 && elapsedSeconds - m_lastDrawn < 0.1) return;
  m_lastDrawn = elapsedSeconds;
  const std::string line = ProgressLine(done, m_total, elapsedSeconds);
  // Spaces over what is left of a longer line before.
  const std::string pad(m_width > line.size() ? m_width - line.size() : 0, ' ');
  std::fprintf(m_stream, "\r%s%s", line.c_str(), pad.c_str());
  std::fflush(m_stream);
  m_width = line.size();
}

void ProgressBar::Clear() {
  if (!m_on || m_width == 0) return;
  std::fprintf(m_stream, "\r%s\r", std::string(m_width, ' ').c_str());
  std::fflush(m_stream);
  m_width = 0;
}

}  // namespace xqhost
