// The detector step per frame (Downsample, Compare, Swap, Group) for every
// variant, against the fastest plain read of the same frame and, when
// OpenCV is present, an exact OpenCV pipeline of the same computation; at
// five frame sizes, with the frames in cache ("hot") and coming from memory
// ("cold"); the same on luma planes; the detector and the read, and the two
// layouts, also timed side by side. Ends with tables of the medians and
// their ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <initializer_list>
#include <thread>
#include <tuple>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(XQ_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "tracking/XQDetector.h"
#include "tracking/dsp/XQDetectorKernels.h"

namespace {

constexpr uint32_t kThreshold = 1000;

struct FrameSize {
  int w, h;
};
constexpr FrameSize kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// Appends the parts (GCC 12 warns falsely on chains of std::string operator+).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p.data(), p.size());
  return out;
}

std::string SizeName(FrameSize s) { return Cat({std::to_string(s.w), "x", std::to_string(s.h)}); }

// Size of the last-level cache (from the kernel's cache description).
size_t LastLevelCache() {
  size_t best = 0;
  for (int index = 0; index < 8; ++index) {
    std::ifstream in(Cat({"/sys/devices/system/cpu/cpu0/cache/index", std::to_string(index), "/size"}));
    std::string text;
    if (!(in >> text)) break;
    size_t v = std::strtoull(text.c_str(), nullptr, 10);
    if (text.back() == 'K') v <<= 10;
    if (text.back() == 'M') v <<= 20;
    best = std::max(best, v);
  }
  return best ? best : size_t{32} << 20;
}

// Frames back to back, each 64-byte aligned: a fixed random background with
// a bright rectangle that moves from frame to frame (local motion, so that
// each Compare gives 1 and Group runs).
class FramePool {
 public:
  FramePool(FrameSize size, size_t count) : m_size(size), m_count(count) {
    m_frameBytes = static_cast<size_t>(size.w) * size.h * 2;
    m_step = (m_frameBytes + 63) & ~size_t{63};
    m_storage.reset(new unsigned char[m_step * count + 64]);
    m_base = m_storage.get() + ((64 - reinterpret_cast<uintptr_t>(m_storage.get()) % 64) % 64);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < m_frameBytes; ++i) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      m_base[i] = static_cast<unsigned char>(s >> 24) & 0x3F;
    }
    const int rw = size.w / 8, rh = size.h / 8;
    for (size_t f = 0; f < count; ++f) {
      unsigned char* p = m_base + f * m_step;
      if (f) std::memcpy(p, m_base, m_frameBytes);
      const int x0 = static_cast<int>((f * 37) % static_cast<size_t>(size.w - rw));
      const int y0 = static_cast<int>((f * 23) % static_cast<size_t>(size.h - rh));
      for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x) p[(static_cast<size_t>(y) * size.w + x) * 2] = 240;
    }
  }
  const unsigned char* Frame(size_t i) const { return m_base + (i % m_count) * m_step; }
  size_t Count() const { return m_count; }
  size_t FrameBytes() const { return m_frameBytes; }

 private:
  FrameSize m_size;
  size_t m_count;
  size_t m_frameBytes = 0;
  size_t m_step = 0;
  std::unique_ptr<unsigned char[]> m_storage;
  unsigned char* m_base = nullptr;
};

// Hot: two frames when both fit in a quarter of the last-level cache, else
// one (then every frame is the same and Group finds nothing). Cold: enough
// frames to fill the last-level cache three times over; for `threads`
// threads a multiple of that count, so that each thread keeps to frames of
// its own (frame k + threads x j) and no thread reads a frame that another
// has just brought into the cache. `copy` > 0 gives another pool of the same
// frames, for a second operation timed beside the first.
const FramePool& Pool(FrameSize size, bool cold, int threads = 1, int copy = 0) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, bool, int, int>, std::unique_ptr<FramePool>> pools;
  std::lock_guard<std::mutex> hold(lock);
  auto& slot = pools[{size.w, size.h, cold, threads, copy}];
  if (!slot) {
    const size_t bytes = static_cast<size_t>(size.w) * size.h * 2;
    const size_t llc = LastLevelCache();
    const size_t t = static_cast<size_t>(threads);
    size_t count = cold ? std::max<size_t>({4, 3 * llc / bytes + 1, 4 * t}) : (4 * bytes <= llc ? 2 : 1);
    if (cold) count = (count + t - 1) / t * t;
    slot = std::make_unique<FramePool>(size, count);
  }
  return *slot;
}

// The frames one thread of a run cycles through.
class FrameCycle {
 public:
  FrameCycle(const FramePool& pool, const benchmark::State& state)
      : m_pool(pool), m_next(static_cast<size_t>(state.thread_index())), m_step(static_cast<size_t>(state.threads())) {}
  const unsigned char* Next() {
    const unsigned char* f = m_pool.Frame(m_next);
    m_next = (m_next + m_step) % m_pool.Count();
    return f;
  }

 private:
  const FramePool& m_pool;
  size_t m_next;
  size_t m_step;
};

// ---- the streaming-read limit ---------------------------------------------
#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t ReadAllAvx2(const unsigned char* p, size_t n) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    a = _mm256_or_si256(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i)));
    b = _mm256_or_si256(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    c = _mm256_or_si256(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    d = _mm256_or_si256(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  uint64_t r = static_cast<uint64_t>(_mm256_extract_epi64(all, 0) | _mm256_extract_epi64(all, 1) |
                                     _mm256_extract_epi64(all, 2) | _mm256_extract_epi64(all, 3));
  for (; i < n; ++i) r |= p[i];
  return r;
}
#endif

uint64_t ReadAllPlain(const unsigned char* p, size_t n) {
  uint64_t r = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    r |= v;
  }
  for (; i < n; ++i) r |= p[i];
  return r;
}

uint64_t ReadAll(const unsigned char* p, size_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return ReadAllAvx2(p, n);
#endif
  return ReadAllPlain(p, n);
}

void BM_StreamRead(benchmark::State& state, FrameSize size, bool cold) {
  const FramePool& pool = Pool(size, cold, state.threads());
  FrameCycle frames(pool, state);
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(frames.Next(), pool.FrameBytes()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pool.FrameBytes()));
}

// ---- the detector ------------------------------------------------------------
// The tracking node's order after a Downsample: Compare, Swap, and Group when
// local. Gives 1 when it grouped.
int FinishStep(CXQDetector& d) {
  const int local = d.Compare();
  d.Swap();
  const int grouped = local ? d.Group() : 0;
  benchmark::DoNotOptimize(d.GetRegionList()->GetCount());
  return grouped;
}

bool CreateOrSkip(benchmark::State& state, CXQDetector& d, FrameSize size, const xq::DetectorKernels* kernels) {
  d.UseKernels(kernels);
  if (d.Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), kThreshold)) return true;
  state.SkipWithError("Create failed");
  return false;
}

void EndDetectorRun(benchmark::State& state, int64_t grouped, int64_t frameBytes) {
  if (grouped == 0 && state.iterations() > 2) state.SkipWithError("no frame was grouped");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frameBytes);
}

void BM_Detector(benchmark::State& state, FrameSize size, bool cold, const xq::DetectorKernels* kernels) {
  const FramePool& pool = Pool(size, cold, state.threads());
  CXQDetector d;
  if (!CreateOrSkip(state, d, size, kernels)) return;
  FrameCycle frames(pool, state);
  int64_t grouped = 0;
  for (auto _ : state) {
    d.Downsample(frames.Next());
    grouped += FinishStep(d);
  }
  EndDetectorRun(state, grouped, static_cast<int64_t>(pool.FrameBytes()));
}

// ---- the luma plane -----------------------------------------------------------
// The luma planes of a pool's frames (`count` of them, the frames taken in
// turn), one byte per pixel, rows back to back (a stride of the width), each
// plane 64-byte aligned.
class LumaPool {
 public:
  LumaPool(const FramePool& frames, FrameSize size, size_t count)
      : m_count(count), m_bytes(static_cast<size_t>(size.w) * size.h), m_step((m_bytes + 63) & ~size_t{63}) {
    m_storage.reset(new unsigned char[m_step * m_count + 64]);
    m_base = m_storage.get() + ((64 - reinterpret_cast<uintptr_t>(m_storage.get()) % 64) % 64);
    for (size_t f = 0; f < m_count; ++f)
      for (size_t i = 0; i < m_bytes; ++i) m_base[f * m_step + i] = frames.Frame(f)[2 * i];
  }
  const unsigned char* Frame(size_t i) const { return m_base + (i % m_count) * m_step; }
  size_t Count() const { return m_count; }

 private:
  size_t m_count, m_bytes, m_step;
  std::unique_ptr<unsigned char[]> m_storage;
  unsigned char* m_base = nullptr;
};

const LumaPool& Luma(FrameSize size, bool cold) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<LumaPool>> pools;
  const FramePool& frames = Pool(size, cold);
  std::lock_guard<std::mutex> hold(lock);
  auto& slot = pools[{size.w, size.h, cold}];
  // Cold: as many bytes as the YUY2 frames, to stay out of the cache as well.
  if (!slot) slot = std::make_unique<LumaPool>(frames, size, cold ? 2 * frames.Count() : frames.Count());
  return *slot;
}

// The node's order on the luma planes (DownsampleLuma in place of Downsample).
void BM_DetectorLuma(benchmark::State& state, FrameSize size, bool cold, const xq::DetectorKernels* kernels) {
  const LumaPool& pool = Luma(size, cold);
  CXQDetector d;
  if (!CreateOrSkip(state, d, size, kernels)) return;
  size_t next = 0;
  int64_t grouped = 0;
  for (auto _ : state) {
    d.DownsampleLuma(pool.Frame(next++), static_cast<size_t>(size.w));
    grouped += FinishStep(d);
  }
  EndDetectorRun(state, grouped, static_cast<int64_t>(size.w) * size.h);
}

// ---- side by side ------------------------------------------------------------
// Two operations timed alternately, frame by frame, so that both meet the same
// moment of a shared machine (its other work takes memory bandwidth and
// last-level cache from both alike); the median of the per-frame ratios
// second / first is the counter "x". Each side cycles through a pool of
// frames of its own, so that neither warms the other's frames (with the two
// frames of a hot pool shared, each side read the frame the other had just
// read).
enum class Side { kRead, kDetector, kLuma };

class Timed {
 public:
  Timed(Side side, FrameSize size, bool cold, int copy)
      : m_side(side), m_size(size), m_frames(Pool(size, cold, 1, copy)),
        m_luma(side == Side::kLuma ? &Luma(size, cold) : nullptr) {
    m_ok = m_detector.Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), kThreshold) != 0;
  }
  bool Ok() const { return m_ok; }
  // Runs one frame; gives its time in microseconds.
  double Run() {
    const size_t i = m_next++;
    const auto start = std::chrono::steady_clock::now();
    switch (m_side) {
      case Side::kRead:
        benchmark::DoNotOptimize(ReadAll(m_frames.Frame(i), m_frames.FrameBytes()));
        break;
      case Side::kDetector:
        m_detector.Downsample(m_frames.Frame(i));
        FinishStep(m_detector);
        break;
      case Side::kLuma:
        m_detector.DownsampleLuma(m_luma->Frame(i), static_cast<size_t>(m_size.w));
        FinishStep(m_detector);
        break;
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
  }

 private:
  Side m_side;
  FrameSize m_size;
  const FramePool& m_frames;
  const LumaPool* m_luma;
  CXQDetector m_detector;
  size_t m_next = 0;
  bool m_ok = false;
};

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_SideBySide(benchmark::State& state, FrameSize size, bool cold, Side first, Side second) {
  Timed a(first, size, cold, 0), b(second, size, cold, 1);
  if (!a.Ok() || !b.Ok()) {
    state.SkipWithError("Create failed");
    return;
  }
  std::vector<double> ratios, firstUs, secondUs;
  ratios.reserve(static_cast<size_t>(state.max_iterations));
  firstUs.reserve(static_cast<size_t>(state.max_iterations));
  secondUs.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const double ta = a.Run(), tb = b.Run();
    firstUs.push_back(ta);
    secondUs.push_back(tb);
    ratios.push_back(tb / ta);
  }
  state.counters["x"] = Median(ratios);
  state.counters["first_us"] = Median(firstUs);
  state.counters["second_us"] = Median(secondUs);
}

#if defined(XQ_BENCH_OPENCV)
// ---- the OpenCV peer -----------------------------------------------------------
// The same results from OpenCV's building blocks: luma plane, integral image,
// block sums read from it, absdiff, threshold, countNonZero per band.
class CvDetector {
 public:
  explicit CvDetector(FrameSize s) : m_s(s), m_bw(s.w >> 2), m_bh(s.h >> 2) {
    m_prev = cv::Mat::zeros(m_bh, m_bw, CV_16S);
    m_cur = cv::Mat::zeros(m_bh, m_bw, CV_16S);
  }
  // Returns the number of regions, or -1 when the change is not local.
  int Step(const unsigned char* frame) {
    const cv::Mat yuy2(m_s.h, m_s.w, CV_8UC2, const_cast<unsigned char*>(frame));
    cv::cvtColor(yuy2, m_gray, cv::COLOR_YUV2GRAY_YUY2);
    cv::integral(m_gray, m_integral, CV_32S);
    for (int by = 0; by < m_bh; ++by) {
      const int* top = m_integral.ptr<int>(4 * by);
      const int* bottom = m_integral.ptr<int>(4 * by + 4);
      int16_t* out = m_cur.ptr<int16_t>(by);
      for (int bx = 0; bx < m_bw; ++bx)
        out[bx] = static_cast<int16_t>(bottom[4 * bx + 4] - bottom[4 * bx] - top[4 * bx + 4] + top[4 * bx]);
    }
    cv::absdiff(m_cur, m_prev, m_diff);
    cv::threshold(m_diff, m_diff, kThreshold, 0, cv::THRESH_TOZERO);
    const int changed = cv::countNonZero(m_diff);
    cv::swap(m_prev, m_cur);
    if (changed > m_bw * m_bh / 4) return -1;
    const int cb = m_bw >> 2, rb = m_bh / 3;
    m_regions.clear();
    for (int y0 = 0; y0 < m_bh; y0 += rb)
      for (int x0 = 0; x0 < m_bw; x0 += cb) {
        const int n = cv::countNonZero(m_diff(cv::Rect(x0, y0, std::min(cb, m_bw - x0), std::min(rb, m_bh - y0))));
        if (n && m_regions.size() < 12) m_regions.push_back({x0 / cb, y0 / rb, std::min(n, 65535)});
      }
    std::stable_sort(m_regions.begin(), m_regions.end(), [](const R& a, const R& b) { return a.n > b.n; });
    return static_cast<int>(m_regions.size());
  }
  const cv::Mat& Diff() const { return m_diff; }
  struct R {
    int col, row, n;
  };
  const std::vector<R>& Regions() const { return m_regions; }

 private:
  FrameSize m_s;
  int m_bw, m_bh;
  cv::Mat m_gray, m_integral, m_prev, m_cur, m_diff;
  std::vector<R> m_regions;
};

// The peer must compute the same thing: checked against the detector first.
bool CvMatchesDetector(FrameSize size, const FramePool& pool) {
  CvDetector cv(size);
  CXQDetector d;
  d.Create(static_cast<uint16_t>(size.w), static_cast<uint16_t>(size.h), kThreshold);
  for (size_t i = 0; i < 3; ++i) {
    const int regions = cv.Step(pool.Frame(i));
    d.Downsample(pool.Frame(i));
    const int local = d.Compare();
    d.Swap();
    if (i == 0) continue;
    if (local) d.Group();
    if (local != (regions >= 0)) return false;
    const int16_t* cells = d.GetDifference()->Cells();
    for (int y = 0; y < cv.Diff().rows; ++y)
      if (std::memcmp(cv.Diff().ptr<int16_t>(y), cells + y * cv.Diff().cols, cv.Diff().cols * sizeof(int16_t)))
        return false;
    const CXQRegionList* list = d.GetRegionList();
    if (local && list->GetCount() != cv.Regions().size()) return false;
    for (uint32_t k = 0; local && k < list->GetCount(); ++k)
      if (list->GetAt(k)->col != cv.Regions()[k].col || list->GetAt(k)->row != cv.Regions()[k].row ||
          list->GetAt(k)->count != cv.Regions()[k].n)
        return false;
  }
  return true;
}

void BM_OpenCv(benchmark::State& state, FrameSize size, bool cold) {
  const FramePool& pool = Pool(size, cold);
  if (!CvMatchesDetector(size, Pool(size, true))) {  // frames with motion
    state.SkipWithError("OpenCV pipeline disagrees with the detector");
    return;
  }
  CvDetector cv(size);
  FrameCycle frames(pool, state);
  for (auto _ : state) benchmark::DoNotOptimize(cv.Step(frames.Next()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pool.FrameBytes()));
}
#endif

// ---- the summary ---------------------------------------------------------------
// Keeps the medians (or the single runs) and prints the comparison at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      const std::string key =
          Cat({r.run_name.function_name, r.threads > 1 ? "/" : "", r.threads > 1 ? std::to_string(r.threads) : ""});
      m_us[key] = r.GetAdjustedRealTime() * Scale(r.time_unit);
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) m_fps[key] = it->second;
      auto x = r.counters.find("x");
      if (x != r.counters.end()) m_side[key] = x->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary(const std::vector<std::string>& variants, const std::vector<int>& threads) const {
    std::printf("\nMedian time per frame (us); x = dispatched / streaming read; "
                "peer and reference as multiples of the dispatched time.\n");
    // Other work on the machine shares its memory bandwidth and last-level cache.
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    if (std::getline(loadavg, load)) std::printf("load average at the end: %s\n", load.c_str());
    std::printf("x side: the median of frame-by-frame ratios, the two timed alternately.\n");
    std::printf("%-10s %-4s %9s %9s %6s %6s %9s %7s %9s %7s", "size", "mode", "read", "detector", "x", "x side",
                "opencv", "cv/det", "reference", "ref/det");
    for (const auto& v : variants) std::printf(" %9s", v.c_str());
    std::printf("\n");
    for (FrameSize s : kSizes) {
      for (const char* mode : {"hot", "cold"}) {
        const std::string base = Cat({mode, "/", SizeName(s), "/"});
        const double read = Get(Cat({base, "read"})), det = Get(Cat({base, "dispatched"}));
        const double cv = Get(Cat({base, "opencv"})), ref = Get(Cat({base, "reference"}));
        std::printf("%-10s %-4s %9s %9s %6s %6s %9s %7s %9s %7s", SizeName(s).c_str(), mode, Num(read, 1).c_str(),
                    Num(det, 1).c_str(), Ratio(det, read).c_str(), Side(Cat({base, "side/read,detector"})).c_str(),
                    Num(cv, 1).c_str(), Ratio(cv, det).c_str(), Num(ref, 1).c_str(), Ratio(ref, det).c_str());
        for (const auto& v : variants) std::printf(" %9s", Num(Get(Cat({base, v})), 1).c_str());
        std::printf("\n");
      }
    }
    std::printf("\nLuma planes (a stride of the width) against the same pictures in YUY2, per frame (us):\n");
    std::printf("%-10s %-4s %9s %9s %6s %6s", "size", "mode", "yuy2", "luma", "x", "x side");
    for (const auto& v : variants) std::printf(" %9s", Cat({"l:", v}).c_str());
    std::printf("\n");
    for (FrameSize s : kSizes) {
      for (const char* mode : {"hot", "cold"}) {
        const std::string base = Cat({mode, "/", SizeName(s), "/"});
        const double det = Get(Cat({base, "dispatched"})), luma = Get(Cat({base, "luma:dispatched"}));
        std::printf("%-10s %-4s %9s %9s %6s %6s", SizeName(s).c_str(), mode, Num(det, 1).c_str(), Num(luma, 1).c_str(),
                    Ratio(luma, det).c_str(), Side(Cat({base, "side/detector,luma"})).c_str());
        for (const auto& v : variants) std::printf(" %9s", Num(Get(Cat({base, "luma:", v})), 1).c_str());
        std::printf("\n");
      }
    }
    std::printf("\nAggregate frames per second at 1920x1080, cold, one detector per thread:\n");
    for (int t : threads) {
      const std::string suffix = t > 1 ? Cat({"/", std::to_string(t)}) : std::string();
      auto det = m_fps.find(Cat({"threads/1920x1080/dispatched", suffix}));
      auto read = m_fps.find(Cat({"threads/1920x1080/read", suffix}));
      std::printf("  %2d threads: detector %8s fps   streaming read %8s fps\n", t,
                  det == m_fps.end() ? "-" : Num(det->second, 0).c_str(),
                  read == m_fps.end() ? "-" : Num(read->second, 0).c_str());
    }
  }

 private:
  static double Scale(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1e-3;
      case benchmark::kMicrosecond: return 1.0;
      case benchmark::kMillisecond: return 1e3;
      default: return 1e6;
    }
  }
  std::string Side(const std::string& key) const {
    auto it = m_side.find(key);
    if (it == m_side.end()) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", it->second);
    return buf;
  }
  double Get(const std::string& key) const {
    auto it = m_us.find(key);
    return it == m_us.end() ? 0.0 : it->second;
  }
  static std::string Num(double v, int digits) {
    if (v <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
  }
  static std::string Ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", a / b);
    return buf;
  }
  std::map<std::string, double> m_us;
  std::map<std::string, double> m_fps;
  std::map<std::string, double> m_side;
};

bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(XQ_BENCH_OPENCV)
  cv::setNumThreads(1);  // one core, like the detector
#endif
  // Defaults that keep the whole run short; any of them can be given.
  std::vector<char*> args(argv, argv + argc);
  // The repetitions of all benchmarks are interleaved at random, so that a
  // noisy stretch of the machine spreads over all of them instead of one.
  std::string reps = "--benchmark_repetitions=7", aggregates = "--benchmark_report_aggregates_only=true",
              minTime = "--benchmark_min_time=0.1", interleave = "--benchmark_enable_random_interleaving=true",
              warmUp = "--benchmark_min_warmup_time=0.02";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(reps.data());
  if (!HasFlag(argc, argv, "--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!HasFlag(argc, argv, "--benchmark_min_warmup_time")) args.push_back(warmUp.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());

  size_t count = 0;
  const xq::DetectorKernels* const* list = xq::DetectorKernelVariants(count);
  std::vector<std::string> variantNames;
  for (size_t v = 0; v < count; ++v)
    if (std::string(list[v]->name) != "reference") variantNames.push_back(list[v]->name);

  for (FrameSize s : kSizes) {
    for (bool cold : {false, true}) {
      const std::string base = Cat({cold ? "cold/" : "hot/", SizeName(s), "/"});
      benchmark::RegisterBenchmark(Cat({base, "read"}).c_str(), BM_StreamRead, s, cold)->UseRealTime()->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Cat({base, "dispatched"}).c_str(), BM_Detector, s, cold,
                                   &xq::DispatchedDetectorKernels())
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      for (size_t v = 0; v < count; ++v)
        benchmark::RegisterBenchmark(Cat({base, list[v]->name}).c_str(), BM_Detector, s, cold, list[v])
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Cat({base, "luma:dispatched"}).c_str(), BM_DetectorLuma, s, cold,
                                   &xq::DispatchedDetectorKernels())
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      for (size_t v = 1; v < count; ++v)  // the variants but the reference
        benchmark::RegisterBenchmark(Cat({base, "luma:", list[v]->name}).c_str(), BM_DetectorLuma, s, cold, list[v])
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Cat({base, "side/read,detector"}).c_str(), BM_SideBySide, s, cold, Side::kRead,
                                   Side::kDetector)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Cat({base, "side/detector,luma"}).c_str(), BM_SideBySide, s, cold,
                                   Side::kDetector, Side::kLuma)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
#if defined(XQ_BENCH_OPENCV)
      benchmark::RegisterBenchmark(Cat({base, "opencv"}).c_str(), BM_OpenCv, s, cold)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif
    }
  }
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> threads = {1, 8, all};
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
  const FrameSize hd{1920, 1080};
  for (const char* what : {"read", "dispatched"}) {
    auto* b = std::string(what) == "read"
                  ? benchmark::RegisterBenchmark("threads/1920x1080/read", BM_StreamRead, hd, true)
                  : benchmark::RegisterBenchmark("threads/1920x1080/dispatched", BM_Detector, hd, true,
                                                 &xq::DispatchedDetectorKernels());
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
    for (int t : threads) b->Threads(t);
  }

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(variantNames, threads);
  benchmark::Shutdown();
  return 0;
}
