/*
 * Decides whether a request may be served. Check runs Refusal's tests of Host, Origin, token and
 * body size, then charges the outcome to one of two rate allowances, so a 429 can take the place
 * of a pass or of another refusal. The accepted host names depend on the port, and SetPort
 * rebuilds them without taking the lock, so it has to finish before requests are checked on other
 * threads.
 */
#include "host/serve/guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "host/core/text.h"

namespace tavro::host::serve {
namespace {

// The value of one cookie in a Cookie header ("a=1; tavro_token=...").
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    size_t start = pos;
    while (start < end && header[start] == ' ') ++start;
    const std::string item = header.substr(start, end - start);
    const size_t eq = item.find('=');
    // The whole name is compared, so "tavro_token2=x" is no match for "tavro_token". The value
    // runs from the first '=' and may contain more of them; the first matching item wins.
    if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// "192.168.1.20:8040" or "[fe80::1]:8040" with this port: an address, not a name, which no
// hostile name server can point somewhere else.
bool IsAddressWithPort(const std::string& host, int port) {
  const std::string suffix = std::string(":").append(std::to_string(port));
  if (host.size() <= suffix.size() ||
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string address = host.substr(0, host.size() - suffix.size());
  // The first character outside the set must be the closing bracket at the very end: "[fe80::1]"
  // passes, while "[a]b]" stops at its inner bracket and fails.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    return address.find_first_not_of("0123456789abcdefABCDEF:.", 1) == address.size() - 1;
  return !address.empty() && address.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::string RandomToken() {
  // std::random_device reads the kernel's random source (getrandom) on Linux.
  std::random_device device;
  std::string token;
  // Four 32-bit draws, each padded to eight digits: 0x2a becomes "0000002a", so the length is 32
  // whatever is drawn.
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    token += part;
  }
  return token;
}

// Both allowances start full, so a whole burst is accepted right after the start.
Guard::Guard(GuardOptions options)
    : options_(std::move(options)),
      allowance_(options_.burst),
      refused_allowance_(options_.burst),
      last_(std::chrono::steady_clock::now()) {
  SetPort(options_.port);
}

void Guard::SetPort(int port) {
  options_.port = port;
  // Emptied first, so that a second call leaves no name with the earlier port.
  hosts_.clear();
  const std::string suffix = std::string(":").append(std::to_string(port));
  for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
    hosts_.push_back(std::string(host).append(suffix));
  if (!options_.bound_address.empty()) {
    std::string host = options_.bound_address;
    // An IPv6 address needs brackets to keep its colons apart from the port's: "fe80::1" becomes
    // "[fe80::1]:8040". The result is put in lower case because HostAllowed looks names up that
    // way.
    if (host.find(':') != std::string::npos) host = std::string(1, '[').append(host).append("]");
    hosts_.push_back(Lower(host.append(suffix)));
  }
}

bool Guard::TokenMatches(const std::string& candidate) const {
  const std::string& token = options_.token;
  // With no token configured nothing matches; otherwise a request without a token, whose candidate
  // is empty too, would pass.
  if (token.empty() || candidate.size() != token.size()) return false;
  // Every character compared, so that the time taken tells nothing about the token.
  unsigned diff = 0;
  for (size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(candidate[i]) ^ static_cast<unsigned char>(token[i]);
  return diff == 0;
}

bool Guard::HostAllowed(const std::string& host) const {
  if (std::find(hosts_.begin(), hosts_.end(), Lower(host)) != hosts_.end()) return true;
  // Bound to every address: the browser names whichever of this machine's it reached.
  const std::string& bound = options_.bound_address;
  return (bound == "0.0.0.0" || bound == "::") && IsAddressWithPort(host, options_.port);
}

std::optional<HttpResponse> Guard::Check(const HttpRequest& request) {
  std::optional<HttpResponse> refused = Refusal(request);
  // Requests that pass and requests refused are charged to allowances of their own: another
  // site's page can send refused ones blindly, and they must not use up the page's.
  std::lock_guard<std::mutex> lock(mutex_);
  // Read under the lock, so that last_ cannot be set back by a thread that took its time earlier.
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  // Both refill with the time passed, up to the burst: at a rate of 400, a quarter of a second
  // adds 100.
  for (double* a : {&allowance_, &refused_allowance_})
    *a = std::min(options_.burst, *a + seconds * options_.rate);
  double& allowance = refused ? refused_allowance_ : allowance_;
  // A request turned away here costs nothing, so the allowance keeps refilling while a flood goes
  // on.
  if (allowance < 1) return ErrorResponse(429, "too many requests; try again in a moment");
  allowance -= 1;
  return refused;
}

std::optional<HttpResponse> Guard::Refusal(const HttpRequest& request) const {
  if (request.HeaderCount("host") != 1 || !HostAllowed(request.Header("host")))
    return ErrorResponse(403, "this server answers only to the address it printed at start");
  // A request without an Origin goes on to the token test. One that has it is compared with its
  // own Host, which means something only because that Host was accepted just above.
  if (request.HeaderCount("origin") > 1 ||
      (request.HeaderCount("origin") == 1 &&
       !(request.Header("origin") == "http://" + Lower(request.Header("host")))))
    return ErrorResponse(403, "requests from another site's page are refused");
  const std::string cookie = CookieValue(request.Header("cookie"), kTokenCookie);
  // Either place is enough: an outdated token in the URL does no harm beside a valid cookie.
  if (!TokenMatches(request.Query("token")) && !TokenMatches(cookie))
    return ErrorResponse(403,
                         "no valid token: open the address with ?token=... that tavro serve "
                         "printed at start");
  if (request.body.size() > kMaxBodyBytes)
    return ErrorResponse(
        413, "request body too large (at most " + std::to_string(kMaxBodyBytes) + " bytes)");
  return std::nullopt;
}

std::string Guard::CookieFor(const HttpRequest& request) const {
  // A request let in by its cookie alone gets an empty string here, so the cookie is set only from
  // a URL that carries the token.
  if (!TokenMatches(request.Query("token"))) return {};
  return std::string(kTokenCookie) + "=" + options_.token + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string Guard::Url(const std::string& host) const {
  std::string url = "http://";
  if (host.find(':') != std::string::npos) {
    url.append("[").append(host).append("]");
  } else {
    url.append(host);
  }
  return url.append(":")
      .append(std::to_string(options_.port))
      .append("/?token=")
      .append(options_.token);
}

}  // namespace tavro::host::serve
