// host/serve: the HTTP server of `tavro serve` on raw sockets, as hostile local processes
// and browsers talk to it: where each request ends, connections held open or fed slowly
// while the page is answered, floods of refused requests, and bodies framed two ways.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/serve/http_server.h"
#include "host/serve/serve_app.h"
#include "tests/serve_fixture.h"

namespace tavro {
namespace {

using host::serve::FrameRequest;
using host::serve::RequestFrame;
using State = RequestFrame::State;

using test::kToken;

TEST(HttpFraming, FindsWhereEachRequestEndsOrWhyItCannot) {
  const std::string get = "GET /api/state HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    std::string received;
    State state;
    size_t size = 0;  // kComplete: the request's bytes; kRefused: the status
    bool close = false;
    bool expects_continue = false;
  };
  const std::string big(host::serve::kMaxHeadBytes, 'x');
  const Case cases[] = {
      {get, State::kComplete, get.size()},
      {get + "GET / HTTP/1.1\r\n", State::kComplete, get.size()},  // pipelined
      {"GET / HTTP/1.1\nHost: a\n\n", State::kComplete, 24},
      {"", State::kIncomplete},
      {"GET /api/sta", State::kIncomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::kIncomplete},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n{}", State::kIncomplete},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n{\"\"}", State::kComplete, 42},
      {"POST / HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: 2\r\n\r\n{}", State::kComplete, 59},
      {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", State::kIncomplete,
       0, false, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       State::kComplete, 59},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\n{}\r\n0\r\nA: b\r\n\r\n",
       State::kComplete, 69},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", State::kIncomplete},
      // Both lengths: framed by the chunks, and the connection closes after the answer.
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       State::kComplete, 71, true},
      // Refused at once, whatever is still to come.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", State::kRefused, 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kRefused, 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", State::kRefused, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", State::kRefused, 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::kRefused, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", State::kRefused, 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", State::kRefused, 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", State::kRefused, 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n", State::kRefused, 400},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", State::kRefused, 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", State::kRefused, 400},
      {"GET /" + big, State::kRefused, 431},
      {"GET / HTTP/1.1\r\nA: " + big + "\r\n\r\n", State::kRefused, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received.substr(0, 120));
    const RequestFrame f = FrameRequest(c.received);
    EXPECT_EQ(f.state, c.state);
    if (c.state == State::kComplete) {
      EXPECT_EQ(f.size, c.size);
    } else if (c.state == State::kRefused) {
      EXPECT_EQ(f.status, static_cast<int>(c.size)) << f.message;
    }
    EXPECT_EQ(f.close, c.close);
    EXPECT_EQ(f.expects_continue, c.expects_continue);
  }
}

// Refused requests (another site's page needs no token to send them) are held to an
// allowance of their own.
TEST(HttpFraming, RefusedRequestsDoNotUseThePagesAllowance) {
  host::serve::GuardOptions options;
  options.token = kToken;
  options.port = 8123;
  options.rate = 0;  // nothing comes back while the test runs
  options.burst = 3;
  host::serve::Guard guard(options);
  host::serve::HttpRequest foreign;
  foreign.headers.emplace("host", "127.0.0.1:8123");
  foreign.headers.emplace("origin", "http://evil.example");
  host::serve::HttpRequest page;
  page.headers.emplace("host", "127.0.0.1:8123");
  page.headers.emplace("cookie", std::string("tavro_token=") + kToken);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guard.Check(foreign)->status, 403) << i;
  EXPECT_EQ(guard.Check(foreign)->status, 429);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(guard.Check(page)) << i;
  EXPECT_EQ(guard.Check(page)->status, 429);
}

// A socket to the server that gives up reading after `seconds`, so that a jammed server
// fails the test instead of hanging it.
int Connect(int port, double seconds = 5) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval t{static_cast<time_t>(seconds),
            static_cast<suseconds_t>((seconds - static_cast<int>(seconds)) * 1e6)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

struct Answer {
  int status = 0;  // 0: none came before the socket's time ran out or it closed
  std::string head;
  std::string body;
};

// One answer: its head, then as many body bytes as its Content-Length says. 100 Continue
// is an answer of its own.
Answer Read(int fd, std::string* pending) {
  Answer a;
  char buffer[65536];
  for (;;) {
    const size_t end = pending->find("\r\n\r\n");
    if (end != std::string::npos) {
      a.head = pending->substr(0, end + 2);
      size_t length = 0;
      const size_t at = a.head.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
      if (pending->size() >= end + 4 + length) {
        a.body = pending->substr(end + 4, length);
        pending->erase(0, end + 4 + length);
        a.status = std::stoi(a.head.substr(9, 3));
        return a;
      }
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return Answer{};
    pending->append(buffer, static_cast<size_t>(n));
  }
}

// Whether the server closed the connection (rather than leaving it open past the socket's
// time).
bool Closed(int fd) {
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

class ServeHttp : public test::ServeFixture {
 protected:
  void SetUp() override {
    CopyRing("serve_http");
    // The port is known once the server is bound.
    ASSERT_NO_FATAL_FAILURE(OpenApp(test::ServeGuard(0)));
    std::string error;
    server_ = std::make_unique<host::serve::HttpServer>(*app_);
    port_ = server_->Bind("127.0.0.1", 0, &error);
    ASSERT_GT(port_, 0) << error;
    app_->guard().SetPort(port_);
    listening_ = std::thread([this] { server_->Listen(); });
    while (!server_->Running()) std::this_thread::yield();
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (listening_.joinable()) listening_.join();
    server_.reset();
    ServeFixture::TearDown();
  }

  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  // The page's request for its state, with the token in the cookie.
  std::string PageRequest() const {
    return "GET /api/state HTTP/1.1\r\n" + Host() + "Cookie: tavro_token=" + kToken + "\r\n\r\n";
  }

  std::unique_ptr<host::serve::HttpServer> server_;
  std::thread listening_;
  int port_ = 0;
};

// 64 connections that send nothing and 32 that send a byte at a time: the page is answered
// all the while, and each slow client gets 408 long before it would have finished.
TEST_F(ServeHttp, ThePageIsAnsweredWhileOtherConnectionsAreHeldOpenOrFedSlowly) {
  std::vector<int> idle, slow;
  for (int i = 0; i < 64; ++i) idle.push_back(Connect(port_));
  for (int i = 0; i < 32; ++i) slow.push_back(Connect(port_));
  // 200 bytes, one every 50 ms from each slow client: ten seconds for the whole request.
  const std::string request =
      "GET /api/state HTTP/1.1\r\n" + Host() + "X-Padding: " + std::string(140, 'p') + "\r\n\r\n";
  std::vector<size_t> sent(slow.size(), 0);
  std::vector<std::string> answers(slow.size());
  int page_answers = 0;
  for (size_t tick = 0; tick < 40; ++tick) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (answers[i].empty() && sent[i] < request.size())
        SendAll(slow[i], request.substr(sent[i]++, 1));
      pollfd p{slow[i], POLLIN, 0};
      if (answers[i].empty() && poll(&p, 1, 0) == 1) {
        char buffer[4096];
        const ssize_t n = recv(slow[i], buffer, sizeof buffer, 0);
        if (n > 0) answers[i].assign(buffer, static_cast<size_t>(n));
      }
    }
    if (tick % 4 == 0) {
      // The page: a new connection each time, read within the socket's 3 seconds.
      const int page = Connect(port_, 3);
      SendAll(page, PageRequest());
      std::string pending;
      const Answer a = Read(page, &pending);
      EXPECT_EQ(a.status, 200) << "page request at tick " << tick;
      page_answers += a.status == 200;
      close(page);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(page_answers, 10);
  for (size_t i = 0; i < slow.size(); ++i) {
    EXPECT_EQ(answers[i].rfind("HTTP/1.1 408 ", 0), 0u) << i << ": " << answers[i];
    EXPECT_LT(sent[i], request.size()) << i;
    EXPECT_TRUE(Closed(slow[i])) << i;
  }
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);
}

// 1600 requests without a token from another site's page, sent as fast as the server takes
// them over 8 connections, with the page's own requests among them: every one of the page's
// is answered.
TEST_F(ServeHttp, AFloodOfRefusedRequestsLeavesThePageItsAnswers) {
  const std::string foreign =
      "GET /api/state HTTP/1.1\r\n" + Host() + "Origin: http://evil.example\r\n\r\n";
  std::vector<int> flood;
  std::vector<std::string> pending(8);
  for (int i = 0; i < 8; ++i) flood.push_back(Connect(port_));
  int refused = 0, limited = 0, page_answers = 0;
  for (int round = 0; round < 20; ++round) {
    for (size_t c = 0; c < flood.size(); ++c) {
      std::string ten;
      for (int k = 0; k < 10; ++k) ten += foreign;
      SendAll(flood[c], ten);
      for (int k = 0; k < 10; ++k) {
        const Answer a = Read(flood[c], &pending[c]);
        refused += a.status == 403;
        limited += a.status == 429;
      }
    }
    const int page = Connect(port_, 3);
    SendAll(page, PageRequest());
    std::string mine;
    const Answer a = Read(page, &mine);
    EXPECT_EQ(a.status, 200) << "round " << round << ": " << a.body;
    page_answers += a.status == 200;
    close(page);
  }
  EXPECT_EQ(refused + limited, 1600);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(page_answers, 20);
  for (int fd : flood) close(fd);
}

// A body framed by both Content-Length and Transfer-Encoding is answered and the connection
// closed; a coding the server does not know is refused at once, before any body; chunked
// alone and "100 Continue" work as HTTP/1.1 says.
TEST_F(ServeHttp, BodiesFramedTwoWaysCloseTheConnectionAndUnknownCodingsAreRefusedAtOnce) {
  const std::string cookie = std::string("Cookie: tavro_token=") + kToken + "\r\n";
  // The page's handlers answer an undo with nothing to undo with 400 "nothing to undo".
  const std::string undone = R"({"error":"nothing to undo"})";
  struct Case {
    const char* what;
    std::string request;
    std::vector<int> statuses;  // the answers, in order
    bool closed;                // then the server closes the connection
    std::string said;           // in the first answer's body
  };
  const Case cases[] = {
      {"both lengths",
       "POST /api/undo HTTP/1.1\r\n" + Host() + cookie +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {400},
       true,
       undone},
      {"gzip under chunked",
       "POST /api/undo HTTP/1.1\r\n" + Host() + cookie + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       {400},
       true,
       "unsupported Transfer-Encoding"},
      {"chunked alone, then another request on the connection",
       "POST /api/undo HTTP/1.1\r\n" + Host() + cookie +
           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" + PageRequest(),
       {400, 200},
       false,
       undone},
      {"100 Continue",
       "POST /api/undo HTTP/1.1\r\n" + Host() + cookie +
           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       {100},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = Connect(port_, 3);
    SendAll(fd, c.request);
    std::string pending;
    for (int status : c.statuses) {
      const Answer a = Read(fd, &pending);
      EXPECT_EQ(a.status, status) << a.head << a.body;
      if (status == c.statuses.front()) {
        EXPECT_NE(a.body.find(c.said), std::string::npos) << a.body;
      }
      if (c.closed) {
        EXPECT_NE(a.head.find("Connection: close"), std::string::npos) << a.head;
      }
    }
    if (c.closed) {
      EXPECT_TRUE(Closed(fd));
    } else if (c.statuses.back() == 100) {
      SendAll(fd, "{}");
      const Answer a = Read(fd, &pending);
      EXPECT_EQ(a.body, undone) << a.head;
    }
    close(fd);
  }
}

}  // namespace
}  // namespace tavro
