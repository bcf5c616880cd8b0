/*
 * HttpClient performs one JSON GET per call with libcurl, building the URL as base_url_ plus the
 * path and sending the token, when there is one, as a bearer header. Each failure surfaces as
 * HttpError: transport failures carry a nested TransportError, non-2xx answers carry the status,
 * and bodies that are not JSON, or JSON other than an object or null, are refused. A blank body
 * yields a null Value.
 */
#include "velmora/http_client.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "messages.h"
#include "velmora/errors.h"

namespace velmora {
namespace {

// Connecting may take 10 s; the answer must keep arriving at 1 byte/s or more, measured over 60 s.
constexpr long CONNECT_TIMEOUT_MS = 10000;
constexpr long IDLE_TIMEOUT_S = 60;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// curl_slist_append returns the head of the grown list, or null (leaving the list as it was) when it
// cannot allocate.
void add_header(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (!head) throw std::bad_alloc();
  (void)list.release();
  // Ownership moves to the new head only after release() above, so reset does not free the old
  // first node, which is still in the list.
  list.reset(head);
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Returning the full byte count tells curl the data was taken; any other count makes it abort
  // the transfer.
  return size * count;
}

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

HttpClient::HttpClient(std::string base_url, std::string token)
    : base_url_(std::move(base_url)), token_(std::move(token)) {}

Value HttpClient::get(const std::string& path) const {
  const std::string url = base_url_ + path;
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw HttpError(messages::get_failed(url, messages::NO_TRANSFER_HANDLE));

  HeaderList headers;
  add_header(headers, "Accept: application/json");
  // An empty token sends no Authorization header.
  if (!token_.empty()) add_header(headers, "Authorization: Bearer " + token_);

  std::string body;
  // Starts empty so that error_text[0] later shows whether curl wrote a detailed message.
  char error_text[CURL_ERROR_SIZE] = "";
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, IDLE_TIMEOUT_S);
  // An empty string lets curl offer each encoding it supports and decode the answer itself.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps curl from using signals for timeouts, which matters when several threads make requests.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    try {
      // Throwing and catching here makes the TransportError the current exception, so
      // throw_with_nested attaches it as the cause; the outer message prefers curl's detailed
      // error text over the generic code text.
      throw TransportError(curl_easy_strerror(code));
    } catch (const TransportError&) {
      std::throw_with_nested(HttpError(messages::get_failed(url, error_text[0] ? error_text : curl_easy_strerror(code))));
    }
  }
  long status = 0;
  // status stays 0 when no response code is available, which falls outside 2xx and is reported as
  // HTTP 0.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    throw HttpError(messages::http_status(url, status), status);
  }

  if (is_blank(body)) return Value();
  Value payload;
  try {
    payload = Value::parse(body);
  } catch (const Value::parse_error&) {
    std::throw_with_nested(HttpError(messages::body_not_json(url)));
  }
  // JSON null is accepted and returned the same way as a blank body.
  if (!payload.is_object() && !payload.is_null()) {
    throw HttpError(messages::json_not_object(url));
  }
  return payload;
}

}  // namespace velmora
