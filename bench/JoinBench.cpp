// Joins the PDF files named in a list file (one path per line) into one output with the engine, the way
// a batch run does, and prints the wall time. Used by bench/join.sh, which measures peak memory around it.
//   join_bench [--in-memory] <list file> <output file>
// --in-memory keeps the whole target in memory until its save (the engine's streamed save off).
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "Libraries/PDF/Engine/Sandrel.h"

namespace {

long PeakMemoryKB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const bool inMemory = argc == 4 && std::string(argv[1]) == "--in-memory";
  if (argc != 3 && !inMemory) {
    std::cerr << "usage: join_bench [--in-memory] <list file> <output file>\n";
    return 2;
  }
  const char* listFile = argv[argc - 2];
  const char* outputFile = argv[argc - 1];
  TDocumentList list;
  std::ifstream in(listFile);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) list.Add(line);
  const auto start = std::chrono::steady_clock::now();
  try {
    TSandrel engine;
    engine.SetStreamedSave(!inMemory);
    int errors = 0;
    double copied = 0;
    long peakBeforeSave = 0;
    engine.OnStatus = [&](TObject*, const std::string& text) {
      if (text != kMergeStatusSaving) return;
      copied = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      peakBeforeSave = PeakMemoryKB();
    };
    engine.OnError = [&](TObject*, const std::string& text) {
      if (++errors <= 5) std::cerr << text << "\n";
    };
    if (!engine.MergeFiles(list, outputFile, false)) return 1;
    if (errors > 0) std::cerr << errors << " item errors\n";
    std::cerr << "reading and copying took " << copied << " s, peak memory " << peakBeforeSave / 1024
              << " MB before the save and " << PeakMemoryKB() / 1024 << " MB in all\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cerr << "joined " << list.Count() << " files in " << elapsed.count() << " s\n";
  return 0;
}
