// A tiny HTTP server on 127.0.0.1 for the tests of downloads: every request gets the same answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves one answer to each request on 127.0.0.1 until destroyed.
class TLoopbackServer {
 public:
  explicit TLoopbackServer(std::string body) : body_(std::move(body)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The port was left 0, so bind took a free one; it is read back here for Address().
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(socket_, 4);
    // Started in the body because mutex_ and paths_ are declared after thread_ and must exist
    // before Serve uses them.
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a Serve that is blocked in accept, which then fails and ends the loop, so
  // the join can return.
  ~TLoopbackServer() {
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    thread_.join();
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The paths asked for so far, in order.
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void Serve() {
    for (;;) {
      const int client = ::accept(socket_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
      // In "GET /a.zip HTTP/1.1" start is 4 and the next space is at 10, giving "/a.zip". An empty
      // request records an empty path, as npos + 1 is 0.
      const size_t start = request.find(' ') + 1;
      {
        // Recorded before the answer goes out, so a client that has its answer finds its path in
        // Paths().
        std::lock_guard lock(mutex_);
        paths_.push_back(request.substr(start, request.find(' ', start) - start));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      // send may take only part of the answer. MSG_NOSIGNAL turns a client that has gone into an
      // error here instead of a SIGPIPE that would end the test program.
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      ::close(client);
    }
  }

  std::string body_;
  int socket_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};
