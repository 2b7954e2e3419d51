// Tallowin: joins PDF files, images and other documents into one PDF, and splits PDF files.
#include <cstring>
#include <iostream>

#include "Common/TextEncoding.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "Tallowin " << KV_VERSION << "\n"
      << "Usage: Tallowin [-Mode Merge|Split] [-Input LISTFILE] [-Output FILE]\n"
      << "                [-FontEmbedding None|Subset|Full] [-Open] [-Silent] [-SetLang ID]\n"
      << "       Tallowin JOBFILE   (lines of the form output;input)\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = AsciiLower(argv[i]);
    if (arg == "--version" || arg == "-version" || arg == "/version") {
      std::cout << "Tallowin " << KV_VERSION << "\n";
      return 0;
    }
  }
  PrintUsage(std::cout);
  return argc > 1 ? 2 : 0;
}
