// libFuzzer entry points for page content, calculator functions and colour spaces.
//
// Content: the bytes are parsed as a content stream; a complete parse is written back and parsed
// again, which must give the same operators (a difference is a finding). Calculator: the bytes are the
// program of a type 4 function with two inputs and three outputs, evaluated on a few inputs.
// ColorSpace: the bytes are the objects of a file ("1 0 obj ... endobj" and so on); object 1 is built as
// a colour space, with its tint transforms, lookup tables and profiles reached through references to
// the others, and converts a few colours and a row. None may crash, hang or read out of bounds; raising
// the library's own errors is fine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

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
  std::unique_ptr<TPdfCustomFunction> function;
  try {
    function = CreatePdfFunction(&stream);
  } catch (const Exception&) {
    return;  // a program refused for its size
  }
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

// The objects of the input by number; references resolve to them.
class TFuzzObjects : public IPdfObjectResolver {
 public:
  std::map<int32_t, std::unique_ptr<TPdfBaseObject>> Objects;
  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext, TObject*) override {
    const auto found = Objects.find(reference.ObjectID());
    return TPdfObjectHandle::Borrow(found == Objects.end() ? nullptr : found->second.get());
  }
};

void ColorSpace(const uint8_t* data, size_t size) {
  TFuzzObjects objects;
  TMemoryStream source(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    TPdfTokenizer tokenizer(&source, nullptr, nullptr, nullptr, &objects);
    int32_t number = 0, generation = 0;
    int64_t position = 0;
    while (objects.Objects.size() < 256)
      if (auto object = tokenizer.FindNextIndirectObject(number, generation, position))
        objects.Objects[number] = std::move(object);
      else
        break;
  } catch (const Exception&) {
  }
  TPdfReference first(1, 0, &objects);
  try {
    std::unique_ptr<TPsCustomColorSpace> space = CreateColorSpace(&first);
    if (!space) return;
    for (const uint8_t value : {0, 100, 255}) {
      TPsColor color{};
      color.fill(value);
      space->RenderColor(color);
      TColorValues values{};
      space->TransformColor(color, values);
    }
    uint8_t row[64];
    for (size_t i = 0; i < sizeof row; ++i)
      row[i] = uint8_t(i * 37);
    uint32_t pixels[8];
    if (space->SetImageFormat(8, 8, 255)) space->RenderColorRowToRGBA(row, pixels, 8);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(KV_FUZZ_Content)
  Content(data, size);
#elif defined(KV_FUZZ_Calculator)
  Calculator(data, size);
#elif defined(KV_FUZZ_ColorSpace)
  ColorSpace(data, size);
#endif
  return 0;
}
