// The linearizer: writes a linearized copy of a PDF file in a process of its own, so that the program
// can stop it at any moment (Linearizer.h).
//   tallowin-linearize INPUT OUTPUT
// The password that opens the input comes on standard input. The copy is written beside OUTPUT and takes
// its name once complete; ended by SIGTERM, the linearizer removes what it was writing. Exit status 0 when
// OUTPUT holds the copy, else 1 with the reason on standard error.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "Common/AtomicFile.h"
#include "Common/RemoveOnSignal.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"

namespace {

// The library's operations, from the module beside this program.
std::unique_ptr<IQpdfOperations> LoadOperations() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string module = (self.parent_path() / kQpdfModuleName).string();
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw std::runtime_error(std::string("Der PDF-Prozessor kann nicht geladen werden: ") + ::dlerror());
  using TCreate = IQpdfOperations* (*)();
  auto create = reinterpret_cast<TCreate>(::dlsym(handle, kQpdfModuleEntry));
  if (!create)
    throw std::runtime_error(std::string("Der PDF-Prozessor kann nicht geladen werden: ") + module);
  return std::unique_ptr<IQpdfOperations>(create());
}

// As the engine writes its outputs: a link at the name is replaced, never written through.
void WriteReplacing(const std::string& output, const std::function<void(int)>& write) {
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.ReplaceReadOnly = true;
  TAtomicFile file(output, options);
  write(file.Descriptor());
  file.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  InstallRemoveOnSignal();
  // The program that started it is the only one waiting for the copy: when it ends, so does this.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 1;
  if (argc != 3) {
    std::cerr << "tallowin-linearize INPUT OUTPUT\n";
    return 2;
  }
  const std::string password{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  int status = 0;
  try {
    LoadOperations()->Linearize(argv[1], argv[2], password, &WriteReplacing);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    status = 1;
  }
  // The verdict is given: the copy is in place or its reason said. The process ends here, without the
  // program's end-of-run work (a sanitized build's leak check among it), which could only change the status.
  std::cerr.flush();
  ::_exit(status);
}
