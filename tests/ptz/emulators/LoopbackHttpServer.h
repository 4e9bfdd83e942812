// A tiny HTTP/1.1 server for the camera emulators: 127.0.0.1 only, one
// thread per connection, one request per connection (Connection: close).
#ifndef XQTRACK_TESTS_PTZ_LOOPBACKHTTPSERVER_H
#define XQTRACK_TESTS_PTZ_LOOPBACKHTTPSERVER_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xqemu {

struct HttpRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool drop = false;  // close the connection without an answer
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {}
  ~LoopbackHttpServer() { Stop(); }

  bool Start(int port = 0);  // 0: any free port
  void Stop();
  int Port() const { return m_port; }
  bool Stopping() const { return m_stop.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler m_handler;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::thread> m_workers;
};

}  // namespace xqemu

#endif
