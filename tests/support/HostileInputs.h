// For tests of what a crafted input may cost: data that is small deflated (or gzipped) and large inflated,
// and the memory a piece of work takes. The work runs in a child process, so what the test program held
// before does not count: the result is how far the child's peak resident size (getrusage) rose above
// its size when the work began.
#pragma once

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// data deflated as a zlib stream (the form of /FlateDecode), at the best compression.
inline std::string Deflated(std::string_view data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

// data compressed as a gzip file (the form of ".svgz" pictures).
inline std::string Gzipped(std::string_view data) {
  std::string out(compressBound(uLong(data.size())) + 64, '\0');
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

namespace resource_bounds_detail {
inline int64_t ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return int64_t(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}
}  // namespace resource_bounds_detail

// KiB by which the peak resident size rose while work ran; -1 when the child could not run it to its
// end (it crashed or raised).
inline int64_t PeakMemoryGrowthKb(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    int64_t growth = -1;
    try {
      const int64_t start = resource_bounds_detail::ResidentKb();
      work();
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      growth = int64_t(usage.ru_maxrss) - start;
    } catch (...) {
    }
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  int64_t growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return growth;
}
