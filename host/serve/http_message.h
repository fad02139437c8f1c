// host/serve: the effect live in a web page. The HTTP session is a host library above the
// session (it may include every host folder and itself): the request handlers work on the
// plain messages below, so that tests, the fuzz target and the benchmark call them without
// a socket, and http_server.h is the one file that knows the HTTP library.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::host::serve {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded, without the query
  std::multimap<std::string, std::string> query;
  // Header names in lower case; a header sent twice appears twice.
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first value of a query parameter or header, or empty.
  std::string Query(const std::string& name) const;
  std::string Header(const std::string& lower_name) const;
  size_t HeaderCount(const std::string& lower_name) const { return headers.count(lower_name); }
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void AddHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  std::string HeaderValue(const std::string& name) const;
};

// A JSON answer {"error": message} with status, and a JSON answer of a document.
HttpResponse ErrorResponse(int status, const std::string& message);
HttpResponse JsonResponse(const std::string& json_text);

// Larger bodies are refused before they are read: the largest request the page makes is a
// few hundred bytes of JSON.
inline constexpr size_t kMaxBodyBytes = 64 * 1024;
// The request line and the headers together, and the trailers of a chunked body.
inline constexpr size_t kMaxHeadBytes = 16 * 1024;

// Where one request ends in the bytes a connection has sent so far, judged from its head
// alone: the server hands a request on only once all of it has arrived, so that no thread
// waits on a slow client, and answers at once what it cannot frame.
struct RequestFrame {
  enum class State { kIncomplete, kComplete, kRefused };
  State state = State::kIncomplete;
  // kComplete: the bytes of the request, head and body; what follows is the next request.
  size_t size = 0;
  // kComplete: the connection closes after the answer (a Content-Length beside a
  // Transfer-Encoding: the body's end is not agreed on, so nothing after it is trusted).
  bool close = false;
  // kIncomplete with the head whole: the client waits for "100 Continue" before its body.
  bool expects_continue = false;
  // kRefused: the answer to give before closing (400, 413 or 431) and why.
  int status = 0;
  std::string message;
};

// Frames the first request of received: Content-Length (one value, however often repeated)
// or Transfer-Encoding "chunked" alone (any other coding is refused), bodies up to
// kMaxBodyBytes, heads up to kMaxHeadBytes; lines may end in CRLF or LF. The request line
// and the fields are checked by the HTTP library afterwards.
RequestFrame FrameRequest(std::string_view received);

// status's reason phrase ("Request Timeout"); "Error" for one not known here.
const char* ReasonPhrase(int status);
// An answer the server writes without the HTTP library: status line, the response's
// headers and body, Content-Length, and "Connection: close" when close.
std::string WriteResponse(const HttpResponse& response, bool close);

}  // namespace tavro::host::serve
