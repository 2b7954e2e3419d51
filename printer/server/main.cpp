// vendrel-printer: the virtual PDF printer's server, or with --submit a user's print job for it.
#include <cstring>
#include <iostream>

#include "printer/server/Server.h"
#include "printer/server/ServerConfig.h"

int main(int argc, char** argv) {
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
