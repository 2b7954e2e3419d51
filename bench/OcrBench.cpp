// Joins pictures into one PDF with OCR on, the way a join from the window does, and prints the wall time.
// Used by bench/ocr-peers.sh, which runs ocrmypdf on the same pictures.
//   ocr_bench <output file> <picture>...
#include <chrono>
#include <iostream>

#include "Export/OCR/ImageOcrPage.h"
#include "Libraries/PDF/Engine/DocumentList.h"
#include "Libraries/PDF/Engine/Sandrel.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: ocr_bench <output file> <picture>...\n";
    return 2;
  }
  TDocumentList list;
  for (int i = 2; i < argc; ++i)
    list.Add(argv[i]);
  TSandrel engine;
  engine.SetImageOCR(true);
  engine.SetImageThreads(0);
  engine.OnImageOcr = [](TObject*, TBitmap32& image, float width, float height, TOcrResolution resolution,
                         std::vector<TMergerOcrChar>& words) {
    TImageOcrPageOptions options;
    options.Language = 9;  // English
    options.DpiX = resolution.X;
    options.DpiY = resolution.Y;
    return RecognizeImagePage(image, width, height, options, words);
  };
  engine.OnError = [](TObject*, const std::string& text) { std::cerr << text << "\n"; };
  const auto start = std::chrono::steady_clock::now();
  const bool done = engine.MergeFiles(list, argv[1], false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "ours: " << seconds << " s\n";
  return done ? 0 : 1;
}
