// TImagePagePipeline: decodes the pictures of a join, and runs a slow step on each (the OCR handler), on a
// few threads ahead of the join, which takes the finished pictures in the order of its list. JPEG files
// the join passes through undecoded have their picture data checked there instead.
//
// The join goes on as before, item after item, on its own thread; for each picture it asks the pipeline
// first (Take) and decodes it itself only when the pipeline holds no such picture. So the pages, their
// order and the bytes written stay as they are; only the waiting overlaps.
//
// At most Window() pictures are decoded, at work or waiting to be taken at a time. Their memory is held
// to a budget of bytes, which promises this: the bitmaps of the pipeline (pictures at work, done and
// waiting, kept for reuse) and what slow steps hold while they work (ReserveRasterWork: the OCR's
// enlarged copies and its engine) never take more than the budget plus one picture with its step, the
// join's: the one it holds (taken, until it takes the next or recycles the bitmap) or, while it holds
// none, the one it takes next. A decoder about to allocate a picture the budget has no room for waits,
// and so does a slow step that announces its working memory; only the join's picture may go beyond the
// budget, so that the join always moves on. While the join still holds its picture the next one waits
// for room like any other: the join hands its picture back before it waits for the next (Take), so the
// next then goes ahead. A picture allowed beyond the budget that the join skips (its item failed or was
// cancelled) stays the one beyond it until its work ends; none other goes beyond meanwhile. So memory
// stays bounded whatever the timing of the threads and the count and size of the pictures; with a slow
// step that needs much, fewer pictures are at work at once. Pictures the join never takes are dropped
// when a later one is taken. The destructor drops what is queued and waits for the pictures at work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/PDF/Engine/JpegPassThrough.h"
#include "Libraries/PDF/Engine/Sandrel.h"

// One picture of a file, decoded and turned upright, with what the slow step found on it.
struct TDecodedPicture {
  std::string FileName;
  int32_t Index = 0;
  std::unique_ptr<TRasterFormat> Format;  // the decoder, holding the picture's resolution and metadata
  TBitmap32 Bitmap;
  // A PNG whose page takes its pixel data as they stand in the file, when nothing needs its bitmap:
  // those data (its zlib stream, rows with their filters), and no bitmap.
  std::vector<uint8_t> StoredPixels;
  // A picture its file stores at one bit a pixel, when nothing needs its bitmap: read so, and no
  // bitmap.
  TBilevelPicture Bilevel;
  // A picture its file stores as gray, when nothing needs its bitmap: its 8-bit samples (a byte a pixel,
  // rows from the top), and no bitmap.
  std::vector<uint8_t> Gray;
  // A picture its file stores as palette entries, when nothing needs its bitmap: the entries with their
  // palette, and no bitmap (Bilevel instead when the entries it uses are black and white).
  TIndexedPicture Indexed;
  // A picture its file stores in CMYK: its four inks as they stand (turned upright), which the page takes;
  // the bitmap, when one is needed, shows it in RGB.
  TCmykPicture Cmyk;
  int32_t Width = 0, Height = 0;
  int32_t DpiX = 0, DpiY = 0;
  bool DpiStated = false;  // the resolution is the file's, not the format's default
  // Its colours: black-and-white, gray or colour, and whether some pixel is not opaque.
  TBitmapColorClass ColorClass = bccBlackWhite;
  bool Transparent = false;
  std::exception_ptr DecodeError;  // raised where the picture is taken, before its page is made
  // Why a picture that needed its bitmap has none (too large for one: it is stored as its file holds it
  // and left without text); empty when it has its bitmap or needed none.
  std::string NoBitmapCause;
  // A JPEG file to be passed through is not decoded, only its picture data are checked (JpegPassThrough.h).
  TJpegDataCheck DataCheck;
  // A JPEG file too large for the bitmap it needed: the refusal of that bitmap. Its page takes the file's
  // data as they stand (DataCheck is their check) and is left without text (NoBitmapCause); where they
  // cannot be passed through, the refusal is raised.
  std::exception_ptr BitmapRefusal;
  // The slow step's result (the OCR handler's), and what it raised: raised after the page was made.
  bool StepDone = false;
  bool StepResult = false;
  std::vector<TMergerOcrChar> Words;
  std::exception_ptr StepError;
};

// Decodes picture index of a file with format into picture: upright, with the resolution of the
// upright picture, and its colours classified. Raises what the decoder raises; an empty picture raises
// EMergerException. Without bitmapNeeded a PNG whose page can take its pixel data as they stand is only
// read row by row for its colours, and gets StoredPixels instead of a bitmap; a picture stored at one bit
// a pixel gets Bilevel instead, one stored as palette entries Indexed (Bilevel when the entries its pixels
// use are opaque black and white), and one stored as gray Gray (Bilevel when its samples are all black or
// white). A picture too large for a bitmap (ERasterTooLarge) that its file stores so is read so also
// when its bitmap is needed, with NoBitmapCause saying why it has none; a JPEG file too large for the
// bitmap it needs is not read at all, only its data checked for the pass-through (BitmapRefusal). A picture
// stored in CMYK gets Cmyk whether or not its bitmap is needed, and the bitmap (its RGB pixels) only when it
// is.
void DecodePicture(TRasterFormat& format, const std::string& fileName, int32_t index,
                   TDecodedPicture& picture, bool bitmapNeeded = true);

class TImagePagePipeline {
 public:
  // The pictures an item of the list gives: its file name, format and the selected indexes; no indexes
  // for an item that is no picture file.
  struct TSource {
    TRasterFormatClass Format;
    std::vector<int32_t> Indexes;
    bool BitmapNeeded = true;  // as DecodePicture takes it
    bool CheckOnly = false;    // a JPEG file to be passed through: its data are only checked
  };
  using TResolve = std::function<TSource(int32_t item, std::string& fileName)>;
  // The slow step, on a pipeline thread, after a picture was decoded without error.
  using TStep = std::function<void(TDecodedPicture& picture)>;

  // The memory of the pictures in the pipeline by default: room for a few camera pictures at once.
  static constexpr uint64_t kDefaultBudget = uint64_t(256) << 20;
  // With OCR: room for the recognition of a few scanned pages at once (each takes some ten bytes for
  // every pixel of its enlarged picture, and its engine).
  static constexpr uint64_t kRecognitionBudget = uint64_t(1) << 30;

  // items: the number of items of the list; threads: at least 1; budget: bytes of bitmap memory.
  TImagePagePipeline(int32_t items, unsigned threads, TResolve resolve, TStep step,
                     uint64_t budget = kDefaultBudget);
  ~TImagePagePipeline();
  TImagePagePipeline(const TImagePagePipeline&) = delete;
  TImagePagePipeline& operator=(const TImagePagePipeline&) = delete;

  // The picture once it is done, after dropping the ones queued before it; null when the pipeline holds
  // no such picture. Called on the join's thread only.
  std::unique_ptr<TDecodedPicture> Take(const std::string& fileName, int32_t index);
  // A bitmap the join is done with, whose memory a later picture of the same size decodes into. The
  // memory of the picture the join took counts in the budget until it recycles its bitmap or takes the
  // next picture.
  void Recycle(TBitmap32&& bitmap);
  size_t Window() const { return window_; }
  // The most bitmap memory the pipeline held at a time (pictures, their steps' memory and bitmaps kept
  // for reuse).
  uint64_t PeakBytes();
  // How many decoders and steps wait for room in the budget now.
  size_t WaitingForMemory();

 private:
  struct TJob {
    TDecodedPicture Picture;
    TRasterFormatClass Format;
    bool BitmapNeeded = true;
    bool CheckOnly = false;
    bool Done = false;
    uint64_t Reserved = 0;      // bytes of the budget its picture holds
    uint64_t StepReserved = 0;  // bytes of the budget its slow step holds while it works
    std::atomic<bool> Dropped{false};
  };
  // Queues pictures until the window is full or the list is at its end (on the join's thread).
  void Refill();
  void Work();
  // Before the decoder of job allocates a picture of so many bytes, or (step) before its slow step holds
  // so many bytes at most (on its worker thread).
  void Reserve(TJob& job, uint64_t bytes, bool step);
  // With the lock held: the bytes allowed beyond the budget (those of the job given that room, else
  // those of the picture the join holds), and whether so many more bytes keep within the two.
  uint64_t BeyondBudget() const;
  bool Fits(uint64_t more) const;
  void Release(TJob& job);      // with the lock held
  void ReleaseStep(TJob& job);  // with the lock held
  void ReleaseTaken();          // with the lock held

  const int32_t items_;
  const size_t window_;
  const uint64_t budget_;
  TResolve resolve_;
  TStep step_;
  int32_t nextItem_ = 0;
  // Pictures of the item resolved last that are not queued yet.
  std::string upcomingFile_;
  TRasterFormatClass upcomingFormat_;
  bool upcomingBitmapNeeded_ = true;
  bool upcomingCheckOnly_ = false;
  std::deque<int32_t> upcoming_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<TJob>> queued_;  // not started
  std::deque<std::shared_ptr<TJob>> order_;   // not taken, in list order
  bool stopping_ = false;
  std::vector<TBitmap32> spare_;  // at most Window() bitmaps
  uint64_t reserved_ = 0;         // bytes the jobs hold, and the picture the join took last
  uint64_t taken_ = 0;            // bytes of the picture the join took last, until it takes another
  const TJob* wanted_ = nullptr;  // the job the join waits for
  // The job whose memory may go beyond the budget (the join's next picture, given that room while the
  // join held none); null when none is, and the picture the join holds is the one beyond it then.
  const TJob* beyond_ = nullptr;
  size_t waiting_ = 0;       // reservations waiting for room
  uint64_t spareBytes_ = 0;  // bytes of spare_
  uint64_t peak_ = 0;
  std::vector<std::thread> threads_;
};
