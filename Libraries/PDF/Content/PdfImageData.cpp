/*
 * Copies image records and turns one into an image XObject stream. The encoded bytes are stored as
 * the stream's decoded content, and the chain is marked as changed.
 */
#include "Libraries/PDF/Content/PdfImageData.h"

void TPdfImageData::Assign(const TPdfImageData& source) {
  // Clearing the buffers below would otherwise destroy the very bytes to be copied.
  if (&source == this) return;
  width_ = source.width_;
  height_ = source.height_;
  bitsPerComponent_ = source.bitsPerComponent_;
  colorSpace_ = source.colorSpace_;
  filter_ = source.filter_;
  resourceManager_ = source.resourceManager_;
  resourceId_ = source.resourceId_;
  imageData_.Clear();
  alphaData_.Clear();
  if (source.resourceId_ != -1) return;
  imageData_.WriteBuffer(source.imageData_.View());
  alphaData_.WriteBuffer(source.alphaData_.View());
}

void AssignImageToStream(TPdfStream& stream, const TPdfImageData& image) {
  TPdfStreamFilterList& chain = stream.FilterList();
  chain.Clear();
  chain.Add(image.Filter());
  chain.SetFilterChanged(true);
  TPdfDictionary& dictionary = *stream.Dictionary();
  // Drops every old key, so no mask or decode entry of a former image survives.
  dictionary.Clear();
  dictionary.AddName("Type", "XObject");
  dictionary.AddName("Subtype", "Image");
  dictionary.AddInteger("Width", image.Width());
  dictionary.AddInteger("Height", image.Height());
  dictionary.AddInteger("BitsPerComponent", image.BitsPerComponent());
  dictionary.AddName("ColorSpace", image.ColorSpace());
  stream.DecodedData().Clear();
  stream.DecodedData().WriteBuffer(image.ImageData().View());
  stream.SetDecoded();
  stream.SetModified(true);
}
