// The pieces of a new signature field that are written as PDF objects: the signature dictionary (/V of
// the field), the /SigRef dictionaries that reserve fixed-width room for a later digest, the number
// texts of the appearance content and the form-XObject dictionary the appearance streams share.
#pragma once

#include <string>

#include "Common/Object.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfObjectManager;
class TSignatureItem;

// A number as operand text of an appearance fragment: "0.0" for zero; values beyond the 32-bit range
// clamped to +-2147483647; values below 0.0001 (every negative one included) in fixed notation with 10
// decimals; others in the shortest form of up to 15 significant digits. Always "." as separator.
std::string SignatureNumberText(double value);

// Gives the stream the entries of a form XObject: /BBox the box, /Type /XObject, /Subtype /Form,
// /FormType 1 and new /Resources with /ProcSet [/PDF /Text /ImageB /ImageC] and, when given, /XObject.
// Returns the resource dictionary, which the stream's dictionary holds.
class TPdfObjResourceDictionary;
TPdfObjResourceDictionary* MakeFormXObjectDictionary(TPdfStream& stream, const TRect& box,
                                                     TPdfObjectManager* objectManager,
                                                     const TFontManagerPtr& fontManager,
                                                     std::unique_ptr<TPdfDictionary> xobjects = nullptr);

// The signature dictionary written for a new signature item, as an indirect object of its own. It is an
// ordinary dictionary in the file; the item it belongs to is kept beside it (not owned).
class TPdfSignature : public TPdfDictionary {
 public:
  TPdfSignature() { SetDictType(dtSignature); }
  explicit TPdfSignature(TSignatureItem* item) : TPdfSignature() { item_ = item; }
  TSignatureItem* SignatureItem() const { return item_; }
  TPdfDictionary& SignatureDictionary() { return *this; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfSignature>();
  }
  void DoAssign(const TPdfBaseObject& source) override;
  std::string GetAsString() const override { return "PdfSignature " + TPdfDictionary::GetAsString(); }

 private:
  TSignatureItem* item_ = nullptr;
};

// A /SigRef dictionary. One written for a new signature item reserves fixed-width room for its digest
// value (a digest of zeros in hexadecimal and a blank) and digest location ("[0 0]" and blanks) and
// records where they stand in the output (a TPdfSignatureData of the save context); the file stays valid
// PDF until a signing step writes over the room. One of an existing signature is written as an
// ordinary dictionary.
class TPdfDictSignatureRef : public TPdfDictionary {
 public:
  TPdfDictSignatureRef() = default;
  TSignatureItem* SignatureItem() const { return item_; }
  // placeholders: whether the save writes the reserved room (a new item's reference).
  void SetSignatureItem(TSignatureItem* item, bool placeholders) {
    item_ = item;
    placeholders_ = placeholders;
  }
  // dtFieldMDP when /TransformMethod is the name FieldMDP (any case), else dtDocMDP.
  TDigestType GetTransformMethod() const;
  // htSHA1 when /DigestMethod is the name SHA1 (any case), else htMD5.
  TPdfHashAlgorithm GetDigestMethod() const;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictSignatureRef>();
  }
  void DoAssign(const TPdfBaseObject& source) override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;

 private:
  TSignatureItem* item_ = nullptr;
  bool placeholders_ = false;
};

// Width of the reserved /DigestLocation room ("[0 0]" and blanks) and the digest room per method.
inline constexpr uint32_t kSigRefByteRangeLength = 31;
uint32_t SigRefDigestLength(TPdfHashAlgorithm algorithm);
