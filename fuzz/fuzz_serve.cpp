// The request handlers of `tavro serve` under any sequence of requests, called directly as
// the HTTP server calls them: any method, any of the server's paths or another one, any
// query, any body (JSON that is nearly right: parameters, values, frames, mouse events; or
// bytes), with the token or without, under the right Host or another one.
//
// After each request: the answer is a status the server gives, an error is a JSON message,
// and a request answered with a 4xx changed nothing the page can see.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_module.h"
#include "host/panel/cairo_drawbot.h"
#include "host/serve/serve_app.h"

namespace {

namespace fs = std::filesystem;
using tavro::host::serve::HttpRequest;
using tavro::host::serve::HttpResponse;
using json = nlohmann::json;

constexpr int kPort = 8040;
constexpr const char* kToken = "00112233445566778899aabbccddeeff";
constexpr int kMaxRequests = 24;

struct Served {
  std::unique_ptr<tavro::host::serve::LiveSession> live;
  std::unique_ptr<tavro::host::serve::ServeApp> app;
};

Served& Server() {
  static Served served = [] {
    const fs::path dir = fs::temp_directory_path() / ("fuzz_serve_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path project = dir / "ring.json";
    fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "examples" / "ring.json", project,
                  fs::copy_options::overwrite_existing);
    tavro::host::SessionOptions options;
    options.module_path = tavro::fuzz::ModulePath();
    std::string error;
    Served s;
    s.live = tavro::host::serve::LiveSession::Open(project.string(), options, &error);
    if (!s.live) {
      std::fprintf(stderr, "cannot open the project: %s\n", error.c_str());
      std::abort();
    }
    tavro::host::serve::GuardOptions guard;
    guard.token = kToken;
    guard.port = kPort;
    guard.rate = guard.burst = 1e12;  // the rate limit is tested elsewhere; here it would hide
    s.app = std::make_unique<tavro::host::serve::ServeApp>(*s.live, guard);
    // Registered while the session is made, so it runs after the session is gone:
    // fontconfig's caches go before the leak check at exit.
    std::atexit(tavro::host::ReleaseFontCaches);
    return s;
  }();
  return served;
}

const char* const kPaths[] = {
    "/",          "/index.html",    "/app.js",        "/style.css",   "/api/state", "/api/frame",
    "/api/panel", "/api/set",       "/api/mouse",     "/api/undo",    "/api/redo",  "/api/save",
    "/api/",      "/../etc/passwd", "/api/set/",      "/favicon.ico", "/api/plan",  "/api/view",
    "/api/edit",  "/panel.js",      "/api/keyframes", "/api/mask",    "/api/cache"};
const char* const kKeyframeActions[] = {"animate", "still", "move", "delete", "spin"};
const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS"};
const char* const kMouse[] = {"move", "press", "drag", "release", "jump"};

json AnyValue(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
      return in.ConsumeFloatingPoint<double>();
    case 1:
      return in.ConsumeIntegralInRange(-100, 1000);
    case 2:
      return in.ConsumeBool();
    case 3:
      return in.ConsumeRandomLengthString(16);
    case 4: {
      json points = json::array();
      const int n = in.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < n; ++i)
        points.push_back({{"x", in.ConsumeFloatingPointInRange(-0.5, 1.5)},
                          {"y", in.ConsumeFloatingPointInRange(-0.5, 1.5)}});
      return json{{"points", points}};
    }
    case 5:
      return nullptr;
    default:
      return json::array({in.ConsumeIntegral<int>()});
  }
}

std::string Body(FuzzedDataProvider& in, const std::string& path) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(256);
  json body = json::object();
  if (path == "/api/mouse") {
    body["type"] = kMouse[in.ConsumeIntegralInRange<size_t>(0, std::size(kMouse) - 1)];
    body["x"] = in.ConsumeIntegralInRange(-50, 500);
    body["y"] = in.ConsumeIntegralInRange(-50, 900);
    body["alt"] = in.ConsumeBool();
    body["shift"] = in.ConsumeBool();
    body["ctrl"] = in.ConsumeBool();
  } else if (path == "/api/keyframes") {
    body["action"] =
        kKeyframeActions[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeyframeActions) - 1)];
    body["index"] = in.ConsumeIntegralInRange(-2, 70);
    body["to"] = in.ConsumeBool() ? json(in.ConsumeIntegralInRange(-2, 62)) : AnyValue(in);
  } else if (path == "/api/mask") {
    body["vertex"] = in.ConsumeIntegralInRange(-1, 5);
    body["x"] = in.ConsumeBool() ? json(in.ConsumeIntegralInRange(-100, 800)) : AnyValue(in);
    body["y"] = in.ConsumeFloatingPointInRange(-100.0, 500.0);
  } else {
    body["index"] = in.ConsumeIntegralInRange(-2, 70);
    body["value"] = AnyValue(in);
    if (in.ConsumeBool()) body["gesture"] = in.ConsumeIntegralInRange(-1, 3);
    // Full frames are slow: an edit asks for a draft one, or for something that is no quality.
    if (path == "/api/edit") body["quality"] = in.ConsumeBool() ? "draft" : "ful";
  }
  body["frame"] = in.ConsumeBool() ? json(in.ConsumeIntegralInRange(-2, 62))
                                   : json(in.ConsumeFloatingPoint<double>());
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Served& s = Server();
  FuzzedDataProvider in(data, size);
  int frames = 0;
  for (int n = 0; n < kMaxRequests && in.remaining_bytes() > 0; ++n) {
    HttpRequest r;
    r.method = kMethods[in.ConsumeIntegralInRange<size_t>(0, std::size(kMethods) - 1)];
    r.path = in.ConsumeIntegralInRange(0, 9) == 0
                 ? in.ConsumeRandomLengthString(32)
                 : kPaths[in.ConsumeIntegralInRange<size_t>(0, std::size(kPaths) - 1)];
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        break;  // no token
      case 1:
        r.query.emplace("token", in.ConsumeRandomLengthString(40));
        break;
      default:
        r.headers.emplace("cookie", std::string("tavro_token=") + kToken);
    }
    r.headers.emplace("host", in.ConsumeIntegralInRange(0, 9) == 0
                                  ? in.ConsumeRandomLengthString(24)
                                  : "127.0.0.1:" + std::to_string(kPort));
    if (in.ConsumeIntegralInRange(0, 5) == 0)
      r.headers.emplace("origin", in.ConsumeRandomLengthString(24));
    if (r.path == "/api/plan") r.query.emplace("frame", in.ConsumeRandomLengthString(8));
    if (r.path == "/api/state" && in.ConsumeBool())
      r.query.emplace("frame", in.ConsumeRandomLengthString(8));
    if (r.path == "/api/frame" || r.path == "/api/view") {
      // Full frames are slow; a few per input keep the fuzzer moving.
      if (++frames > 2) continue;
      r.query.emplace("frame", in.ConsumeRandomLengthString(8));
      r.query.emplace("quality", in.ConsumeBool() ? "draft" : in.ConsumeRandomLengthString(6));
    }
    if (r.path == "/api/frame" || r.path == "/api/cache") {
      if (in.ConsumeBool()) r.query.emplace("res", in.ConsumeRandomLengthString(3));
      if (in.ConsumeBool()) r.query.emplace("hq", in.ConsumeRandomLengthString(2));
    }
    if (r.method == "POST") r.body = Body(in, r.path);

    // Only a POST may change anything; a GET is checked by the status and message alone.
    const bool changes = r.method == "POST";
    const std::string before = changes ? s.live->StateJson() : "";
    const HttpResponse response = s.app->Handle(r);
    if (response.status < 200 || response.status > 599) std::abort();
    if (response.status >= 400) {
      const json error = json::parse(response.body, nullptr, false);
      if (!error.is_object() || !error.contains("error") || !error["error"].is_string() ||
          error["error"].get<std::string>().empty())
        std::abort();
    }
    if (changes && response.status >= 400 && response.status < 500 &&
        s.live->StateJson() != before) {
      std::fprintf(stderr, "%s %s answered %d and changed the state\n", r.method.c_str(),
                   r.path.c_str(), response.status);
      std::abort();
    }
  }
  return 0;
}
