// A project served as `tavro serve` serves it, for the benchmarks of the page's requests: its
// live session with the module, the app behind a guard with a random token and no rate limit
// to speak of, the HTTP server on a free loopback port, and one client kept alive on it that
// sends the token as the page's cookie does.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/serve/http_server.h"
#include "host/serve/serve_app.h"

namespace tavro::bench {

class ServedProject {
 public:
  explicit ServedProject(const std::string& project) {
    host::SessionOptions options;
    options.module_path = TAVRO_MODULE_PATH;
    std::string error;
    live_ = host::serve::LiveSession::Open(project, options, &error);
    if (!live_) throw std::runtime_error(error);
    host::serve::GuardOptions guard;
    guard.token = host::serve::RandomToken();
    guard.rate = guard.burst = 1e9;
    app_ = std::make_unique<host::serve::ServeApp>(*live_, guard);
    server_ = std::make_unique<host::serve::HttpServer>(*app_);
    port_ = server_->Bind("127.0.0.1", 0, &error);
    if (port_ < 0) throw std::runtime_error(error);
    app_->guard().SetPort(port_);
    listening_ = std::thread([this] { server_->Listen(); });
    while (!server_->Running()) std::this_thread::yield();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);  // as browsers do
    headers_ = {{"Cookie", "tavro_token=" + guard.token}};
  }
  ~ServedProject() {
    client_.reset();
    server_->Stop();
    listening_.join();
  }
  ServedProject(const ServedProject&) = delete;
  ServedProject& operator=(const ServedProject&) = delete;

  // The answer's body; an answer other than 200 throws.
  std::string Post(const std::string& path, const nlohmann::json& body) {
    auto r = client_->Post(path.c_str(), headers_, body.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error(path + " failed");
    return r->body;
  }
  // The size of the answer's body; an answer other than 200 throws.
  size_t Get(const std::string& path) {
    auto r = client_->Get(path.c_str(), headers_);
    if (!r || r->status != 200) throw std::runtime_error(path + " failed");
    return r->body.size();
  }

  host::serve::ServeApp& app() { return *app_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<host::serve::LiveSession> live_;
  std::unique_ptr<host::serve::ServeApp> app_;
  std::unique_ptr<host::serve::HttpServer> server_;
  int port_ = 0;
  std::thread listening_;
  std::unique_ptr<httplib::Client> client_;
  httplib::Headers headers_;
};

}  // namespace tavro::bench
