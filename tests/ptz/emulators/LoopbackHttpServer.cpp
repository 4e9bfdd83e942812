/*
 * Serves HTTP on the loopback address with plain sockets and threads. Start binds the socket and
 * launches an acceptor, which gives each connection to a new worker; the worker reads one request,
 * calls the handler, writes the answer and closes. The worker list is guarded by m_mutex, while
 * the stop flag is atomic. Finished workers stay in the list until Stop joins them.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace xqemu {

// Returns false with no thread running when the socket cannot be set up. Stopping first matters on
// a second call, since assigning to a thread that is still joinable ends the program.
bool LoopbackHttpServer::Start(int port) {
  Stop();
  // Must precede the acceptor's start, or its loop could end at once.
  m_stop = false;
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  // Lets a restart bind the same port while old connections linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0 ||
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(m_listen);
    // Keeps a later Stop from closing the descriptor again.
    m_listen = -1;
    return false;
  }
  // For port 0 this is the number the system picked. Stop leaves it alone, so a restart can ask
  // for it again.
  m_port = ntohs(addr.sin_port);
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

// The acceptor is joined first, so no worker can be added afterwards and the socket is not closed
// under its poll. Must not be called from the handler, as a worker cannot join itself.
void LoopbackHttpServer::Stop() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    workers.swap(m_workers);
  }
  for (std::thread& t : workers) t.join();
}

void LoopbackHttpServer::AcceptLoop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 20 ms limit bounds how long Stop waits for the flag to be noticed.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers.emplace_back([this, fd] { Serve(fd); });
  }
}

namespace {

// Reads until the predicate holds or 2 s pass without data.
bool ReadSome(int fd, std::string& buffer) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  // Reaching 1 MiB counts as failure, though the bytes have been appended.
  return buffer.size() < (1u << 20);
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

}  // namespace

// Owns fd and closes it on each return path.
void LoopbackHttpServer::Serve(int fd) {
  std::string buffer;
  size_t headerEnd;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
    if (!ReadSome(fd, buffer)) return (void)::close(fd);
  HttpRequest req;
  const std::string head = buffer.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  req.method = requestLine.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the two characters from 4. With one
  // space or none the positions are equal and the target is empty.
  req.target = sp1 == sp2 ? "" : requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  while (lineEnd != std::string::npos) {
    const size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    lineEnd = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Lower-case keys make lookups independent of the client's spelling. A repeated header
    // replaces the earlier one.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t v = line.find_first_not_of(' ', colon + 1);
    req.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  const size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
  req.body = buffer.substr(headerEnd + 4);
  while (req.body.size() < length && length < (1u << 20))
    if (!ReadSome(fd, req.body)) return (void)::close(fd);
  // Drops bytes beyond the declared length; the minimum keeps resize from padding a short body.
  req.body.resize(std::min(req.body.size(), length));

  // Runs on this worker's thread, so several calls may overlap and the handler must do its own
  // locking.
  const HttpResponse res = m_handler(req);
  if (!res.drop) {
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
    size_t sent = 0;
    while (sent < out.size()) {
      // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client into
      // an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace xqemu
