// The static archive links on its own (white-box tests add files here).
#include <gtest/gtest.h>

#include "platform/XQClock.h"

TEST(StaticArchive, RealTickCounterRuns) { EXPECT_LT(xq::RealTickCount() - xq::RealTickCount(), 1000u); }
