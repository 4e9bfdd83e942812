// Aiming geometry under any input: record words of both views (any 32-bit
// value), any start pan and tilt (as a move by angle allows), any point and
// picture size. Checked: no undefined behaviour (the sanitizers), pan 0-359
// after every aim, tilt 0-90 unless the lowest tilt lifts it, the pan and tilt
// limits as the geometry states them (against a model computed in 64-bit
// arithmetic, so that a 32-bit overflow would show as a difference), and one
// well-formed message per move.
//
// Input: 12 words of the position view, 4 of the settings view, then
// operations until the input ends, each an operation byte and its arguments.
#include <xqtrack/XQController.h>
#include <xqtrack/XQPlatform.h>

#include "FuzzSupport.h"

namespace {

// The protected direction test.
struct Probe : CXQController {
  using CXQController::IsLeft;
};

int32_t Wrap64(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t Norm360(int32_t v) {
  const int64_t r = static_cast<int64_t>(v) % 360;
  return static_cast<int32_t>(r < 0 ? r + 360 : r);
}

uint8_t ModelCheckXAngle(int32_t angle, const tagXQC_POSITION& p) {
  const int64_t a = angle;
  const uint32_t ua = static_cast<uint32_t>(angle);
  const int64_t hi = Wrap64(static_cast<int64_t>(p.homePan) + p.leftPanRange);
  const bool inc = hi >= 360 ? ((ua >= p.homePan && a <= 360) || (a >= 0 && a <= hi - 360))
                             : (ua >= p.homePan && a <= hi);
  if (inc) return 2;
  const int64_t lo = Wrap64(static_cast<int64_t>(p.homePan) - p.rightPanRange);
  const bool dec = lo < 0 ? ((ua <= p.homePan && a >= 0) || (a >= lo + 360 && a <= 360))
                          : (ua <= p.homePan && a >= lo);
  return dec ? 3 : 0;
}

bool ModelIsLeft(int32_t from, int32_t to) { return Norm360(Wrap64(static_cast<int64_t>(to) - from)) <= 180; }

XQ_HWND Window() {
  static XQ_HWND w = XQCreateMessageWindow();
  return w;
}

// The moves posted since the last call; every one must be a position message
// of channel 7.
int TakeMoves(int& lastPan, int& lastTilt) {
  int n = 0;
  XQMessage m{};
  while (XQPeekMessage(Window(), &m) == 1) {
    XQ_FUZZ_CHECK(m.message == XQM_POSITION && m.wParam == 7u);
    const auto l = static_cast<uint64_t>(m.lParam);
    XQ_FUZZ_CHECK(l <= 0xFFFFFFFFu);
    lastPan = static_cast<int>(l & 0xFFFF);
    lastTilt = static_cast<int>(l >> 16);
    ++n;
  }
  return n;
}

void CheckMessage(const CXQController& c) {
  int pan = -1, tilt = -1;
  XQ_FUZZ_CHECK(TakeMoves(pan, tilt) == 1);
  XQ_FUZZ_CHECK(pan == (c.GetPan() & 0xFFFF) && tilt == (c.GetTilt() & 0xFFFF));
}

void Aim(CXQController& c, const tagXQC_POSITION& pos, const tagXQC_SETTINGS& set, xqfuzz::Reader& in) {
  const int x = in.I32(), y = in.I32(), w = in.I32(), h = in.I32();
  const bool withView = (in.U8() & 1) == 0;
  const int p0 = c.GetPan(), t0 = c.GetTilt();

  // The same aim with no limits at all, on a copy (which posts too).
  CXQController free(c);
  const int freeResult = free.SetPosition(x, y, w, h, nullptr, &set);
  const int result = c.SetPosition(x, y, w, h, withView ? &pos : nullptr, &set);
  XQ_FUZZ_CHECK(result == freeResult);
  if (w == 0 || h == 0) {
    XQ_FUZZ_CHECK(result == 0 && c.GetPan() == p0 && c.GetTilt() == t0);
    int a, b;
    XQ_FUZZ_CHECK(TakeMoves(a, b) == 0);
    return;
  }
  XQ_FUZZ_CHECK(result == 1);
  int a, b;
  XQ_FUZZ_CHECK(TakeMoves(a, b) == 2);  // the copy's and ours
  XQ_FUZZ_CHECK(a == (c.GetPan() & 0xFFFF) && b == (c.GetTilt() & 0xFFFF));

  const int freePan = free.GetPan(), freeTilt = free.GetTilt();
  XQ_FUZZ_CHECK(freePan >= 0 && freePan <= 359);
  XQ_FUZZ_CHECK(freeTilt >= 0 && freeTilt <= 90);
  const int pan = c.GetPan(), tilt = c.GetTilt();
  XQ_FUZZ_CHECK(pan >= 0 && pan <= 359);
  if (!withView) {
    XQ_FUZZ_CHECK(pan == freePan && tilt == freeTilt);
    return;
  }

  const bool lift = pos.tiltLimitOn != 0 && static_cast<uint32_t>(freeTilt) < pos.lowestTilt;
  XQ_FUZZ_CHECK(tilt == (lift ? static_cast<int32_t>(pos.lowestTilt) : freeTilt));

  int expect = freePan;
  if (pos.panLimitOn != 0) {
    const int64_t home = static_cast<int32_t>(pos.homePan);
    const bool left = ModelIsLeft(p0, freePan);
    if (set.flip == 0) {
      const bool inside = ModelCheckXAngle(p0, pos) != 0 && ModelCheckXAngle(freePan, pos) != 0;
      if (!inside) expect = Wrap64(left ? home + pos.leftPanRange : home - pos.rightPanRange);
    } else if (left) {
      if (Wrap64(freePan - home) > pos.rightPanRange) expect = Wrap64(home + pos.rightPanRange);
    } else if (Wrap64(home - freePan) > pos.leftPanRange) {
      expect = Wrap64(home - pos.leftPanRange);
    }
    expect = Norm360(expect);
  }
  XQ_FUZZ_CHECK(pan == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xqfuzz::Reader in(data, size);
  tagXQC_POSITION pos;
  tagXQC_SETTINGS set;
  xqfuzz::ReadViews(in, pos, set);

  CXQController c;
  XQ_FUZZ_CHECK(c.Create(&pos, Window(), 7) == 1);
  CheckMessage(c);
  XQ_FUZZ_CHECK(c.GetPan() == static_cast<int32_t>(pos.homePan) && c.GetTilt() == pos.homeTilt);
  c.MoveCamera(in.I32(), in.I32());
  CheckMessage(c);

  for (int ops = 0; ops < 64 && !in.Empty(); ++ops) {
    switch (in.U8() % 4) {
      case 0:
        Aim(c, pos, set, in);
        break;
      case 1: {  // a move by angle: stored unchanged, sent as the low 16 bits
        const int p = in.I32(), t = in.I32();
        XQ_FUZZ_CHECK(c.MoveCamera(p, t) == 1 && c.GetPan() == p && c.GetTilt() == t);
        CheckMessage(c);
        break;
      }
      case 2: {
        const int angle = in.I32();
        XQ_FUZZ_CHECK(c._CheckXAngle(angle, &pos) == ModelCheckXAngle(angle, pos));
        break;
      }
      case 3: {
        const int a = in.I32(), b = in.I32();
        const uint8_t both = (ModelCheckXAngle(a, pos) != 0 && ModelCheckXAngle(b, pos) != 0) ? 1 : 0;
        XQ_FUZZ_CHECK(c._IsPanPos(a, b, &pos, 0) == both && c._IsPanPos(a, b, &pos, 1) == both);
        XQ_FUZZ_CHECK(Probe::IsLeft(a, b) == (ModelIsLeft(a, b) ? 1 : 0));
        break;
      }
    }
  }
  int a, b;
  XQ_FUZZ_CHECK(TakeMoves(a, b) == 0);
  return 0;
}
