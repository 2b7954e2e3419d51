// Open and full save of a large generated file (1,000 pages, each with a Flate content stream and an
// unfiltered 64 KB image), next to "qpdf in.pdf out.pdf" on the same file. Each run is a fresh process
// of its own (this program again with "--save in out"), so its peak resident memory is its own: the save must
// stream the images through instead of holding them all.
//
// Run: build/bench/save_bench [pages] [folder]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;
  int Status = -1;
};

void Generate(const fs::path& file, int32_t pageCount) {
  std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
  manager->NewDocument();
  auto* pages = static_cast<TPdfDictionary*>(manager->GetPageTreeRoot());
  TPdfArray* kids = nullptr;
  pages->LookupArray("Kids", kids);
  std::mt19937 engine(7);
  for (int32_t i = 1; i <= pageCount; ++i) {
    std::string text;
    for (int line = 0; line < 200; ++line)
      text += "BT /F1 9 Tf " + IntToStr(int32_t(engine() % 500)) + " " + IntToStr(int32_t(engine() % 800)) +
              " Td (Zeile " + IntToStr(line) + " der Seite " + IntToStr(i) + ") Tj ET\n";
    auto content = std::make_unique<TPdfStream>();
    content->DecodedData().WriteString(text);
    content->SetDecoded();
    content->FilterList().Add(sfFlate);

    auto image = std::make_unique<TPdfStream>();
    std::vector<uint8_t> pixels(128 * 128 * 4);
    for (auto& pixel : pixels)
      pixel = uint8_t(engine());
    image->DecodedData().WriteBuffer(pixels);
    image->SetDecoded();
    TPdfDictionary* imageDict = image->Dictionary();
    imageDict->AddName("Type", "XObject");
    imageDict->AddName("Subtype", "Image");
    imageDict->AddInteger("Width", 128);
    imageDict->AddInteger("Height", 128);
    imageDict->AddName("ColorSpace", "DeviceCMYK");
    imageDict->AddInteger("BitsPerComponent", 8);

    auto page = std::make_unique<TPdfDictionary>();
    page->AddName("Type", "Page");
    page->AddReferenceCopy("Parent", *manager->GetPagesReference());
    page->AddRect("MediaBox", TPdfRect{0, 0, 595, 842});
    page->Add("Contents", manager->AddObjectRef(std::move(content)));
    page->AddDictionary("Resources")
        ->AddDictionary("XObject")
        ->Add("Im1", manager->AddObjectRef(std::move(image)));
    kids->Add(manager->AddObjectRef(std::move(page)));
  }
  pages->AddInteger("Count", pageCount);
  TPdfSaveContext context;
  if (!manager->SaveToFile(file.string(), context)) {
    std::fprintf(stderr, "generating %s failed\n", file.c_str());
    std::exit(1);
  }
}

TRun Wait(pid_t child, std::chrono::steady_clock::time_point start) {
  TRun run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) return run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.PeakKiB = usage.ru_maxrss;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Open and full save in the child process ("--save in out").
int SaveChild(const char* in, const char* out) {
  try {
    std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
    TPdfSaveContext context;
    if (manager->OpenDocument(in, true) && manager->SaveToFile(out, context)) return 0;
  } catch (const Exception& error) {
    std::fprintf(stderr, "%s\n", error.Message().c_str());
  }
  return 1;
}

// A fresh process (not a fork of this one, whose memory would count as the child's).
TRun Spawn(const char* program, std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, args.data(), environ) != 0) return {};
  return Wait(child, start);
}

void Report(const char* name, const TRun& run, const fs::path& out) {
  std::error_code error;
  const auto size = fs::file_size(out, error);
  std::printf("%-22s %8.3f s %10ld KiB peak %12llu bytes written%s\n", name, run.Seconds, run.PeakKiB,
              error ? 0ULL : static_cast<unsigned long long>(size), run.Status == 0 ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--save") return SaveChild(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    Generate(argv[3], std::atoi(argv[2]));
    return 0;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int32_t pageCount = argc > 1 ? std::atoi(argv[1]) : 1000;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "save_bench";
  fs::create_directories(folder);
  const fs::path in = folder / "in.pdf";
  // Generated in a process of its own as well: a child inherits the peak of the process it was spawned
  // from, so this one must stay small.
  if (Spawn(self.c_str(), {self, "--generate", IntToStr(pageCount), in.string()}).Status != 0) return 1;
  std::printf("input: %d pages, %llu bytes\n", pageCount, static_cast<unsigned long long>(fs::file_size(in)));
  for (int round = 0; round < 3; ++round) {
    Report("open + save (ours)",
           Spawn(self.c_str(), {self, "--save", in.string(), (folder / "ours.pdf").string()}),
           folder / "ours.pdf");
    Report("qpdf in.pdf out.pdf", Spawn("qpdf", {"qpdf", in.string(), (folder / "qpdf.pdf").string()}),
           folder / "qpdf.pdf");
  }
  return 0;
}
