/*
 * Carries out one document task and reports it as keyed lines on standard output. RunDocumentTask
 * chooses the task by its first argument, and exceptions from either task end there as exit codes.
 * IsDocumentTask has to be asked first, because any option other than --read-message is run as
 * --finish-pdf.
 */
#include "printer/server/DocumentTask.h"

// qpdf without its old pointer type.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "printer/server/ChildTask.h"
#include "printer/server/FontEmbedding.h"
#include "printer/server/MessageText.h"

namespace {

// One answer line: line breaks in the text (a file name may hold them) become blanks.
void Answer(const char* key, std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::printf("%s %s\n", key, text.c_str());
}

int FinishPdf(const std::filesystem::path& pdf, const std::string& embedding) {
  if (embedding != "0" && embedding != "1" && embedding != "2") {
    Answer("error", "no font embedding " + embedding);
    return 2;
  }
  std::string why;
  std::vector<std::string> kept;
  // The check above leaves one digit, so the subtraction stays within the enum: "2" gives 2, Full.
  const bool applied =
      ApplyFontEmbedding(pdf, static_cast<TPrinterFontEmbedding>(embedding[0] - '0'), why, &kept);
  // Printed before the result is looked at, so fonts noted ahead of a failure are still reported.
  for (const std::string& line : kept)
    Answer("kept", line);
  if (!applied) {
    Answer("error", "font embedding failed: " + why);
    return 2;
  }
  // Opened afresh to count the pages of the rewritten file; for a subset request this is the first
  // time the PDF is read.
  QPDF document;
  document.setSuppressWarnings(true);
  document.processFile(pdf.c_str());
  Answer("pages", std::to_string(document.getAllPages().size()));
  return 0;
}

}  // namespace

bool IsDocumentTask(const char* option) {
  return std::strcmp(option, "--read-message") == 0 || std::strcmp(option, "--finish-pdf") == 0;
}

int RunDocumentTask(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vendrel-printer --read-message MESSAGE TEXT | --finish-pdf PDF EMBEDDING\n");
    return 2;
  }
  int code = 0;
  try {
    if (std::strcmp(argv[0], "--read-message") == 0) {
      for (const std::string& line : WriteMessageText(argv[1], argv[2]))
        Answer("unread", line);
    } else {
      code = FinishPdf(argv[1], argv[2]);
    }
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand first to keep its own exit
    // code.
    code = kChildOutOfMemoryExit;
  } catch (const std::exception& error) {
    Answer("error", error.what());
    code = 2;
  }
  std::fflush(stdout);
  return code;
}
