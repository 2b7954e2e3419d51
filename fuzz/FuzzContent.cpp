// libFuzzer entry points for page content and calculator functions.
//
// Content: the bytes are parsed as a content stream; a complete parse is written back and parsed
// again, which must give the same operators (a difference is a finding). Calculator: the bytes are the
// program of a type 4 function with two inputs and three outputs, evaluated on a few inputs. Neither may
// crash, hang or read out of bounds; raising the library's own errors is fine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

std::vector<std::string> Texts(TPSObjectList& list) {
  std::vector<std::string> texts;
  for (const auto& item : list.List())
    texts.push_back(item->AsString());
  return texts;
}

void Content(const uint8_t* data, size_t size) {
  TPostScriptParser parser(nullptr, nullptr);
  std::string written;
  std::vector<std::string> first;
  try {
    parser.LoadFromBytes({data, size});
    if (parser.ObjectList().KeepOriginal()) return;
    first = Texts(parser.ObjectList());
    written = parser.SaveToString();
  } catch (const Exception&) {
    return;
  }
  // A complete parse written back must read as the same operators: anything else means the writer
  // produced text that says something else, and the rewritten page would differ.
  TPostScriptParser again(nullptr, nullptr);
  try {
    again.LoadFromBytes({reinterpret_cast<const uint8_t*>(written.data()), written.size()});
  } catch (const Exception& error) {
    fprintf(stderr, "round trip raises: %s\n", error.what());
    abort();
  }
  if (again.ObjectList().KeepOriginal()) {
    fprintf(stderr, "round trip is not kept as written\n");
    fwrite(written.data(), 1, written.size(), stderr);
    abort();
  }
  const std::vector<std::string> second = Texts(again.ObjectList());
  if (second != first) {
    const auto [a, b] = std::mismatch(first.begin(), first.end(), second.begin(), second.end());
    fprintf(stderr, "round trip differs at operator %zu: \"%s\" became \"%s\"\n", size_t(a - first.begin()),
            a == first.end() ? "" : a->c_str(), b == second.end() ? "" : b->c_str());
    abort();
  }
}

void Calculator(const uint8_t* data, size_t size) {
  TPdfStream stream;
  stream.Dictionary()->AddInteger("FunctionType", 4);
  auto domain = std::make_unique<TPdfArray>();
  for (int v : {0, 1, 0, 1})
    domain->AddInteger(v);
  stream.Dictionary()->Add("Domain", std::move(domain));
  auto range = std::make_unique<TPdfArray>();
  for (int v : {0, 1, -1, 1, 0, 100})
    range->AddInteger(v);
  stream.Dictionary()->Add("Range", std::move(range));
  stream.PdfStream().WriteBuffer(data, int64_t(size));
  std::unique_ptr<TPdfCustomFunction> function = CreatePdfFunction(&stream);
  if (!function || !function->isOk()) return;
  uint8_t out[8];
  for (const uint8_t a : {0, 77, 255})
    for (const uint8_t b : {0, 128, 255}) {
      const uint8_t in[2] = {a, b};
      try {
        function->Transform(in, out);
      } catch (const Exception&) {
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(KV_FUZZ_Content)
  Content(data, size);
#elif defined(KV_FUZZ_Calculator)
  Calculator(data, size);
#endif
  return 0;
}
