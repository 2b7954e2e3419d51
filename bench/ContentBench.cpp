// Parses the content of every page of a document into operator lists, writes every list back as
// content text and saves the document: the work "qpdf --qdf" does when it normalises page content.
// Prints the time of the parse, of the write-back and of the whole run. Used by bench/content-peers.sh,
// which measures wall time and peak memory around it.
//   content_bench <input.pdf> <output.pdf>
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: content_bench <input.pdf> <output.pdf>\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    TPdfDocument document;
    if (!document.OpenDocument(argv[1], true)) {
      std::cerr << argv[1] << ": " << document.LastError() << "\n";
      return 1;
    }
    double parsing = 0;
    double writing = 0;
    int64_t operators = 0;
    int32_t rewritten = 0;
    for (int32_t index = 0; index < document.PageCount(); ++index) {
      TPdfObjContentStream* content = document.Pages().Page(index)->Content();
      if (!content) continue;
      auto step = std::chrono::steady_clock::now();
      operators += content->PostScriptList().Count();
      parsing += Since(step);
      step = std::chrono::steady_clock::now();
      if (content->WriteBackContent()) ++rewritten;
      writing += Since(step);
    }
    document.SaveToFile(argv[2], {});
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cerr << document.PageCount() << " pages, " << rewritten << " rewritten, " << operators
              << " operators; parse " << parsing << " s, write back " << writing << " s, in all "
              << Since(start) << " s, peak " << usage.ru_maxrss / 1024 << " MB\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
