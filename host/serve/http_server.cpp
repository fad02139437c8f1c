#include "host/serve/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/core/text.h"

namespace tavro::host::serve {
namespace {

using Clock = std::chrono::steady_clock;

// From a request's first byte to its last: a browser on this machine sends a whole request
// at once, so a client that takes longer is answered 408 and let go.
constexpr auto kRequestTime = std::chrono::seconds(1);
// A connection kept open between requests, as the Keep-Alive header of every answer says.
constexpr int kIdleSeconds = 5;
// The client taking more of an answer: a large frame to a slow client may take longer as a
// whole, as long as it keeps taking bytes.
constexpr auto kSendTime = std::chrono::seconds(10);
// Connections held at once. Waiting ones cost a buffer, not a thread; past the bound the
// longest idle one is let go for a new one.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxRequestsPerConnection = 1000;

struct Peer {
  std::string remote_ip, local_ip;
  int remote_port = 0, local_port = 0;
};

// One whole request as received, for the HTTP library to read; its answer collects in out.
class BufferStream : public httplib::Stream {
 public:
  BufferStream(int fd, const std::string& in, const Peer& peer) : fd_(fd), in_(in), peer_(peer) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // The library answers "Expect: 100-continue" itself; the server has already done so
    // while it waited for the body, if the client waited for it.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (out.empty() && std::string_view(ptr, size) == kContinue) return static_cast<ssize_t>(size);
    out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_.remote_ip;
    port = peer_.remote_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_.local_ip;
    port = peer_.local_port;
  }
  socket_t socket() const override { return fd_; }

  std::string out;

 private:
  int fd_;
  const std::string& in_;
  size_t pos_ = 0;
  Peer peer_;
};

// The library's request parsing, routing and answer writing, on requests the server has
// already received whole.
class Router : public httplib::Server {
 public:
  bool Answer(httplib::Stream& stream, bool close, bool* closed) {
    bool connection_closed = false;
    const bool ok = process_request(stream, close, connection_closed, nullptr);
    *closed = connection_closed;
    return ok;
  }
};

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

void AddressOf(const sockaddr_storage& a, std::string* ip, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    *port = ntohs(v6.sin6_port);
  }
  *ip = text;
}

}  // namespace

// One thread waits on every connection at once (poll) and gathers each request whole; a
// pool of workers answers whole requests. So a connection that sends nothing, or sends
// slowly, holds no worker, and the page's requests are answered whatever other local
// processes keep open.
struct HttpServer::Impl {
  struct Connection {
    int fd = -1;
    uint64_t id = 0;
    Peer peer;
    std::string in;   // received, not yet handed on
    std::string out;  // to send
    size_t sent = 0;
    bool busy = false;       // its request is with a worker
    bool close = false;      // close once out is sent
    bool continued = false;  // "100 Continue" sent for the request being received
    size_t requests = 0;
    Clock::time_point deadline;
  };
  struct Job {
    uint64_t id;
    int fd;
    std::string request;
    Peer peer;
    bool close;
  };
  struct Done {
    uint64_t id;
    std::string out;
    bool close;
  };

  explicit Impl(ServeApp& a) : app(a) {}
  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void Wake() {
    const uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        jobs_ready.wait(lock, [&] { return stopping_workers || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Done done{job.id, {}, job.close};
      try {
        BufferStream stream(job.fd, job.request, job.peer);
        bool closed = false;
        const bool ok = router.Answer(stream, job.close, &closed);
        done.out = std::move(stream.out);
        done.close = done.close || closed || !ok;
      } catch (...) {
        done.out = WriteResponse(ErrorResponse(500, "internal error"), true);
        done.close = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(std::move(done));
      }
      Wake();
    }
  }

  void Close(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  // Answers what the server itself refuses, then closes.
  void Refuse(Connection& c, int status, const std::string& message, Clock::time_point now) {
    c.in.clear();
    c.out = WriteResponse(ErrorResponse(status, message), true);
    c.sent = 0;
    c.close = true;
    c.deadline = now + kSendTime;
  }

  // Hands the first request of c.in on once it has all arrived.
  void Dispatch(Connection& c, Clock::time_point now) {
    if (c.busy || !c.out.empty() || c.in.empty() || c.close) return;
    const RequestFrame f = FrameRequest(c.in);
    switch (f.state) {
      case RequestFrame::State::kRefused:
        Refuse(c, f.status, f.message, now);
        return;
      case RequestFrame::State::kIncomplete:
        if (f.expects_continue && !c.continued) {
          c.out = "HTTP/1.1 100 Continue\r\n\r\n";
          c.sent = 0;
          c.continued = true;
        }
        return;
      case RequestFrame::State::kComplete:
        break;
    }
    ++c.requests;
    Job job{c.id, c.fd, c.in.substr(0, f.size), c.peer,
            f.close || c.requests >= kMaxRequestsPerConnection};
    c.in.erase(0, f.size);
    c.busy = true;
    c.continued = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      jobs.push_back(std::move(job));
    }
    jobs_ready.notify_one();
  }

  void Accept(Clock::time_point now) {
    for (;;) {
      sockaddr_storage remote{};
      socklen_t length = sizeof remote;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&remote), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (connections.size() >= kMaxConnections) {
        // Make room by the connection idle longest; with none idle, the new one waits no
        // turn.
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
          const Connection& c = it->second;
          if (!c.busy && c.in.empty() && c.out.empty() &&
              (oldest == connections.end() || c.deadline < oldest->second.deadline))
            oldest = it;
        }
        if (oldest == connections.end()) {
          ::close(fd);
          continue;
        }
        Close(oldest->second);
        connections.erase(oldest);
      }
      // An answer goes out as headers and then the body: without this, the body would wait
      // for the client's delayed acknowledgement of the headers, some 40 ms every time.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      Connection c;
      c.fd = fd;
      c.id = ++next_id;
      AddressOf(remote, &c.peer.remote_ip, &c.peer.remote_port);
      sockaddr_storage local{};
      length = sizeof local;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        AddressOf(local, &c.peer.local_ip, &c.peer.local_port);
      c.deadline = now + std::chrono::seconds(kIdleSeconds);
      connections.emplace(c.id, std::move(c));
    }
  }

  // Reads what has arrived; false when the connection is over.
  bool Receive(Connection& c, Clock::time_point now) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (c.in.empty()) c.deadline = now + kRequestTime;
        c.in.append(buffer, static_cast<size_t>(n));
        // More than one request's worth waiting is not read on until it is answered.
        if (c.in.size() > kMaxHeadBytes * 2 + kMaxBodyBytes) break;
        continue;
      }
      if (n == 0) {
        // The client has said all it will: a whole request still gets its answer.
        Dispatch(c, now);
        c.close = true;
        return c.busy || !c.out.empty();
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    Dispatch(c, now);
    return true;
  }

  // Sends what it can; false when the connection is over.
  bool Send(Connection& c, Clock::time_point now) {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        // ("100 Continue" goes out within the request's own time.)
        if (!c.continued) c.deadline = now + kSendTime;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    c.out.clear();
    c.sent = 0;
    if (c.close) return false;
    // Between requests the connection may idle; bytes of the next one already here start
    // its time, unless they are the request that "100 Continue" was sent for.
    if (c.in.empty()) {
      c.deadline = now + std::chrono::seconds(kIdleSeconds);
    } else if (!c.continued) {
      c.deadline = now + kRequestTime;
    }
    Dispatch(c, now);
    return true;
  }

  void Finish(Clock::time_point now) {
    std::deque<Done> done;
    {
      std::lock_guard<std::mutex> lock(mutex);
      done.swap(finished);
    }
    for (Done& d : done) {
      auto it = connections.find(d.id);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      c.busy = false;
      c.out = std::move(d.out);
      c.sent = 0;
      c.close = c.close || d.close || c.out.empty();
      c.deadline = now + kSendTime;
      if (!Send(c, now)) {
        Close(c);
        connections.erase(it);
      }
    }
  }

  void Run() {
    const unsigned hardware = std::thread::hardware_concurrency();
    const unsigned workers = std::max(8u, hardware > 0 ? hardware - 1 : 0);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < workers; ++i) pool.emplace_back([this] { Work(); });

    std::vector<pollfd> polled;
    std::vector<uint64_t> ids;
    while (!stopping) {
      const Clock::time_point now = Clock::now();
      polled.clear();
      ids.clear();
      polled.push_back(pollfd{wake_fd, POLLIN, 0});
      polled.push_back(pollfd{listen_fd, POLLIN, 0});
      Clock::time_point next = now + std::chrono::seconds(1);
      for (auto& [id, c] : connections) {
        short events = 0;
        if (!c.out.empty()) {
          events = POLLOUT;
        } else if (!c.busy && !c.close) {
          events = POLLIN;
        }
        // A connection whose request is with a worker is not polled at all: a client that
        // hung up would otherwise wake the poll at once, again and again.
        polled.push_back(pollfd{c.busy ? -1 : c.fd, events, 0});
        ids.push_back(id);
        if (!c.busy) next = std::min(next, c.deadline);
      }
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      const int ready =
          ::poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
      if (ready < 0 && errno != EINTR) break;
      const Clock::time_point after = Clock::now();
      if (polled[0].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
        Finish(after);
      }
      if (polled[1].revents & POLLIN) Accept(after);
      for (size_t i = 2; i < polled.size(); ++i) {
        auto it = connections.find(ids[i - 2]);
        if (it == connections.end()) continue;
        Connection& c = it->second;
        const short r = polled[i].revents;
        bool alive = true;
        if (r & POLLOUT) {
          alive = Send(c, after);
        } else if (r & POLLIN) {
          alive = Receive(c, after);
        } else if ((r & (POLLHUP | POLLERR)) && !c.busy) {
          alive = false;
        }
        if (!alive && !c.busy) {
          Close(c);
          connections.erase(it);
        }
      }
      for (auto it = connections.begin(); it != connections.end();) {
        Connection& c = it->second;
        if (c.busy || after < c.deadline) {
          ++it;
          continue;
        }
        if (c.out.empty() && !c.in.empty() && !c.close) {
          Refuse(c, 408, "the request did not arrive in time", after);
          if (Send(c, after)) {
            ++it;
            continue;
          }
        }
        // Idle past its time, or an answer the client does not take.
        Close(c);
        it = connections.erase(it);
      }
    }

    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping_workers = true;
    }
    jobs_ready.notify_all();
    for (std::thread& t : pool) t.join();
    for (auto& [id, c] : connections) Close(c);
    connections.clear();
    jobs.clear();
    finished.clear();
  }

  ServeApp& app;
  Router router;
  int listen_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::map<uint64_t, Connection> connections;  // the poll thread's alone
  uint64_t next_id = 0;

  std::mutex mutex;
  std::condition_variable jobs_ready;
  std::deque<Job> jobs;
  std::deque<Done> finished;
  bool stopping_workers = false;
};

HttpServer::HttpServer(ServeApp& app) : impl_(std::make_unique<Impl>(app)) {
  Router& s = impl_->router;
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ToLibrary(impl_->app.Handle(FromLibrary(req)), res);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  s.Patch(".*", handler);
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_keep_alive_timeout(kIdleSeconds);
  s.set_keep_alive_max_count(kMaxRequestsPerConnection);
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    ToLibrary(ErrorResponse(500, "internal error"), res);
  });
  impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Bind(const std::string& address, int port, std::string* error) {
  const auto fail = [&](int code) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + " (" +
             (code != 0 ? std::strerror(code) : "address in use or not this machine's") + ")";
    return -1;
  };
  if (impl_->wake_fd < 0) return fail(errno);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
      found == nullptr)
    return fail(0);
  int code = 0;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      code = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      code = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return fail(code);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  std::string ip;
  int bound_port = -1;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    AddressOf(bound, &ip, &bound_port);
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  impl_->listen_fd = fd;
  return bound_port;
}

void HttpServer::Listen() {
  if (impl_->listen_fd < 0 || impl_->stopping) return;
  impl_->running = true;
  impl_->Run();
  impl_->running = false;
}

bool HttpServer::Running() const { return impl_->running; }

void HttpServer::Stop() {
  impl_->stopping = true;
  impl_->Wake();
}

}  // namespace tavro::host::serve
