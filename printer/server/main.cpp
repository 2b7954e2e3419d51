// vendrel-printer: the virtual PDF printer's server, or with --submit a user's print job for it; the
// server runs the same program to read documents (DocumentTask.h).
#include <cstring>
#include <iostream>

#include "Platform/GnuGetText.h"
#include "Platform/SystemUtils.h"
#include "printer/server/DocumentTask.h"
#include "printer/server/Server.h"
#include "printer/server/ServerConfig.h"

int main(int argc, char** argv) {
  // Its own texts (the header of a printed message) in the language of the environment it was started
  // in, which the client that starts it sets to its own; the catalogues lie in Language/ beside it.
  if (const std::string self = ProgramFileName(); !self.empty())
    BindEnvironmentCatalogue(std::filesystem::path(self).parent_path() / "Language", "vendrel-printer");
  if (argc > 1 && IsDocumentTask(argv[1])) return RunDocumentTask(argc - 1, argv + 1);
  std::filesystem::path config = DefaultServerConfigFile();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config = argv[++i];
    } else if (std::strcmp(argv[i], "--submit") == 0 && i + 1 < argc) {
      return SubmitPrintJob(argv[++i]);
    } else {
      std::cerr << "usage: vendrel-printer [--config FILE] | --submit DOCUMENT\n";
      return 2;
    }
  }
  return RunPrinterServer(config);
}
