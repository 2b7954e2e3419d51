#include "Libraries/PDF/Document/Signatures/PdfSignature.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Signatures/SignatureCollection.h"

std::string SignatureNumberText(double value) {
  if (value == 0) return "0.0";
  if (value > 2147483646) return "2147483647";
  if (value < -2147483646) return "-2147483647";
  char buffer[64];
  std::to_chars_result result{};
  if (value < 0.0001)
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 10);
  else
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  // The general form may still choose an exponent for very large or small values; the clamps above
  // keep the range where 15 digits write every value in plain notation, except the fraction digits of
  // tiny ones, which the fixed branch takes.
  if (text.find('e') != std::string::npos) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text.assign(buffer, result.ptr);
  }
  return text;
}

TPdfObjResourceDictionary* MakeFormXObjectDictionary(TPdfStream& stream, const TRect& box,
                                                     TPdfObjectManager* objectManager,
                                                     const TFontManagerPtr& fontManager,
                                                     std::unique_ptr<TPdfDictionary> xobjects) {
  TPdfDictionary& dictionary = *stream.Dictionary();
  auto bbox = std::make_unique<TPdfArray>();
  for (const int32_t value : {std::min(box.Left, box.Right), std::min(box.Top, box.Bottom),
                              std::max(box.Left, box.Right), std::max(box.Top, box.Bottom)})
    bbox->AddInteger(value);
  dictionary.Add("BBox", std::move(bbox));
  dictionary.AddName("Type", "XObject");
  dictionary.AddName("Subtype", "Form");
  dictionary.AddInteger("FormType", 1);
  auto resources = std::make_unique<TPdfObjResourceDictionary>(objectManager, fontManager);
  auto procSet = std::make_unique<TPdfArray>();
  for (const char* name : {"PDF", "Text", "ImageB", "ImageC"})
    procSet->AddName(name);
  resources->Add("ProcSet", std::move(procSet));
  if (xobjects) resources->Add("XObject", std::move(xobjects));
  return dictionary.Add("Resources", std::move(resources));
}

// ---- Signature dictionary ----

void TPdfSignature::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  if (const auto* signature = dynamic_cast<const TPdfSignature*>(&source)) item_ = signature->item_;
}

// ---- Signature references ----

uint32_t SigRefDigestLength(TPdfHashAlgorithm algorithm) {
  return algorithm == htMD5 ? 34 : 42;
}

TDigestType TPdfDictSignatureRef::GetTransformMethod() const {
  std::string name;
  return LookupName("TransformMethod", name) && SameTextAscii(name, "FieldMDP") ? dtFieldMDP : dtDocMDP;
}

TPdfHashAlgorithm TPdfDictSignatureRef::GetDigestMethod() const {
  std::string name;
  return LookupName("DigestMethod", name) && SameTextAscii(name, "SHA1") ? htSHA1 : htMD5;
}

void TPdfDictSignatureRef::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  if (const auto* reference = dynamic_cast<const TPdfDictSignatureRef*>(&source)) {
    item_ = reference->item_;
    placeholders_ = reference->placeholders_;
  }
}

void TPdfDictSignatureRef::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  if (!item_ || !placeholders_) {
    TPdfDictionary::DoSaveToStream(stream, context);
    return;
  }
  TPdfNestingGuard guard;
  stream.WriteString("<<");
  auto data = std::make_unique<TPdfSignatureData>();
  data->DigestType = GetTransformMethod();
  data->HashAlgorithm = GetDigestMethod();
  data->SignatureItem = item_;
  std::vector<const TEntry*> entries;
  for (const TEntry& entry : Entries())
    if (entry.Value) entries.push_back(&entry);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TEntry& entry = *entries[i];
    if (entry.Key == "DigestLocation") {
      stream.WriteString("/DigestLocation ");
      data->Byterangeposition = stream.Position();
      stream.WriteString("[0 0]" + std::string(kSigRefByteRangeLength - 5, ' '));
      data->Byterangelength = kSigRefByteRangeLength;
    } else if (entry.Key == "DigestValue") {
      // The room is a digest of zeros in hexadecimal, as wide as the real one: the file stays valid
      // until a signing step writes the digest over it.
      stream.WriteString("/DigestValue ");
      data->DigestPosition = stream.Position();
      data->DigestLength = SigRefDigestLength(data->HashAlgorithm);
      stream.WriteString("<" + std::string(data->DigestLength - 2, '0') + "> ");
    } else {
      WriteEntry(stream, entry, context);
    }
    if (i + 1 < entries.size()) stream.WriteString("\n");
  }
  stream.WriteString(">>\n");
  // The save context gathers the placeholders of one save; it is handed to every writer as const, the
  // list is the one part of it that writers add to.
  const_cast<TPdfSaveContext&>(context).Add(std::move(data));
}
