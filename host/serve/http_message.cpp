/*
 * Finds where one HTTP request ends in the bytes received so far, and builds and writes answers.
 * FrameRequest keeps nothing between calls: it reads again from the first byte, reports
 * kIncomplete until the request is whole, and leaves chunked bodies to FrameChunked. Limits are
 * tested on unfinished lines as well as on finished ones, so that a verdict does not hang on how
 * the bytes were split. Only sizes are worked out; a chunked body is not decoded here.
 */
#include "host/serve/http_message.h"

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavro::host::serve {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only a is folded, so lower must already be in lower case. The cast matters because std::tolower
// is undefined for the negative values that bytes above 127 can have as plain char.
bool SameLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  return true;
}

// The line starting at pos without its CR LF or LF, and where the next one starts; none
// while its end has not arrived.
struct Line {
  // A view into the caller's buffer, valid only while that buffer is unchanged.
  std::string_view text;
  size_t next;
};
// For "GET / HTTP/1.1" with CR LF at position 0, the text is 14 characters and next is 16.
std::optional<Line> LineAt(std::string_view s, size_t pos) {
  const size_t end = s.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = s.substr(pos, end - pos);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return Line{text, end + 1};
}

RequestFrame Refused(int status, std::string message) {
  RequestFrame f;
  f.state = RequestFrame::State::kRefused;
  f.status = status;
  f.message = std::move(message);
  return f;
}

RequestFrame TooLarge() {
  return Refused(413,
                 "request body too large (at most " + std::to_string(kMaxBodyBytes) + " bytes)");
}

// A chunked body from pos: each chunk's size in hexadecimal (extensions after ';' ignored),
// its bytes and a line end, then a chunk of size 0, trailer fields and an empty line.
RequestFrame FrameChunked(std::string_view s, size_t pos) {
  // The sum of the chunk sizes so far. It never passes kMaxBodyBytes, so the subtraction in the
  // size test below cannot wrap.
  size_t body = 0;
  for (;;) {
    // A size line is refused by its length alike whether or not its end has arrived, so
    // that more bytes never turn a refusal into a request.
    constexpr size_t kMaxSizeLine = 1024;
    const std::optional<Line> line = LineAt(s, pos);
    if (line ? line->next - pos > kMaxSizeLine : s.size() - pos > kMaxSizeLine)
      return Refused(400, "a chunk size line is too long");
    if (!line) return {};
    // "1a;name=x" leaves "1a", a chunk of 26 bytes. Without a semicolon, find returns npos and
    // substr takes the whole line.
    const std::string_view digits = Trim(line->text.substr(0, line->text.find(';')));
    // Eight digits fit in 32 bits, so stoull cannot overflow. The character test also rejects the
    // sign and the "0x" that stoull would accept.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      return Refused(400, "a chunk size is not a hexadecimal number");
    const uint64_t size = std::stoull(std::string(digits), nullptr, 16);
    // Judged by the announced size, before the chunk's bytes have arrived.
    if (size > kMaxBodyBytes - body) return TooLarge();
    body += size;
    pos = line->next;
    if (size == 0) break;
    if (s.size() - pos < size) return {};
    pos += size;
    const std::optional<Line> end = LineAt(s, pos);
    // With no line end yet, zero or one byte may still be the start of CR LF, so more is awaited;
    // two bytes without a line feed can no longer be one.
    if (!end)
      return s.size() - pos >= 2 ? Refused(400, "a chunk does not end its line") : RequestFrame{};
    if (!end->text.empty()) return Refused(400, "a chunk is longer than its size");
    pos = end->next;
  }
  const size_t trailers = pos;
  for (;;) {
    const std::optional<Line> line = LineAt(s, pos);
    // An unfinished trailer line counts with all its bytes, so a field that never ends is refused
    // too.
    if ((line ? line->next : s.size()) - trailers > kMaxHeadBytes)
      return Refused(431, "the trailer fields are too large");
    if (!line) return {};
    pos = line->next;
    if (line->text.empty()) break;
  }
  RequestFrame f;
  f.state = RequestFrame::State::kComplete;
  // pos counts from the start of the buffer, so the size includes the head that FrameRequest had
  // already passed.
  f.size = pos;
  return f;
}

}  // namespace

// A default RequestFrame is kIncomplete, so returning an empty one means that more bytes are
// needed.
RequestFrame FrameRequest(std::string_view s) {
  // The head: the request line, then fields up to an empty line.
  std::optional<Line> request_line = LineAt(s, 0);
  size_t pos = request_line ? request_line->next : 0;
  std::string transfer_encoding;
  bool has_transfer_encoding = false;
  std::optional<uint64_t> content_length;
  bool expects_continue = false;
  for (;;) {
    // By where the head ends, or would end at the earliest, so that more bytes never turn a
    // refusal into a request.
    const std::optional<Line> line = request_line ? LineAt(s, pos) : std::nullopt;
    // An unfinished line needs at least one more byte to end, hence the + 1: 16384 bytes without
    // the end of the head are refused, since it could end at 16385 at the earliest.
    if ((line ? line->next : s.size() + 1) > kMaxHeadBytes)
      return Refused(431, "the request line and headers are too large");
    if (!line) return {};
    pos = line->next;
    if (line->text.empty()) break;
    const std::string_view field = line->text;
    if (field.front() == ' ' || field.front() == '\t')
      return Refused(400, "a header is folded over two lines");
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return Refused(400, "a header has no name");
    const std::string_view name = field.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos)
      return Refused(400, "a header's name is followed by a space");
    const std::string_view value = Trim(field.substr(colon + 1));
    if (SameLower(name, "transfer-encoding")) {
      // Repeated headers are joined into one list, so "chunked" sent twice counts as two codings
      // and is refused below.
      if (has_transfer_encoding) transfer_encoding += ',';
      transfer_encoding += value;
      has_transfer_encoding = true;
    } else if (SameLower(name, "content-length")) {
      // Eighteen digits fit in 64 bits, so stoull cannot overflow. A sign or a list such as "5, 5"
      // fails the digit test.
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        return Refused(400, "Content-Length is not a number");
      const uint64_t n = std::stoull(std::string(value));
      // Numbers are compared, not text, so "5" and "05" agree.
      if (content_length && *content_length != n)
        return Refused(400, "two different Content-Length headers");
      content_length = n;
    } else if (SameLower(name, "expect")) {
      expects_continue = SameLower(value, "100-continue");
    }
  }

  RequestFrame f;
  if (has_transfer_encoding) {
    // Only "chunked", once and last, is understood; a coding under it (gzip, chunked) would
    // hand the handlers bytes they cannot read.
    std::string_view rest = transfer_encoding;
    int codings = 0;
    bool chunked = false;
    // The test for no codings lets an empty value enter the loop once; it leaves with a count of 0
    // and is refused. Empty items are skipped, so ", chunked" counts as one coding, while "gzip,
    // chunked" counts as two.
    while (!rest.empty() || codings == 0) {
      const size_t comma = rest.find(',');
      const std::string_view coding = Trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty()) {
        if (rest.empty()) break;
        continue;
      }
      ++codings;
      chunked = SameLower(coding, "chunked");
    }
    if (codings != 1 || !chunked)
      return Refused(400, "unsupported Transfer-Encoding \"" + transfer_encoding +
                              "\" (only \"chunked\" is understood)");
    f = FrameChunked(s, pos);
    // The chunks alone decide the size; the value of the Content-Length is not used.
    f.close = content_length.has_value();
  } else if (content_length) {
    if (*content_length > kMaxBodyBytes) return TooLarge();
    // A head of 100 bytes with a length of 20 is complete at 120. If 150 have arrived, the size is
    // still 120 and the other 30 belong to the next request. With fewer than 120, f stays
    // kIncomplete.
    if (s.size() - pos >= *content_length) {
      f.state = RequestFrame::State::kComplete;
      f.size = pos + static_cast<size_t>(*content_length);
    }
  } else {
    // With neither header there is no body, and the request ends with its head.
    f.state = RequestFrame::State::kComplete;
    f.size = pos;
  }
  // Reached only with the whole head read; a head still arriving returned earlier without this
  // flag.
  if (f.state == RequestFrame::State::kIncomplete) f.expects_continue = expects_continue;
  return f;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string WriteResponse(const HttpResponse& response, bool close) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // Content-Type and Content-Length come from the response's own fields, so its headers must not
  // hold them as well or they would be sent twice.
  out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out + response.body;
}

std::string HttpRequest::Query(const std::string& name) const {
  const auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

std::string HttpRequest::Header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpResponse::HeaderValue(const std::string& name) const {
  // Names are compared exactly, case included, and the first one added wins.
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

// By default dump throws on text that is not valid UTF-8; with replace, the bad bytes become
// replacement characters and the error still goes out.
HttpResponse ErrorResponse(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  // Messages quote what a request sent, which need not be UTF-8.
  r.body = nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
  return r;
}

// The text is passed on without being parsed, so the caller must supply valid JSON. Status 200 and
// the JSON content type are HttpResponse's defaults.
HttpResponse JsonResponse(const std::string& json_text) {
  HttpResponse r;
  r.body = json_text;
  return r;
}

}  // namespace tavro::host::serve
