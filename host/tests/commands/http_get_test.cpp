// http_get against a small HTTP server on 127.0.0.1 run by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "commands/host_commands.h"

namespace {
using falavia::commands::http_get;
using falavia::commands::kHttpBodyLimit;

// send may write fewer bytes than asked, so it loops. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE. The loop stops quietly on any error.
void send_all(int fd, const std::string& s) {
  std::size_t sent = 0;
  while (sent < s.size()) {
    const ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// With length false there is no Content-Length, so the client can find the end of the body only
// when the server closes the connection.
std::string response(const std::string& status, const std::string& body, bool length = true) {
  std::string head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
  if (length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

// A loopback HTTP server on a port the kernel picks. It handles one connection at a time on a
// background thread, answering by request path.
class LocalServer {
 public:
  // addr is zeroed, so the socket binds port 0 and the kernel assigns a free port. getsockname
  // then reads that port back.
  LocalServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first. shutdown then makes the accept call in serve fail, so serve returns and
  // join can finish.
  ~LocalServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // Lets "/held" answer.
  void release() {
    const std::lock_guard guard(lock_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Reads until the blank line that ends the headers, then takes the text between the first two
  // spaces as the path. For example, "GET /hello HTTP/1.1" gives "/hello". Connections are served
  // in order, so a waiting "/held" delays every later request.
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      answer(c, path);
      ::close(c);
    }
  }

  void answer(int c, const std::string& path) {
    // A body of exactly the limit. The "/over" variants add one byte past it.
    const std::string limit(kHttpBodyLimit, 'a');
    if (path == "/hello") send_all(c, response("200 OK", "hello"));
    else if (path == "/held") {
      std::unique_lock guard(lock_);
      released_cv_.wait(guard, [this] { return released_; });
      send_all(c, response("200 OK", "late"));
    }
    else if (path == "/redirect") send_all(c, "HTTP/1.1 302 Found\r\nLocation: /hello\r\nContent-Length: 0\r\n\r\n");
    else if (path == "/not-found") send_all(c, response("404 Not Found", "{\"error\":\"no such page\"}"));
    else if (path == "/server-error") send_all(c, response("500 Internal Server Error", "broken"));
    else if (path == "/latin1") send_all(c, response("200 OK", "p\xE3o"));
    else if (path == "/exact") send_all(c, response("200 OK", limit));
    else if (path == "/over") send_all(c, response("200 OK", limit + "b"));
    else if (path == "/over-unsized") send_all(c, response("200 OK", limit + "b", false));
    else if (path == "/over-404") send_all(c, response("404 Not Found", limit + "b"));
    else if (path == "/cut") send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    else if (path == "/cut-404") send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nonly ten b");
    else send_all(c, response("404 Not Found", ""));
  }

  std::mutex lock_;
  std::condition_variable released_cv_;
  bool released_ = false;
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// rfind starting at position 0 can only match at the start of text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Every status, 404 and 500 included, counts as success and returns its body. The 302 is followed
// to "/hello".
TEST(HttpGet, ReturnsTheBodyForEveryStatus) {
  LocalServer server;
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/hello", "hello"},
      {"/redirect", "hello"},
      {"/not-found", "{\"error\":\"no such page\"}"},
      {"/server-error", "broken"},
      {"/latin1", "p\xEF\xBF\xBDo"},  // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    const auto r = http_get(server.url(c.path));
    EXPECT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.body) << c.path;
  }
}

TEST(HttpGet, AcceptsExactlyTenMebibytes) {
  LocalServer server;
  const auto exact = http_get(server.url("/exact"));
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), kHttpBodyLimit);

  // One byte over the limit fails whether the length was declared or found only by reading.
  for (const char* path : {"/over", "/over-unsized"}) {
    const auto over = http_get(server.url(path));
    EXPECT_FALSE(over.ok()) << path;
    EXPECT_TRUE(starts_with(over.error(), "read: ")) << over.error();
    EXPECT_NE(over.error().find("too big"), std::string::npos) << over.error();
  }
  const auto over_404 = http_get(server.url("/over-404"));
  // A 404 body that is too big fails with "read body: " instead of "read: ", so the error prefix
  // depends on the status.
  EXPECT_TRUE(starts_with(over_404.error(), "read body: ")) << over_404.error();
  EXPECT_NE(over_404.error().find("too big"), std::string::npos);
}

// A body shorter than its Content-Length fails, and again a 200 gives "read: " while a 404 gives
// "read body: ".
TEST(HttpGet, ABodyCutShortFailsWithTheReadPrefixOfItsStatus) {
  LocalServer server;
  const auto ok_status = http_get(server.url("/cut"));
  EXPECT_FALSE(ok_status.ok());
  EXPECT_TRUE(starts_with(ok_status.error(), "read: ")) << ok_status.error();
  const auto error_status = http_get(server.url("/cut-404"));
  EXPECT_FALSE(error_status.ok());
  EXPECT_TRUE(starts_with(error_status.error(), "read body: ")) << error_status.error();
}

// http_get is registered with an empty window interface. The server holds "/held" until release,
// so an answer that is still missing after 50 ms shows dispatch returned without waiting for the
// response.
TEST(HttpGet, TheBridgeCallDoesNotHoldTheCallersThread) {
  LocalServer server;
  falavia::commands::Registry registry;
  std::ostringstream log;
  falavia::commands::register_host_commands(registry, {}, log);
  std::promise<falavia::commands::Answer> answer;
  registry.dispatch({"http_get", {{"url", server.url("/held")}}, "main", 1, nullptr},
                    falavia::commands::Reply([&](falavia::commands::Answer o) { answer.set_value(o); }));
  // dispatch returned while the server still holds the response
  auto future = answer.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  server.release();
  EXPECT_EQ(*future.get(), "late");
}

// The port is bound and then closed, so nothing listens on it. Each of the four addresses fails
// before any response: a refused connection, a name under the reserved .invalid domain, malformed
// text and a file scheme. Every one fails with "request: ".
TEST(HttpGet, NoResponseFailsWithRequest) {
  // A port nobody listens on: bind one, then close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  for (const std::string& url : {closed, std::string("http://falavia-test.invalid/"),
                                std::string("not a url"), std::string("file:///etc/hostname")}) {
    const auto r = http_get(url);
    EXPECT_FALSE(r.ok()) << url;
    EXPECT_TRUE(starts_with(r.error(), "request: ")) << url << ": " << r.error();
  }
}

}  // namespace
