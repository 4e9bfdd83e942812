// The host's rules against the library itself: the daily window and the
// settle times a host predicts are those the node keeps, and the kinds a host
// gives the position messages (start, move, home, manual) are those of the
// library's own reasons for posting them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostRules.h"
#include "host/TrackingSetup.h"
#include "sim/Session.h"

namespace {

using xqhost::MessageKind;
using Frame = std::vector<uint8_t>;

Frame Flat(int w, int h, uint8_t luma) {
  Frame f(static_cast<size_t>(w) * h * 2, 128);
  for (size_t i = 0; i < f.size(); i += 2) f[i] = luma;
  return f;
}

void Box(Frame& f, int w, int x0, int y0, int bw, int bh, uint8_t luma) {
  for (int y = y0; y < y0 + bh; ++y)
    for (int x = x0; x < x0 + bw; ++x) f[(static_cast<size_t>(y) * w + x) * 2] = luma;
}

constexpr int kW = 64, kH = 48;

// A session on the default record, started at the given settle base.
class LibrarySession : public testing::Test {
 protected:
  void Start(int settleBase, void (*edit)(tagXQ_CONFIG&) = nullptr) {
    std::string error;
    ASSERT_TRUE(session.Open("", 0, error)) << error;
    rec = session.Record();
    ASSERT_NE(rec, nullptr);
    rec->position.returnHomeDelay = 0;
    if (edit != nullptr) edit(*rec);
    session.SetTime(0);
    ASSERT_TRUE(session.Start(kW, kH, settleBase, error)) << error;
  }
  bool Analysed(int64_t ms, const Frame& frame) {
    session.SetTime(ms);
    return session.Track(frame.data(), frame.size()) == 1;
  }
  std::vector<xqsim::Position> Posted() {
    std::vector<xqsim::Position> out;
    xqsim::Position p;
    while (session.NextPosition(p)) out.push_back(p);
    return out;
  }

  xqsim::Session session;
  tagXQ_CONFIG* rec = nullptr;
  const Frame still = Flat(kW, kH, 100);
};

TEST_F(LibrarySession, DailyWindowAsTheNodeKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  struct Window {
    int startH, startM, endH, endM;
  } windows[] = {{8, 0, 17, 30}, {22, 0, 6, 0}, {12, 0, 12, 0}, {0, 0, 24, 0}, {22, 0, 24, 0}, {23, 59, 0, 0}, {0, 0, 0, 1}};
  const int times[][2] = {{0, 0},   {0, 1},   {5, 59},  {6, 0},   {6, 1},   {7, 59},  {8, 0},
                          {12, 0},  {17, 30}, {17, 31}, {21, 59}, {22, 0},  {23, 59}};
  // The clock stays within the first second after the creation's settle
  // time, so the node reads the wall-clock start as it is set.
  int64_t ms = xqhost::CreationSettleMs(0);
  for (bool always : {false, true}) {
    for (const Window& w : windows) {
      rec->position.alwaysActive = always ? 1 : 0;
      rec->position.startHour = static_cast<uint8_t>(w.startH);
      rec->position.startMinute = static_cast<uint8_t>(w.startM);
      rec->position.endHour = static_cast<uint8_t>(w.endH);
      rec->position.endMinute = static_cast<uint8_t>(w.endM);
      for (const auto& t : times) {
        session.SetWallClockStart({2024, 1, 1, t[0], t[1], 0});
        const bool open = xqhost::WindowOpen(rec->position, t[0], t[1]);
        ++ms;
        EXPECT_EQ(Analysed(ms, still), open)
            << w.startH << ":" << w.startM << "-" << w.endH << ":" << w.endM << " at " << t[0] << ":" << t[1]
            << (always ? " always active" : "");
      }
    }
  }
}

// The first frame the node analyses after its creation and after each move
// is the one the host's settle time predicts, for pans the short way round
// either side of north, half turns and tilts either side of the horizon.
TEST_F(LibrarySession, SettleTimesAsTheNodeKeepsThem) {
  constexpr int kBase = 250;
  ASSERT_NO_FATAL_FAILURE(Start(kBase));
  const int64_t created = xqhost::CreationSettleMs(kBase);
  EXPECT_FALSE(Analysed(created - 1, still));
  EXPECT_TRUE(Analysed(created, still));
  struct Move {
    int pan, tilt;
  } moves[] = {{10, 0}, {350, 0}, {20, 0}, {200, 0}, {20, 0}, {199, 30}, {199, -20}, {0, 45}, {181, -45}, {1, 0}};
  int64_t t = created + 100;
  for (const Move& m : moves) {
    int oldPan = 0, oldTilt = 0, newPan = 0, newTilt = 0;
    ASSERT_TRUE(session.Manager().GetPosition(0, &oldPan, &oldTilt));
    session.SetTime(t);
    ASSERT_TRUE(session.Manager().MoveCamera(0, m.pan, m.tilt));
    ASSERT_TRUE(session.Manager().GetPosition(0, &newPan, &newTilt));
    const int settle = xqhost::SettleMs(kBase, oldPan, oldTilt, newPan, newTilt);
    const std::string what = std::to_string(oldPan) + "," + std::to_string(oldTilt) + " to " +
                             std::to_string(newPan) + "," + std::to_string(newTilt);
    EXPECT_FALSE(Analysed(t + settle - 1, still)) << what << ": still settling";
    EXPECT_TRUE(Analysed(t + settle, still)) << what << ": settled after " << settle << " ms";
    t += settle + 100;
  }
}

// A session's messages through the tracker as a host follows them: the
// start at the home words, a manual move, a move aimed at motion, and the
// returns home when the scene stays still (to a home with a negative tilt,
// whose word is its two's complement).
TEST_F(LibrarySession, MessageKindsOfTheLibrarysReasons) {
  ASSERT_NO_FATAL_FAILURE(Start(0, [](tagXQ_CONFIG& r) {
    r.position.returnHomeDelay = 2;
    r.position.homePan = 350;
    r.position.homeTilt = -10;
  }));
  const xqhost::PositionWords home = xqhost::HomeWords(rec->position);
  EXPECT_EQ(home, (xqhost::PositionWords{350, 0xFFF6}));
  xqhost::MessageTracker tracker(home);
  xqhost::FrameDiagnostics diagnostics;

  std::vector<xqsim::Position> posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ((xqhost::PositionWords{posted[0].pan, posted[0].tilt}), home) << "CreateNode announces the home";
  EXPECT_EQ(tracker.OnStart({posted[0].pan, posted[0].tilt}), MessageKind::kStart);

  std::vector<MessageKind> kinds;
  auto frame = [&](int64_t ms, const Frame& f) {
    const bool analysed = Analysed(ms, f);
    const bool aimed = analysed && diagnostics.Take(session.Manager(), 0) && diagnostics.Aimed();
    tracker.BeginFrame(analysed, ms / 1000.0);
    for (const xqsim::Position& p : Posted()) kinds.push_back(tracker.OnMessage({p.pan, p.tilt}, aimed));
  };
  int64_t ms = xqhost::CreationSettleMs(0);
  for (; ms < 2700; ms += 40) frame(ms, still);  // the home timer runs out after 2 s without motion
  ASSERT_EQ(kinds, std::vector<MessageKind>{MessageKind::kHome});
  EXPECT_TRUE(tracker.Event().home || tracker.ReturnsHome() == 1);

  // Motion in the top left region: an aimed move, then home again.
  ms += 1000;
  frame(ms, still);
  Frame moving = still;
  Box(moving, kW, 0, 0, 12, 12, 250);
  frame(ms + 40, moving);
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[1], MessageKind::kMove);
  EXPECT_TRUE(tracker.Event().moved);
  EXPECT_FALSE(tracker.Event().home);
  const xqhost::PositionWords aimed{static_cast<uint16_t>(tracker.Event().pan), static_cast<uint16_t>(tracker.Event().tilt)};
  EXPECT_NE(aimed, home);
  for (ms += 80; ms < 7000 && kinds.size() == 2; ms += 40) frame(ms, still);
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[2], MessageKind::kHome);
  EXPECT_EQ(tracker.Moves(), 1);
  EXPECT_EQ(tracker.ReturnsHome(), 2);

  // A move the host asks for, even to the home angles, is manual.
  ASSERT_TRUE(session.Manager().MoveCamera(0, 350, -10));
  posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(tracker.OnManual({posted[0].pan, posted[0].tilt}), MessageKind::kManual);
  EXPECT_STREQ(xqhost::MessageKindName(MessageKind::kManual), "manual");
}

}  // namespace
