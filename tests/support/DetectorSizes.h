// Frame sizes that every check of the detector runs at: the smallest the
// library takes, odd sizes, sizes whose grid leaves narrow edge bands, the
// widest and the tallest. large: a frame of a megabyte or more, which the
// checks run through fewer steps to stay short.
#ifndef XQTRACK_TESTS_SUPPORT_DETECTORSIZES_H
#define XQTRACK_TESTS_SUPPORT_DETECTORSIZES_H

namespace xqtest {

struct DetectorSize {
  int w, h;
  bool large;
};

inline constexpr DetectorSize kDetectorSizes[] = {
    {16, 12, false},  {17, 13, false},   {19, 15, false},   {40, 32, false},  {64, 48, false},   {330, 242, false},
    {1366, 768, true}, {4100, 13, false}, {18, 1500, false}, {1920, 1080, true}, {65535, 12, true}, {16, 65535, true}};

}  // namespace xqtest

#endif  // XQTRACK_TESTS_SUPPORT_DETECTORSIZES_H
