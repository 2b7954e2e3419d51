// An X server of the test's own (Xvfb on a display number it chooses itself), ready once constructed;
// ended when the object goes, or earlier by Kill (a display lost under the programs shown on it).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

class TXvfb {
 public:
  TXvfb() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(ready[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    // The server writes its display number once it takes connections; it ends without a word else.
    char c = 0;
    std::string number;
    while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~TXvfb() { Kill(); }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // ":N", empty when the server did not start.
  const std::string& Display() const { return display_; }
  void Kill() {
    if (pid_ <= 0) return;
    // Ended by SIGTERM it closes every connection and removes its lock and socket files.
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};
