// A Wayland compositor's socket as far as a client's first round trip goes: each connection, in the order
// they come, is answered (every display sync gets its callback's "done"), closed at once, or held without
// a word. The last way given serves every later connection.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// A folder for sockets with a short path (a socket's path holds at most 107 bytes), removed with what it
// holds when the object goes.
class TSocketFolder {
 public:
  TSocketFolder() {
    char name[] = "/tmp/kvsock-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~TSocketFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TSocketFolder(const TSocketFolder&) = delete;
  TSocketFolder& operator=(const TSocketFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class TFakeCompositor {
 public:
  enum TAnswer { aAnswer, aClose, aSilent };
  TFakeCompositor(const std::string& path, std::vector<TAnswer> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener_ < 0 || path.size() >= sizeof address.sun_path || answers_.empty()) return;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~TFakeCompositor() {
    if (thread_.joinable()) {
      ::close(stop_[1]);
      thread_.join();
      ::close(stop_[0]);
    }
    for (int fd : clients_)
      ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  TFakeCompositor(const TFakeCompositor&) = delete;
  TFakeCompositor& operator=(const TFakeCompositor&) = delete;
  bool Listens() const { return thread_.joinable(); }
  // The connections accepted so far.
  size_t Connections() const { return accepted_.load(); }

 private:
  void Serve() {
    size_t connections = 0;
    std::vector<int> answered;
    for (;;) {
      std::vector<pollfd> wait{{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      for (int fd : answered)
        wait.push_back({fd, POLLIN, 0});
      if (::poll(wait.data(), wait.size(), -1) < 0 || wait[1].revents) return;
      if (wait[0].revents) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          accepted_.store(connections + 1);
          const TAnswer answer = answers_[std::min(connections++, answers_.size() - 1)];
          clients_.push_back(client);
          if (answer == aClose) ::shutdown(client, SHUT_RDWR);
          if (answer == aAnswer) answered.push_back(client);
        }
      }
      for (size_t i = 2; i < wait.size(); ++i)
        if (wait[i].revents) AnswerSyncs(wait[i].fd);
    }
  }
  // Reads what the client sent and answers each display sync (object 1, request 0) with "done" on its
  // callback; other requests get nothing.
  static void AnswerSyncs(int fd) {
    uint32_t words[1024];
    const ssize_t got = ::recv(fd, words, sizeof words, MSG_DONTWAIT);
    for (ssize_t at = 0; got > 0 && at + 12 <= got;) {
      const uint32_t* message = words + at / 4;
      const uint32_t size = message[1] >> 16;
      if (size < 8 || size % 4) return;
      if (message[0] == 1 && (message[1] & 0xFFFF) == 0) {
        const uint32_t done[3] = {message[2], 12u << 16, 1};
        if (::send(fd, done, sizeof done, MSG_NOSIGNAL) != ssize_t(sizeof done)) return;
      }
      at += size;
    }
  }

  std::vector<TAnswer> answers_;
  std::atomic<size_t> accepted_{0};
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::vector<int> clients_;
  std::thread thread_;
};
