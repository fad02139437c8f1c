// Who may talk to the server: a browser on this machine that opened the address printed at
// start. Every request carries the random token (in the URL the first time, then in the
// cookie set from it); the Host header must name the server as it was bound, so that a
// hostile name resolved to 127.0.0.1 (DNS rebinding) gets nothing; an Origin header must be
// the server's own, so that another site's page cannot send requests; and requests are
// bounded in size and in rate.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/serve/http_message.h"

namespace tavro::host::serve {

inline constexpr const char* kTokenCookie = "tavro_token";

// 32 hexadecimal digits from the system's random source.
std::string RandomToken();

struct GuardOptions {
  std::string token;
  int port = 0;
  // The address bound besides the loopback names (127.0.0.1, localhost, [::1]), which are
  // always accepted; empty for none.
  std::string bound_address;
  // Requests accepted per second on average, and in a burst.
  double rate = 400;
  double burst = 800;
};

class Guard {
 public:
  explicit Guard(GuardOptions options);
  // The port the server is bound to, known once it is (before the first request).
  void SetPort(int port);

  // Null when the request may go on; else the refusal (403 for the token, the Host or the
  // Origin, 413 for a body too large, 429 past the rate). Requests that pass the other
  // checks and requests they refuse are held to the rate each on their own, so that no
  // flood of refused requests leaves the page without answers.
  std::optional<HttpResponse> Check(const HttpRequest& request);
  // The cookie to set when the request brought the right token in its URL, else empty.
  std::string CookieFor(const HttpRequest& request) const;

  const std::string& token() const { return options_.token; }
  // The address to open: http://HOST:PORT/?token=...
  std::string Url(const std::string& host) const;

 private:
  // The refusal of a request by its token, Host, Origin or size; null when it passes.
  std::optional<HttpResponse> Refusal(const HttpRequest& request) const;
  bool TokenMatches(const std::string& candidate) const;
  bool HostAllowed(const std::string& host) const;

  GuardOptions options_;
  std::vector<std::string> hosts_;  // "host:port" as a browser writes it
  std::mutex mutex_;
  double allowance_;
  double refused_allowance_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tavro::host::serve
