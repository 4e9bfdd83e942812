/*
 * Sends POST requests over one curl handle that lives as long as the client. Post decides whether
 * credentials go along, PostOnce sets the handle up afresh and runs the request, and Collect
 * gathers the answer. The handle and the digest flag are shared without a lock, so a client serves
 * one thread at a time.
 */
#include "HttpClient.h"

#include <curl/curl.h>

#include <mutex>

namespace xqptz {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Taking fewer bytes than offered makes curl abort, so an oversized answer comes back as a
  // transport failure.
  if (out->size() + n > (8u << 20)) return 0;  // an answer of more than 8 MB is no camera's
  out->append(data, n);
  return n;
}

void GlobalInit() {
  // Clients may be built on several threads, and curl's global setup has to be finished before the
  // first handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  bool digest = false;  // the server asked for HTTP digest: every request answers it
};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {
  GlobalInit();
  m_impl->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (m_impl->curl) curl_easy_cleanup(m_impl->curl);
}

HttpReply HttpClient::Post(const std::string& url, const std::string& contentType, const std::string& body,
                           const HttpOptions& options) {
  const bool credentials = !options.user.empty() && options.password;
  HttpReply reply = PostOnce(url, contentType, body, options, m_impl->digest && credentials);
  // The first 401 switches the client to digest for good, which spares later requests the refused
  // try. A 401 to a digest request is final and goes to the caller.
  if (reply.transportOk && reply.status == 401 && credentials && !m_impl->digest) {
    m_impl->digest = true;
    reply = PostOnce(url, contentType, body, options, true);
  }
  return reply;
}

HttpReply HttpClient::PostOnce(const std::string& url, const std::string& contentType, const std::string& body,
                               const HttpOptions& options, bool digest) {
  HttpReply reply;
  CURL* c = m_impl->curl;
  if (!c) {
    reply.error = "no HTTP handle";
    return reply;
  }
  // Clears the options of the last request but keeps open connections for reuse.
  curl_easy_reset(c);
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
  // An empty Expect header stops curl from waiting for a "100 Continue" before it sends a larger
  // body.
  headers = curl_slist_append(headers, "Expect:");
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which do not mix with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.timeoutMs);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl keeps only the pointer, so body must live until the request is done.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.verifyPeer ? 2L : 0L);
  if (!options.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  if (digest) {
    // (curl asks first with an empty body, then answers the 401 with the request.)
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(c, CURLOPT_USERNAME, options.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options.password->Reveal().c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  // curl does not copy the list, so it is freed after the transfer and not before.
  curl_slist_free_all(headers);
  // The handle keeps no copy of the password beyond this request.
  curl_easy_setopt(c, CURLOPT_PASSWORD, "");
  if (rc != CURLE_OK) {
    reply.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return reply;
  }
  // Any HTTP status counts as an answer, 401 and 500 included; judging it is left to the caller.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.transportOk = true;
  return reply;
}

}  // namespace xqptz
