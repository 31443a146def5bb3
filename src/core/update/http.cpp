#include "update/http.hpp"

#include "update/env.hpp"
#include "version/version.hpp"

#include <cctype>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace rillo::update::http {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  CURL* curl = nullptr;
  const Reader* reader = nullptr;
  std::stop_token stop;
  bool begun = false;
  bool stoppedByReader = false;
};

bool begin(Exchange& x) {
  x.begun = true;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(x.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return !x.reader->begin || x.reader->begin(status, static_cast<std::int64_t>(length));
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t total = size * count;
  if ((!x.begun && !begin(x)) ||
      (x.reader->chunk && total > 0 && !x.reader->chunk(std::string_view(data, total)))) {
    x.stoppedByReader = true;
    return 0; // anything short of `total` ends the transfer
  }
  return total;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  return x.stop.stop_requested() ? 1 : 0;
}

// The curl tool trusts these variables; the library leaves them to its caller.
void trustCAsFromEnvironment(CURL* curl) {
  std::string bundle = osGetenv("CURL_CA_BUNDLE");
  if (bundle.empty()) {
    bundle = osGetenv("SSL_CERT_FILE");
  }
  if (!bundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
  }
  std::string dir = osGetenv("SSL_CERT_DIR");
  if (!dir.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir.c_str());
  }
}

// "Failed to connect ..." reads "failed to connect ..." after our own prefix;
// "SSL certificate problem" keeps its capitals.
std::string lowerFirst(std::string text) {
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

Status Get(const Request& request, const Reader& reader) {
  initOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return Fail("cannot start an HTTP request", ErrorKind::Network);
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : request.headers) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  Exchange x{curl.get(), &reader, request.stop};
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string agent = "tessaly-rillo/" + std::string(version::Version);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  trustCAsFromEnvironment(c);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_WRITE_ERROR && x.stoppedByReader) {
    return {};
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return Fail("canceled", ErrorKind::Canceled);
  }
  if (rc != CURLE_OK) {
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return Fail(lowerFirst(text), ErrorKind::Network);
  }
  if (!x.begun) {
    begin(x); // a response without body
  }
  return {};
}

} // namespace rillo::update::http
