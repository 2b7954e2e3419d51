#include "Libraries/PDF/Engine/ImagePagePipeline.h"

#include <algorithm>
#include <utility>

#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Common/Threads.h"
#include "Libraries/Codec/PngCodec.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/PDF/Engine/ImagePage.h"
#include "Libraries/PDF/Engine/JpegPassThrough.h"

namespace {

// A PNG whose page takes its pixel data as they stand (8-bit RGB or gray, not interlaced, without a
// transparent colour, not turned) when its colours are those of its kind: its rows are read one at a time to
// see that, and no bitmap is made. False when it is none such, or on any fault (the full decode then reports
// it as it reports every fault).
bool ReadStoredPng(TRasterFormat& format, const std::string& fileName, TDecodedPicture& picture) {
  if (!dynamic_cast<TPNGRasterFormat*>(&format)) return false;
  try {
    TFileStream file(fileName, TFileMode::OpenRead);
    TRasterImageProperties properties;
    if (!format.GetImageProperties(file, 1, properties) ||
        properties.Orientation != TRasterImageOrientation::rioNotSpecified)
      return false;
    std::vector<uint8_t> pixels = PngPixelStream(fileName, true, properties.Width, properties.Height);
    const bool rgb = !pixels.empty();
    if (!rgb) pixels = PngPixelStream(fileName, false, properties.Width, properties.Height);
    if (pixels.empty()) return false;
    TColorClassifier colours;
    file.Seek(0, TSeekOrigin::Beginning);
    const TRasterDecodeScope scope(uint64_t(std::max<int64_t>(file.GetSize(), 0)));
    ScanPngRows(file, [&](std::span<const TColor32> row) { colours.Add(row); });
    if (colours.HasAlpha() || colours.ColorClass() != (rgb ? bccColor : bccGray)) return false;
    picture.Bitmap = TBitmap32();  // a bitmap kept for reuse that came with the job is of no use here
    picture.StoredPixels = std::move(pixels);
    picture.Width = properties.Width;
    picture.Height = properties.Height;
    picture.DpiX = properties.XRes;
    picture.DpiY = properties.YRes;
    picture.DpiStated = false;  // only the stored pixels are needed: no recognition
    picture.ColorClass = colours.ColorClass();
    picture.Transparent = false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A picture its file stores at one bit a pixel, read so and turned upright; false when it is stored
// otherwise.
bool ReadBilevel(TRasterFormat& format, const std::string& fileName, int32_t index,
                 TDecodedPicture& picture) {
  if (!format.LoadBilevelFromFile(fileName, picture.Bilevel, index)) return false;
  picture.Bitmap = TBitmap32();  // a bitmap kept for reuse that came with the job is of no use here
  picture.DpiX = format.DPIX();
  picture.DpiY = format.DPIY();
  picture.DpiStated = format.ResolutionStated();
  if (ApplyOrientation(picture.Bilevel, format.Orientation())) std::swap(picture.DpiX, picture.DpiY);
  picture.Width = picture.Bilevel.Width;
  picture.Height = picture.Bilevel.Height;
  picture.ColorClass = bccBlackWhite;
  picture.Transparent = false;
  return true;
}

// A picture its file stores as palette entries, read so (black and white at one bit a pixel); false
// when it is stored otherwise, or turned (the full decode turns it).
bool ReadIndexed(TRasterFormat& format, const std::string& fileName, int32_t index,
                 TDecodedPicture& picture) {
  TIndexedPicture indexed;
  if (!format.LoadIndexedFromFile(fileName, indexed, index)) return false;
  if (format.Orientation() != TRasterImageOrientation::rioNotSpecified) return false;
  picture.Bitmap = TBitmap32();  // a bitmap kept for reuse that came with the job is of no use here
  picture.Width = indexed.Width;
  picture.Height = indexed.Height;
  picture.DpiX = format.DPIX();
  picture.DpiY = format.DPIY();
  picture.DpiStated = format.ResolutionStated();
  const TIndexedColours colours = IndexedColoursOf(indexed);
  picture.Transparent = colours.Transparent;
  if (colours.BlackAndWhite) {
    picture.Bilevel = BilevelPictureOf(indexed);
    picture.ColorClass = bccBlackWhite;
    return true;
  }
  picture.ColorClass = colours.Gray ? bccGray : bccColor;
  picture.Indexed = std::move(indexed);
  return true;
}

// A picture its file stores as gray, read at 8 bits a pixel; false when it is stored otherwise, or
// turned (the full decode turns it).
bool ReadGray(TRasterFormat& format, const std::string& fileName, int32_t index, TDecodedPicture& picture) {
  std::vector<uint8_t> samples;
  if (!format.LoadGrayFromFile(fileName, samples, index)) return false;
  if (format.Orientation() != TRasterImageOrientation::rioNotSpecified) return false;
  picture.Bitmap = TBitmap32();  // a bitmap kept for reuse that came with the job is of no use here
  picture.Width = format.Width();
  picture.Height = format.Height();
  picture.DpiX = format.DPIX();
  picture.DpiY = format.DPIY();
  picture.DpiStated = format.ResolutionStated();
  picture.Transparent = false;
  // Only black and white: the page takes it at one bit a pixel, as it takes such a bitmap.
  if (std::all_of(samples.begin(), samples.end(), [](uint8_t v) { return v == 0 || v == 0xFF; })) {
    TBilevelPicture& bilevel = picture.Bilevel;
    bilevel = TBilevelPicture();
    bilevel.Width = picture.Width;
    bilevel.Height = picture.Height;
    const size_t rowBytes = bilevel.RowBytes();
    bilevel.Rows.assign(rowBytes * size_t(bilevel.Height), 0);
    for (size_t y = 0; y < size_t(bilevel.Height); ++y)
      for (size_t x = 0; x < size_t(bilevel.Width); ++x)
        if (samples[y * size_t(bilevel.Width) + x])
          bilevel.Rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    picture.ColorClass = bccBlackWhite;
    return true;
  }
  picture.Gray = std::move(samples);
  picture.ColorClass = bccGray;
  return true;
}

// A picture its file stores in CMYK, read as its inks and turned upright; with bitmapNeeded, its RGB
// pixels as the bitmap too (their memory announced beside the inks'). False when it is stored otherwise.
bool ReadCmyk(TRasterFormat& format, const std::string& fileName, int32_t index, TDecodedPicture& picture,
              bool bitmapNeeded) {
  // A bitmap kept for reuse that came with the job goes to the samples, whose decode lets it go before it
  // takes their memory: the picture holds no more than the memory announced for it.
  TBitmap32& samples = picture.Cmyk.Samples;
  samples = std::move(picture.Bitmap);
  picture.Bitmap = TBitmap32();
  if (!format.LoadCmykFromFile(fileName, picture.Cmyk, index)) {
    picture.Bitmap = std::move(samples);  // untouched: the picture is stored otherwise
    picture.Cmyk = TCmykPicture();
    return false;
  }
  if (samples.Empty()) throw EMergerException(RasterLoadErrorText(fileName, "the picture has no pixels"));
  picture.DpiX = format.DPIX();
  picture.DpiY = format.DPIY();
  picture.DpiStated = format.ResolutionStated();
  if (ApplyOrientation(samples, format.Orientation())) std::swap(picture.DpiX, picture.DpiY);
  picture.Width = samples.Width();
  picture.Height = samples.Height();
  picture.ColorClass = bccColor;
  picture.Transparent = false;
  if (bitmapNeeded) {
    ReserveRasterWork(2 * RasterBytes(picture.Width, picture.Height, 32));
    CmykToRgbBitmap(picture.Cmyk, picture.Bitmap);
  }
  return true;
}

}  // namespace

void DecodePicture(TRasterFormat& format, const std::string& fileName, int32_t index,
                   TDecodedPicture& picture, bool bitmapNeeded) {
  if (!bitmapNeeded &&
      (ReadStoredPng(format, fileName, picture) || ReadBilevel(format, fileName, index, picture) ||
       ReadIndexed(format, fileName, index, picture) || ReadGray(format, fileName, index, picture)))
    return;
  try {
    if (ReadCmyk(format, fileName, index, picture, bitmapNeeded)) return;
    format.LoadImageFromFile(fileName, picture.Bitmap, index);
  } catch (const ERasterTooLarge&) {
    picture.Cmyk = TCmykPicture();  // refused as CMYK inks too
    if (!bitmapNeeded) throw;
    if (dynamic_cast<TJPEGRasterFormat*>(&format)) {
      // A JPEG file is passed through as it stands instead; only its picture data are read, to check them.
      TFileStream file(fileName, TFileMode::OpenRead);
      TRasterImageProperties properties;
      if (!format.GetImageProperties(file, 1, properties)) throw;
      picture.Bitmap = TBitmap32();
      picture.Width = properties.Width;
      picture.Height = properties.Height;
      picture.DataCheck = CheckJpegFileData(fileName);
      picture.BitmapRefusal = std::current_exception();
    } else if (!(ReadBilevel(format, fileName, index, picture) ||
                 ReadIndexed(format, fileName, index, picture) ||
                 ReadGray(format, fileName, index, picture))) {
      throw;
    }
    picture.NoBitmapCause = FormatMessageText(
        kMergeImageTooLargeForOcr, {std::to_string(picture.Width), std::to_string(picture.Height)});
    return;
  }
  // A picture of no pixels would make a page of nothing.
  if (picture.Bitmap.Empty())
    throw EMergerException(RasterLoadErrorText(fileName, "the picture has no pixels"));
  picture.DpiX = format.DPIX();
  picture.DpiY = format.DPIY();
  picture.DpiStated = format.ResolutionStated();
  if (ApplyOrientation(picture.Bitmap, format.Orientation())) std::swap(picture.DpiX, picture.DpiY);
  picture.Width = picture.Bitmap.Width();
  picture.Height = picture.Bitmap.Height();
  ClassifyBitmapColorsAndAlpha(picture.Bitmap, picture.ColorClass, picture.Transparent);
}

TImagePagePipeline::TImagePagePipeline(int32_t items, unsigned threads, TResolve resolve, TStep step,
                                       uint64_t budget)
    : items_(items),
      window_(std::max(1u, threads)),
      budget_(budget),
      resolve_(std::move(resolve)),
      step_(std::move(step)) {
  Refill();
  // As many threads as the system starts (a limit on its tasks may allow none): the join takes on its own
  // thread whatever no thread has begun (Take).
  StartThreads(threads_, window_, [this] { Work(); });
}

TImagePagePipeline::~TImagePagePipeline() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  for (auto& thread : threads_)
    thread.join();
}

void TImagePagePipeline::Refill() {
  std::unique_lock guard(lock_);
  while (order_.size() < window_ && !stopping_) {
    if (upcoming_.empty()) {
      if (nextItem_ >= items_) break;
      const int32_t item = nextItem_++;
      guard.unlock();
      std::string fileName;
      TSource source;
      try {
        source = resolve_(item, fileName);
      } catch (const std::exception&) {
        source = {};  // the join meets the same fault on its own and reports it
      }
      guard.lock();
      upcomingFile_ = std::move(fileName);
      upcomingFormat_ = source.Format;
      upcomingBitmapNeeded_ = source.BitmapNeeded;
      upcomingCheckOnly_ = source.CheckOnly;
      upcoming_.assign(source.Indexes.begin(), source.Indexes.end());
      continue;
    }
    auto job = std::make_shared<TJob>();
    job->Picture.FileName = upcomingFile_;
    job->Picture.Index = upcoming_.front();
    job->Format = upcomingFormat_;
    job->BitmapNeeded = upcomingBitmapNeeded_;
    job->CheckOnly = upcomingCheckOnly_;
    upcoming_.pop_front();
    queued_.push_back(job);
    order_.push_back(std::move(job));
    changed_.notify_all();  // a thread waiting for room must not take the wake-up of an idle one
  }
}

std::unique_ptr<TDecodedPicture> TImagePagePipeline::Take(const std::string& fileName, int32_t index) {
  std::shared_ptr<TJob> job;
  {
    std::unique_lock guard(lock_);
    ReleaseTaken();  // the join is done with the picture it took before
    const auto found = std::find_if(order_.begin(), order_.end(), [&](const auto& j) {
      return j->Picture.Index == index && j->Picture.FileName == fileName;
    });
    if (found == order_.end()) return nullptr;
    // Those before it belong to items the join did not finish: they are of no more use.
    for (auto it = order_.begin(); it != found; ++it) {
      (*it)->Dropped = true;
      if ((*it)->Done) Release(**it);  // a job at work gives its memory back when it ends
    }
    std::erase_if(queued_, [](const auto& j) { return j->Dropped.load(); });
    job = *found;
    order_.erase(order_.begin(), found + 1);
    changed_.notify_all();             // another picture is the next one now
    if (job->Dropped) return nullptr;  // stopped before it began
    // Taken before it started: the join's thread does it now instead of waiting for a free thread.
    const auto waiting = std::find(queued_.begin(), queued_.end(), job);
    if (waiting != queued_.end()) {
      queued_.erase(waiting);
      job.reset();
    } else {
      wanted_ = job.get();
      changed_.notify_all();
      changed_.wait(guard, [&] { return job->Done; });
      wanted_ = nullptr;
      // The picture is the join's from here; its memory counts until the join is done with it, as the
      // one picture beyond the budget when it was given that room.
      ReleaseStep(*job);
      taken_ = job->Reserved;
      job->Reserved = 0;
      if (beyond_ == job.get()) beyond_ = nullptr;
    }
  }
  Refill();
  if (!job) return nullptr;
  return std::make_unique<TDecodedPicture>(std::move(job->Picture));
}

void TImagePagePipeline::Recycle(TBitmap32&& bitmap) {
  std::lock_guard guard(lock_);
  ReleaseTaken();
  const uint64_t bytes = uint64_t(bitmap.PixelCount()) * sizeof(TColor32);
  if (spare_.size() >= window_ || bitmap.Empty() || !Fits(bytes)) return;
  spare_.push_back(std::move(bitmap));
  spareBytes_ += bytes;
  peak_ = std::max(peak_, reserved_ + spareBytes_);
}

uint64_t TImagePagePipeline::PeakBytes() {
  std::lock_guard guard(lock_);
  return peak_;
}

size_t TImagePagePipeline::WaitingForMemory() {
  std::lock_guard guard(lock_);
  return waiting_;
}

uint64_t TImagePagePipeline::BeyondBudget() const {
  return beyond_ ? beyond_->Reserved + beyond_->StepReserved : taken_;
}

bool TImagePagePipeline::Fits(uint64_t more) const {
  return reserved_ + spareBytes_ + more <= budget_ + BeyondBudget();
}

void TImagePagePipeline::Release(TJob& job) {
  ReleaseStep(job);
  const bool wasBeyond = beyond_ == &job;
  if (wasBeyond) beyond_ = nullptr;  // another picture may go beyond the budget now
  if (job.Reserved == 0 && !wasBeyond) return;
  reserved_ -= job.Reserved;
  job.Reserved = 0;
  changed_.notify_all();
}

void TImagePagePipeline::ReleaseTaken() {
  if (taken_ == 0) return;
  reserved_ -= taken_;
  taken_ = 0;
  changed_.notify_all();
}

void TImagePagePipeline::ReleaseStep(TJob& job) {
  if (job.StepReserved == 0) return;
  reserved_ -= job.StepReserved;
  job.StepReserved = 0;
  changed_.notify_all();
}

void TImagePagePipeline::Reserve(TJob& job, uint64_t bytes, bool step) {
  std::unique_lock guard(lock_);
  uint64_t& held = step ? job.StepReserved : job.Reserved;
  if (bytes <= held) return;
  const uint64_t more = bytes - held;
  // The pipeline holds no more than the budget plus the bytes of one picture beyond it (BeyondBudget), and
  // each admission keeps it so: one that fits keeps within the two; the picture beyond grows on top; and
  // the picture the join takes next becomes the one beyond only while the join holds none and no other
  // is (then the pipeline is within the budget itself), so that the join always gets its picture.
  const auto next = [&] {
    return wanted_ ? wanted_ == &job : !order_.empty() && order_.front().get() == &job;
  };
  for (;;) {
    if (stopping_ || job.Dropped) throw ERasterFormatError("the picture is no longer wanted");
    if (!Fits(more) && spareBytes_ > 0) {  // bitmaps kept for reuse give way first
      spare_.clear();
      spareBytes_ = 0;
    }
    if (beyond_ == &job || Fits(more)) break;
    if (!beyond_ && taken_ == 0 && next()) {
      beyond_ = &job;
      break;
    }
    ++waiting_;
    changed_.wait(guard);
    --waiting_;
  }
  held = bytes;
  reserved_ += more;
  peak_ = std::max(peak_, reserved_ + spareBytes_);
}

void TImagePagePipeline::Work() {
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return stopping_ || !queued_.empty(); });
      if (stopping_) return;
      job = queued_.front();
      queued_.pop_front();
      if (!spare_.empty() && !job->CheckOnly) {
        job->Picture.Bitmap = std::move(spare_.back());
        spare_.pop_back();
        job->Reserved = uint64_t(job->Picture.Bitmap.PixelCount()) * sizeof(TColor32);
        spareBytes_ -= job->Reserved;
        reserved_ += job->Reserved;
      }
    }
    TDecodedPicture& picture = job->Picture;
    if (job->CheckOnly) {
      // The check's own memory (the bits it keeps of a progressive picture) counts in the budget too.
      try {
        const TRasterAllocationScope admission(
            [this, &current = *job](uint64_t bytes) { Reserve(current, bytes, false); });
        picture.DataCheck = CheckJpegFileData(picture.FileName);
      } catch (...) {
        picture.DataCheck = TJpegDataCheck();  // not wanted any more: the join checks it itself if it must
      }
    } else {
      try {
        const TRasterAllocationScope admission(
            [this, &current = *job](uint64_t bytes) { Reserve(current, bytes, false); });
        picture.Format = job->Format.Create();
        DecodePicture(*picture.Format, picture.FileName, picture.Index, picture, job->BitmapNeeded);
      } catch (...) {
        picture.DecodeError = std::current_exception();
      }
    }
    if (!picture.DecodeError && !job->CheckOnly && !job->Dropped) {
      try {
        const TRasterAllocationScope working(
            [this, &current = *job](uint64_t bytes) { Reserve(current, bytes, true); });
        step_(picture);
      } catch (...) {
        picture.StepError = std::current_exception();
      }
      std::lock_guard guard(lock_);
      ReleaseStep(*job);
    }
    {
      std::lock_guard guard(lock_);
      job->Done = true;
      if (job->Dropped) {
        Release(*job);
        job->Picture.Bitmap = TBitmap32();
      }
    }
    changed_.notify_all();
  }
}
