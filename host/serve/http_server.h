// The HTTP listener in front of a ServeApp (cpp-httplib: HTTP/1.1 on a pool of threads;
// the page asks for frames and pictures itself, so it needs no push from the server).
#pragma once

#include <memory>
#include <string>

#include "host/serve/serve_app.h"

namespace tavro::host::serve {

class HttpServer {
 public:
  explicit HttpServer(ServeApp& app);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds address:port (port 0: a free port); the port bound, or -1 with *error.
  int Bind(const std::string& address, int port, std::string* error);
  // Answers requests until Stop is called (from another thread).
  void Listen();
  void Stop();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::host::serve
