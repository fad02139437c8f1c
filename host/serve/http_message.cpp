/*
 * Looks up values in the plain request and response messages and builds the JSON answers, which
 * keep the default status and content type unless a status is given.
 */
#include "host/serve/http_message.h"

#include <nlohmann/json.hpp>

namespace tavro::host::serve {

std::string HttpRequest::Query(const std::string& name) const {
  const auto it = query.find(name);
  // A missing name and an empty value give the same result; HeaderCount tells them apart for
  // headers.
  return it == query.end() ? std::string() : it->second;
}

std::string HttpRequest::Header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpResponse::HeaderValue(const std::string& name) const {
  // Names are compared exactly, case included; the first match wins.
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

HttpResponse ErrorResponse(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  // Messages quote what a request sent, which need not be UTF-8.
  r.body = nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse JsonResponse(const std::string& json_text) {
  HttpResponse r;
  // The text is not parsed here, so the caller must pass valid JSON.
  r.body = json_text;
  return r;
}

}  // namespace tavro::host::serve
