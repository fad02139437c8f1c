#include "host/serve/http_server.h"

#include <httplib.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/core/text.h"

namespace tavro::host::serve {

struct HttpServer::Impl {
  explicit Impl(ServeApp& a) : app(a) {}
  ServeApp& app;
  httplib::Server server;
};

namespace {

HttpRequest FromLibrary(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    std::string name = Lower(k);
    // The library adds these for its own bookkeeping; they are not the client's.
    if (name == "remote_addr" || name == "remote_port" || name == "local_addr" ||
        name == "local_port")
      continue;
    r.headers.emplace(std::move(name), v);
  }
  r.body = req.body;
  return r;
}

void ToLibrary(const HttpResponse& from, httplib::Response& res) {
  res.status = from.status;
  for (const auto& [k, v] : from.headers) res.set_header(k, v);
  res.set_content(from.body, from.content_type.c_str());
}

}  // namespace

HttpServer::HttpServer(ServeApp& app) : impl_(std::make_unique<Impl>(app)) {
  httplib::Server& s = impl_->server;
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ToLibrary(impl_->app.Handle(FromLibrary(req)), res);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  s.Patch(".*", handler);
  // A response goes out as headers and then the body: without this, the body would wait
  // for the client's delayed acknowledgement of the headers, some 40 ms every time.
  s.set_tcp_nodelay(true);
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
  s.set_keep_alive_max_count(1000);
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    ToLibrary(ErrorResponse(500, "internal error"), res);
  });
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Bind(const std::string& address, int port, std::string* error) {
  httplib::Server& s = impl_->server;
  int bound = -1;
  errno = 0;
  if (port == 0) {
    bound = s.bind_to_any_port(address.c_str());
  } else if (s.bind_to_port(address.c_str(), port)) {
    bound = port;
  }
  if (bound < 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + " (" +
             (errno != 0 ? std::strerror(errno) : "address in use or not this machine's") + ")";
  }
  return bound;
}

void HttpServer::Listen() { impl_->server.listen_after_bind(); }

bool HttpServer::Running() const { return impl_->server.is_running(); }

void HttpServer::Stop() {
  if (impl_->server.is_running()) impl_->server.stop();
}

}  // namespace tavro::host::serve
