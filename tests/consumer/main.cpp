// A host in miniature: a default record, a controller, and the home message.
#include <xqtrack/xqtrack.h>

#include <cstdio>

int main() {
  XQ_HWND window = XQCreateMessageWindow();
  tagXQ_CONFIG record = kXQDefaultConfig;
  record.position.homePan = 30;
  record.position.homeTilt = 20;
  CXQController camera;
  if (!camera.Create(&record.position, window, 3)) return 1;
  XQMessage msg{};
  if (XQPeekMessage(window, &msg) != 1) return 2;
  XQDestroyWindow(window);
  const bool ok = msg.message == XQM_POSITION && msg.wParam == 3 && (msg.lParam & 0xFFFF) == 30 &&
                  ((msg.lParam >> 16) & 0xFFFF) == 20;
  std::printf("consumer: %s\n", ok ? "ok" : "wrong message");
  return ok ? 0 : 3;
}
