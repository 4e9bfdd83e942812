// One HTTP POST with libcurl: a timeout on every request, no redirects,
// http and https only, certificate checks on unless switched off, and HTTP
// digest authentication answered only when the server asks for it (401).
#ifndef XQTRACK_PTZ_HTTPCLIENT_H
#define XQTRACK_PTZ_HTTPCLIENT_H

#include <memory>
#include <string>

#include "Secret.h"

namespace xqptz {

struct HttpOptions {
  long timeoutMs = 3000;
  bool verifyPeer = true;  // https: the certificate and the host name
  std::string caFile;      // https: trust this CA file instead of the system's
  std::string user;        // HTTP digest after a 401, when set
  const Secret* password = nullptr;
};

struct HttpReply {
  bool transportOk = false;  // an answer arrived
  long status = 0;
  std::string body;
  std::string error;  // transport failure: what and why
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpReply Post(const std::string& url, const std::string& contentType, const std::string& body,
                 const HttpOptions& options);

 private:
  HttpReply PostOnce(const std::string& url, const std::string& contentType, const std::string& body,
                     const HttpOptions& options, bool digest);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace xqptz

#endif
