// host/serve: the effect live in a web page. The HTTP session is a host library above the
// session (it may include every host folder and itself): the request handlers work on the
// plain messages below, so that tests, the fuzz target and the benchmark call them without
// a socket, and http_server.h is the one file that knows the HTTP library.
#pragma once

#include <map>
#include <string>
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

}  // namespace tavro::host::serve
