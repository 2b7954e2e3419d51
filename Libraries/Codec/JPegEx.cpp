#include "Libraries/Codec/JPegEx.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// jpeglib.h first: the codes jerror.h defines depend on the library's configuration.
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on
#include <lcms2.h>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/ColorProfile.h"
#include "Libraries/Codec/JpegProgressiveScans.h"
#include "Libraries/Codec/JpegSegments.h"

// The library's error exit must not unwind C frames: each group of library calls runs inside
// RunGuarded, whose setjmp the error exit jumps back to. Between the two only frames without objects
// that need destruction may lie, so the steps below keep their state in plain job structures owned by
// the caller, and the error is raised as EJPEG after RunGuarded returns.

namespace {

// libjpeg's limit on the memory of one decompression (it refuses larger whole-image buffers).
constexpr long kJpegMemoryLimit = 1L << 30;

// A block of 8 x 8 pixels takes at least one bit of Huffman-coded data.
constexpr uint64_t kJpegPixelsPerByte = 64 * 8;

struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[512];
  bool aborted;      // a progress handler raised; its exception waits in the job
  bool tooMuchWork;  // the scans read came to more work than allowed (CountScan)
  // The text of the first warning that means picture data were lost (WarningMeansLoss), filled in; and
  // whether the data ended (JWRN_JPEG_EOF), which is a loss only where more than the end marker is
  // missing (LossOf).
  char firstLoss[JMSG_LENGTH_MAX];
  bool lost;
  bool dataEnded;
  bool lostAtEnd;  // the first loss came after the data ended: the end of the data is its cause
};

// The messages of the library's codes that damaged or unusual files give, in the messages' language
// (the library's own texts are English); null for the others, which are named by their code alone.
// Their numbers are the library's message parameters, in order.
const char* JpegMessageText(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
      return "die JPEG-Datei endet vorzeitig";
    case JWRN_HIT_MARKER:
      return "beschädigte JPEG-Daten: ein Datensegment endet vorzeitig";
    case JWRN_EXTRANEOUS_DATA:
      return "beschädigte JPEG-Daten: %d überzählige Bytes vor einer Marke";
    case JWRN_HUFF_BAD_CODE:
      return "beschädigte JPEG-Daten: ungültiger Huffman-Code";
    case JWRN_ARITH_BAD_CODE:
      return "beschädigte JPEG-Daten: ungültiger arithmetischer Code";
    case JWRN_MUST_RESYNC:
      return "beschädigte JPEG-Daten: eine Neustartmarke fehlt";
    case JWRN_BOGUS_PROGRESSION:
      return "beschädigte JPEG-Daten: widersprüchliche Folge der Durchgänge für Komponente %d, Koeffizient "
             "%d";
    case JWRN_NOT_SEQUENTIAL:
      return "beschädigte JPEG-Daten: ungültige Angaben eines sequentiellen Durchgangs";
    case JWRN_BOGUS_ICC:
      return "beschädigte JPEG-Daten: ungültige ICC-Marke";
    case JWRN_ADOBE_XFORM:
      return "unbekannte Adobe-Farbumwandlung %d";
    case JWRN_JFIF_MAJOR:
      return "unbekannte JFIF-Version %d.%d";
    case JERR_NO_SOI:
      return "die Datei ist keine JPEG-Datei";
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return "die JPEG-Datei endet vorzeitig";
    case JERR_SOF_NO_SOS:
    case JERR_SOI_DUPLICATE:
    case JERR_SOF_DUPLICATE:
    case JERR_EOI_EXPECTED:
      return "ungültiger Aufbau der JPEG-Datei";
    case JERR_BAD_LENGTH:
      return "ungültige Länge eines JPEG-Segments";
    case JERR_UNKNOWN_MARKER:
      return "unbekannte JPEG-Marke %d";
    case JERR_BAD_HUFF_TABLE:
    case JERR_NO_HUFF_TABLE:
    case JERR_DHT_INDEX:
      return "fehlende oder ungültige Huffman-Tabelle";
    case JERR_NO_QUANT_TABLE:
    case JERR_DQT_INDEX:
      return "fehlende oder ungültige Quantisierungstabelle";
    case JERR_BAD_PRECISION:
      return "die Genauigkeit von %d Bit wird nicht unterstützt";
    case JERR_SOF_UNSUPPORTED:
      return "diese Art von JPEG-Datei wird nicht unterstützt";
    case JERR_EMPTY_IMAGE:
      return "das JPEG-Bild ist leer";
    case JERR_IMAGE_TOO_BIG:
      return "das JPEG-Bild ist zu groß";
    case JERR_CONVERSION_NOTIMPL:
      return "diese Farbumwandlung wird nicht unterstützt";
    case JERR_OUT_OF_MEMORY:
      return "nicht genügend Speicher";
    default:
      return nullptr;
  }
}

// The text of a library message with its numbers filled in; false for a code without one.
bool FormatJpegMessage(int code, const int (&numbers)[2], char* out, size_t size) {
  const char* text = JpegMessageText(code);
  if (!text) return false;
  const std::string parameters[] = {std::to_string(numbers[0]), std::to_string(numbers[1])};
  std::snprintf(out, size, "%s", FormatMessageText(text, {parameters[0], parameters[1]}).c_str());
  return true;
}

bool FormatJpegMessage(const jpeg_error_mgr& err, int code, char* out, size_t size) {
  return FormatJpegMessage(code, {err.msg_parm.i[0], err.msg_parm.i[1]}, out, size);
}

// One line: the text stands inside the messages of the join, which the catalogue translates whole.
std::string JpegErrorText(int code, const int (&numbers)[2]) {
  char text[256];
  if (FormatJpegMessage(code, numbers, text, sizeof text))
    return FormatMessageText("JPEG Fehler: %s (Fehlercode: %d)", {text, std::to_string(code)});
  return FormatMessageText("JPEG Fehler (Fehlercode: %d)", {std::to_string(code)});
}

void FormatJpegError(TJpegErrorMgr* err, int code) {
  std::snprintf(err->message, sizeof err->message, "%s",
                JpegErrorText(code, {err->pub.msg_parm.i[0], err->pub.msg_parm.i[1]}).c_str());
}

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
  FormatJpegError(err, err->pub.msg_code);
  std::longjmp(err->jump, 1);
}

bool JunkBetweenSegments(j_common_ptr cinfo);
bool InsideArithmeticScan(j_common_ptr cinfo);

// Whether a warning of the library says that picture data were lost: the data of a scan end before its
// last block (the rest comes out gray), a code does not decode or a restart marker is out of place (the
// rest of the interval is lost), the scans refine what was never sent, bytes are left over before the
// marker that ends a scan's data (its codes took fewer bits than the data hold: the decoder lost step
// with them), the data end inside an arithmetic-coded scan (its decoder reads on through zeros without a
// word, and what the stripped end of a whole scan holds cannot be told from what a cut took). Every
// other warning reports something read whole all the same: an unknown JFIF version or Adobe transform,
// bytes between the segments of the header (also between the scans of a progressive picture), a damaged
// ICC marker, scan parameters a sequential picture does not use.
bool WarningMeansLoss(j_common_ptr cinfo, int code) {
  if (code == JWRN_EXTRANEOUS_DATA)
    return cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 0 &&
           !JunkBetweenSegments(cinfo);
  if (code == JWRN_JPEG_EOF) return InsideArithmeticScan(cinfo);
  return code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
         code == JWRN_MUST_RESYNC || code == JWRN_BOGUS_PROGRESSION;
}

// The library's warnings that mean loss are kept for the caller to report; the picture is decoded as
// the library decodes it. Other warnings and traces are not shown.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
  ++err->pub.num_warnings;
  const int code = err->pub.msg_code;
  if (code == JWRN_JPEG_EOF) err->dataEnded = true;
  if (!WarningMeansLoss(cinfo, code) || err->lost) return;
  err->lost = true;
  err->lostAtEnd = err->dataEnded;
  if (!FormatJpegMessage(err->pub, code, err->firstLoss, sizeof err->firstLoss))
    std::snprintf(err->firstLoss, sizeof err->firstLoss, "JPEG-Warnung (Code: %d)", code);
}

void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

void InitErrorMgr(TJpegErrorMgr& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.reset_error_mgr = ResetErrorMgr;
  err.message[0] = 0;
  err.aborted = false;
  err.tooMuchWork = false;
  err.lost = false;
  err.dataEnded = false;
  err.lostAtEnd = false;
}

using TJpegStep = void (*)(void* job);

// Runs step; false when the library's error exit ended it (the text is in err.message).
bool RunGuarded(TJpegErrorMgr& err, TJpegStep step, void* job) {
  if (setjmp(err.jump)) return false;
  step(job);
  return true;
}

// The decompressor and everything its steps need, destroyed by the owner whatever happened.
struct TDecompressJob {
  jpeg_decompress_struct cinfo{};
  TJpegErrorMgr err{};
  jpeg_progress_mgr progress{};
  bool created = false;
  std::span<const uint8_t> data;
  bool saveApp2 = false;
  // Noted once the decompression started (NoteScans): the picture comes in several scans, and (for a
  // progressive one) every coefficient of every component was refined to its last bit by then.
  bool multiScan = false;
  bool allRefined = false;
  // Where bytes between segments may stand after a segment other than a scan header (NoteSegmentGaps):
  // the end of each such segment and the marker after it, in file order.
  std::vector<std::pair<size_t, size_t>> gaps;
  // Rows of four components are kept as the file stores them (CMYK or YCCK turned into CMYK).
  bool keepCmyk = false;
  // The work of the scans read so far, counted in blocks once for each scan as its header is read, and
  // the most allowed (JpegScanWorkLimit). A decode that keeps what it read (keepScansRead) makes the
  // picture of the scans within the limit, scansRead of them (0 while every scan was read); elsewhere
  // the scan past the limit ends the decompression.
  uint64_t scanWork = 0;
  uint64_t scanWorkLimit = 0;
  int scanCounted = 0;
  bool keepScansRead = false;
  int scansRead = 0;

  // Output of the sample step: rows of the components as decoded.
  uint8_t* samples = nullptr;

  // Output of the pixel step.
  TColor32* pixels = nullptr;
  uint8_t* row = nullptr;        // one decoded row
  uint8_t* converted = nullptr;  // one row after the colour transform (3 bytes per pixel)
  cmsHTRANSFORM transform = nullptr;

  // Progress: the owner's handler, called at most every 500 ms with a changed percent.
  TJPEGImageEx* owner = nullptr;
  std::chrono::steady_clock::time_point lastReport{};
  int lastPercent = -1;
  std::exception_ptr pending;

  TDecompressJob() { InitErrorMgr(err); }
  ~TDecompressJob() {
    if (transform) cmsDeleteTransform(transform);
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  TDecompressJob(const TDecompressJob&) = delete;
  TDecompressJob& operator=(const TDecompressJob&) = delete;

  // Raises what ended a failed step.
  [[noreturn]] void Raise() {
    if (pending) std::rethrow_exception(pending);
    throw EJPEG(err.message);
  }
  void Run(TJpegStep step) {
    if (!RunGuarded(err, step, this)) Raise();
  }
};

void ReportDecodeProgress(j_common_ptr cinfo);

// What a decompression ended by the work of its scans says, and what a check of the data says in its
// place; what a decode that keeps the scans within the work says of the picture it made.
constexpr const char* kJpegTooManyScans = "JPEG Fehler: die Bilddaten haben zu viele Durchgänge";
constexpr const char* kJpegTooManyScansToCheck = "die Bilddaten haben zu viele Durchgänge für eine Prüfung";
constexpr const char* kJpegScansLeftUnread =
    "die Bilddaten haben zu viele Durchgänge; nur die ersten %d wurden gelesen";

// Counts the scan the library reads, once, as soon as its header has been read and before its data are:
// the blocks of the components it codes. False when that brings the work of the scans read past the
// limit. A file that refines the same coefficients over and over costs the library a pass over their
// blocks for each scan, from a few bytes a scan.
bool CountScan(TDecompressJob& job) {
  const jpeg_decompress_struct& ci = job.cinfo;
  if (ci.input_scan_number == job.scanCounted) return true;
  job.scanCounted = ci.input_scan_number;
  for (int i = 0; i < ci.comps_in_scan; ++i)
    job.scanWork += uint64_t(ci.cur_comp_info[i]->width_in_blocks) * ci.cur_comp_info[i]->height_in_blocks;
  return job.scanWork <= job.scanWorkLimit;
}

// The progress monitor of every decompression: the library calls it before each row of units it reads
// of a picture of several scans (jpeg_start_decompress, jpeg_read_coefficients) and before each row it
// puts out. A scan past the work allowed ends the decompression through the error exit's jump, before
// its data are read; the owner's progress is reported otherwise.
void GuardScans(j_common_ptr cinfo) {
  auto* job = static_cast<TDecompressJob*>(cinfo->client_data);
  if (!CountScan(*job)) {
    job->err.tooMuchWork = true;
    std::snprintf(job->err.message, sizeof job->err.message, "%s", kJpegTooManyScans);
    std::longjmp(job->err.jump, 1);
  }
  if (job->owner) ReportDecodeProgress(cinfo);
}

// Reads the scans of a picture of several scans into the library's coefficients as
// jpeg_start_decompress does (in buffered-image mode), as long as their work stays within the limit: the
// scan that would pass it ends the reading before its data, and the picture is made of the scans before
// it (scansRead).
void ReadScansWithinLimit(TDecompressJob& job) {
  jpeg_decompress_struct& ci = job.cinfo;
  for (;;) {
    if (!CountScan(job)) {
      job.scansRead = ci.input_scan_number - 1;
      return;
    }
    if (job.owner) ReportDecodeProgress(reinterpret_cast<j_common_ptr>(&ci));
    const int status = jpeg_consume_input(&ci);
    if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) return;
    // The library's own count of the rows read, which the progress reports use.
    jpeg_progress_mgr& progress = *ci.progress;
    if ((status == JPEG_ROW_COMPLETED || status == JPEG_REACHED_SOS) &&
        ++progress.pass_counter >= progress.pass_limit)
      progress.pass_limit += long(ci.total_iMCU_rows);
  }
}

// Notes the gaps of the job's data that follow segments other than scan headers: bytes the JPEG library
// steps over there stand between segments; bytes it steps over after a scan header were left over by its
// decoder.
void NoteSegmentGaps(TDecompressJob& job) {
  job.gaps = JpegSegmentGaps(job.data);
}

// Whether the bytes the library just stepped over before a marker (JWRN_EXTRANEOUS_DATA) stand in such a
// gap: the library's position is then at the end of them, where the marker's FF bytes begin.
bool JunkBetweenSegments(j_common_ptr cinfo) {
  const auto* job = static_cast<const TDecompressJob*>(cinfo->client_data);
  const jpeg_source_mgr* src = reinterpret_cast<j_decompress_ptr>(cinfo)->src;
  if (!job || !src || job->data.empty()) return false;
  const auto begin = reinterpret_cast<uintptr_t>(job->data.data()),
             at = reinterpret_cast<uintptr_t>(src->next_input_byte);
  if (at <= begin || at > begin + job->data.size()) return false;  // the end of the data was passed
  return InJpegSegmentGap(job->gaps, at - begin);
}

// Whether the library reads an arithmetic-coded scan whose blocks are not all decoded yet.
bool InsideArithmeticScan(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return false;
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  return d->arith_code && d->input_scan_number > 0 && d->input_iMCU_row < d->total_iMCU_rows;
}

// Notes what the scans brought, right after jpeg_start_decompress: a picture of several scans has been
// read whole by then (the library frees the refinement state when the decompression ends).
void NoteScans(TDecompressJob& job) {
  const jpeg_decompress_struct& ci = job.cinfo;
  job.multiScan = jpeg_has_multiple_scans(&job.cinfo);
  job.allRefined = ci.progressive_mode && ci.coef_bits;
  for (int c = 0; job.allRefined && c < ci.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (ci.coef_bits[c][k] != 0) job.allRefined = false;
}

// What the decode of a job lost, empty when nothing: the first loss the library reported. Data that end
// where only their end marker is missing lose nothing (a picture of one scan was read to its last block,
// a progressive one got every refinement of every coefficient); data that end where more is missing
// lose the rest of the picture.
std::string LossOf(const TDecompressJob& job) {
  const TJpegErrorMgr& err = job.err;
  if ((err.lost && err.lostAtEnd) || (!err.lost && err.dataEnded && job.multiScan && !job.allRefined))
    return JpegMessageText(JWRN_JPEG_EOF);
  return err.lost ? err.firstLoss : std::string();
}

void StepReadHeader(void* p) {
  auto& job = *static_cast<TDecompressJob*>(p);
  job.cinfo.err = &job.err.pub;
  jpeg_create_decompress(&job.cinfo);
  job.created = true;
  job.cinfo.client_data = &job;
  job.cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  job.progress.progress_monitor = GuardScans;
  job.cinfo.progress = &job.progress;
  jpeg_mem_src(&job.cinfo, job.data.data(), static_cast<unsigned long>(job.data.size()));
  if (job.saveApp2) jpeg_save_markers(&job.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&job.cinfo, TRUE);
  uint64_t blocks = 0;
  for (int c = 0; c < job.cinfo.num_components; ++c)
    blocks += uint64_t(job.cinfo.comp_info[c].width_in_blocks) * job.cinfo.comp_info[c].height_in_blocks;
  job.scanWorkLimit = JpegScanWorkLimit(blocks);
}

void StepCalcDimensions(void* p) {
  jpeg_calc_output_dimensions(&static_cast<TDecompressJob*>(p)->cinfo);
}

void StepStart(void* p) {
  auto& job = *static_cast<TDecompressJob*>(p);
  jpeg_decompress_struct& ci = job.cinfo;
  // A picture of several scans that is to keep what the scans within the work make of it is read scan
  // by scan; with every scan read, the library's buffered image is the picture its plain decode makes.
  ci.buffered_image = job.keepScansRead && jpeg_has_multiple_scans(&ci) ? TRUE : FALSE;
  jpeg_start_decompress(&ci);
  if (ci.buffered_image) {
    ReadScansWithinLimit(job);
    jpeg_start_output(&ci, job.scansRead ? job.scansRead : ci.input_scan_number);
  }
  NoteScans(job);
}

// 254 minus the weighted inks shifted right by 7, at least 0.
inline uint8_t CmykChannel(int c, int m, int y, int k, int wc, int wm, int wy, int wk) {
  return uint8_t(std::max(0, 254 - ((wc * c + wm * m + wy * y + wk * k) >> 7)));
}

void StoreRow(TDecompressJob& job, TColor32* out) {
  const jpeg_decompress_struct& ci = job.cinfo;
  const JDIMENSION width = ci.output_width;
  const uint8_t* in = job.row;
  if (ci.quantize_colors) {
    const bool gray = ci.out_color_components == 1;
    for (JDIMENSION x = 0; x < width; ++x) {
      const int index = in[x];
      out[x] = gray ? Color32(ci.colormap[0][index], ci.colormap[0][index], ci.colormap[0][index])
                    : Color32(ci.colormap[0][index], ci.colormap[1][index], ci.colormap[2][index]);
    }
    return;
  }
  if (job.keepCmyk) {
    std::memcpy(out, in, size_t(width) * 4);
    return;
  }
  if (job.transform) {
    cmsDoTransform(job.transform, in, job.converted, width);
    const uint8_t* c = job.converted;
    for (JDIMENSION x = 0; x < width; ++x, c += 3)
      out[x] = Color32(c[0], c[1], c[2]);
    return;
  }
  switch (ci.out_color_space) {
    case JCS_GRAYSCALE:
      for (JDIMENSION x = 0; x < width; ++x)
        out[x] = Color32(in[x], in[x], in[x]);
      break;
    case JCS_CMYK:
      for (JDIMENSION x = 0; x < width; ++x, in += 4) {
        const int c = 255 - in[0], m = 255 - in[1], y = 255 - in[2], k = 255 - in[3];
        out[x] = Color32(CmykChannel(c, m, y, k, 111, 2, 7, 36), CmykChannel(c, m, y, k, 30, 87, 15, 30),
                         CmykChannel(c, m, y, k, 15, 44, 80, 24));
      }
      break;
    default:
      for (JDIMENSION x = 0; x < width; ++x, in += 3)
        out[x] = Color32(in[0], in[1], in[2]);
      break;
  }
}

void StepReadRows(void* p) {
  auto& job = *static_cast<TDecompressJob*>(p);
  jpeg_decompress_struct& ci = job.cinfo;
  while (ci.output_scanline < ci.output_height) {
    const JDIMENSION y = ci.output_scanline;
    JSAMPROW rows[1] = {job.row};
    if (jpeg_read_scanlines(&ci, rows, 1) != 1) break;
    StoreRow(job, job.pixels + size_t(y) * ci.output_width);
  }
  if (ci.buffered_image) {
    jpeg_finish_output(&ci);
    // The scans past those read are not to be read: the decompression ends without them.
    if (job.scansRead) return;
  }
  jpeg_finish_decompress(&ci);
}

// Reads the rows of the components into the job's samples.
void StepReadSamples(void* p) {
  auto& job = *static_cast<TDecompressJob*>(p);
  jpeg_decompress_struct& ci = job.cinfo;
  jpeg_start_decompress(&ci);
  const size_t rowBytes = size_t(ci.output_width) * size_t(ci.output_components);
  while (ci.output_scanline < ci.output_height) {
    JSAMPROW row = job.samples + size_t(ci.output_scanline) * rowBytes;
    if (jpeg_read_scanlines(&ci, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&ci);
}

// Reads every scan of the data for the warnings their damage gives: the entropy-coded data are decoded
// in full, but only the luminance (or first) component is turned into samples, at an eighth of the size
// (one value per block), and nothing is kept.
void StepCheckScans(void* p) {
  auto& job = *static_cast<TDecompressJob*>(p);
  jpeg_decompress_struct& ci = job.cinfo;
  ci.scale_num = 1;
  ci.scale_denom = 8;
  ci.dct_method = JDCT_IFAST;
  ci.do_fancy_upsampling = FALSE;
  ci.do_block_smoothing = FALSE;
  if (ci.jpeg_color_space == JCS_YCbCr || ci.jpeg_color_space == JCS_GRAYSCALE)
    ci.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&ci);
  NoteScans(job);
  JSAMPARRAY rows = (*ci.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&ci), JPOOL_IMAGE,
                                            ci.output_width * JDIMENSION(ci.output_components), 1);
  while (ci.output_scanline < ci.output_height)
    if (jpeg_read_scanlines(&ci, rows, 1) != 1) break;
  jpeg_finish_decompress(&ci);
}

void ReportProgressOf(TDecompressJob& job, int percent) {
  const auto now = std::chrono::steady_clock::now();
  if (percent == job.lastPercent || now - job.lastReport < std::chrono::milliseconds(500)) return;
  job.lastPercent = percent;
  job.lastReport = now;
  bool failed = false;
  try {
    if (job.owner->OnProgress) job.owner->OnProgress(job.owner, TProgressStage::psRunning, percent);
  } catch (...) {
    job.pending = std::current_exception();
    failed = true;
  }
  // Back to RunGuarded; the exception is raised from there.
  if (failed) {
    job.err.aborted = true;
    std::longjmp(job.err.jump, 1);
  }
}

void ReportDecodeProgress(j_common_ptr cinfo) {
  auto* job = static_cast<TDecompressJob*>(cinfo->client_data);
  const jpeg_progress_mgr& pm = *cinfo->progress;
  const int passes = std::max(1, pm.total_passes);
  const double pass = pm.pass_limit > 0 ? double(pm.pass_counter) / double(pm.pass_limit) : 0.0;
  ReportProgressOf(*job, int((pm.completed_passes + pass) * 100.0 / passes));
}

// The compressor and its steps.
struct TCompressJob {
  jpeg_compress_struct cinfo{};
  TJpegErrorMgr err{};
  bool created = false;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;

  const TBitmap32* bitmap = nullptr;
  uint8_t* row = nullptr;
  int quality = 90;
  bool grayscale = false;
  bool progressive = false;
  bool customDensity = false;
  int dpiX = 72;
  int dpiY = 72;

  TCompressJob() { InitErrorMgr(err); }
  ~TCompressJob() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
  TCompressJob(const TCompressJob&) = delete;
  TCompressJob& operator=(const TCompressJob&) = delete;
};

void StepCompress(void* p) {
  auto& job = *static_cast<TCompressJob*>(p);
  jpeg_compress_struct& ci = job.cinfo;
  ci.err = &job.err.pub;
  jpeg_create_compress(&ci);
  job.created = true;
  jpeg_mem_dest(&ci, &job.out, &job.outSize);
  ci.image_width = JDIMENSION(job.bitmap->Width());
  ci.image_height = JDIMENSION(job.bitmap->Height());
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  jpeg_set_defaults(&ci);
  if (job.customDensity) {
    ci.density_unit = 1;
    ci.X_density = UINT16(std::clamp(job.dpiX, 1, 65535));
    ci.Y_density = UINT16(std::clamp(job.dpiY, 1, 65535));
  }
  jpeg_set_quality(&ci, std::clamp(job.quality, 1, 100), TRUE);
  if (job.grayscale) jpeg_set_colorspace(&ci, JCS_GRAYSCALE);
  if (job.progressive) jpeg_simple_progression(&ci);
  jpeg_start_compress(&ci, TRUE);
  while (ci.next_scanline < ci.image_height) {
    const TColor32* src = job.bitmap->ScanLine(int(ci.next_scanline));
    uint8_t* dst = job.row;
    for (JDIMENSION x = 0; x < ci.image_width; ++x, dst += 3) {
      dst[0] = RedComponent(src[x]);
      dst[1] = GreenComponent(src[x]);
      dst[2] = BlueComponent(src[x]);
    }
    JSAMPROW rows[1] = {job.row};
    if (jpeg_write_scanlines(&ci, rows, 1) != 1) break;
  }
  jpeg_finish_compress(&ci);
}

// Resolution of a JFIF density.
void DensityToDpi(const jpeg_decompress_struct& ci, int& dpiX, int& dpiY) {
  switch (ci.density_unit) {
    case 0:
      dpiX = dpiY = 0;
      break;
    case 1:
      dpiX = ci.X_density;
      dpiY = ci.Y_density;
      break;
    case 2:
      dpiX = int(std::nearbyint(ci.X_density * 2.54));
      dpiY = int(std::nearbyint(ci.Y_density * 2.54));
      break;
    default:
      break;
  }
}

// A transform from the decoder's output to 8-bit RGB, or none when the profile does not fit it.
cmsHTRANSFORM MakeTransform(const std::vector<uint8_t>& profile, J_COLOR_SPACE outSpace) {
  switch (outSpace) {
    case JCS_RGB:
      return ProfileToSrgbTransform(profile, TYPE_RGB_8, cmsSigRgbData).release();
    case JCS_CMYK:
      // Stored CMYK is inverted (0 is full ink), as the writers of such files store it.
      return ProfileToSrgbTransform(profile, TYPE_CMYK_8_REV, cmsSigCmykData).release();
    case JCS_GRAYSCALE:
      // Gray rows become RGB rows of their own buffer, never written back into the one-byte rows.
      return ProfileToSrgbTransform(profile, TYPE_GRAY_8, cmsSigGrayData).release();
    default:
      return nullptr;
  }
}

}  // namespace

std::vector<uint8_t> AssembleIccProfile(const std::vector<std::span<const uint8_t>>& app2Segments) {
  static constexpr char kIcc[] = "ICC_PROFILE";  // 11 characters and a zero byte
  int count = -1;
  std::vector<std::span<const uint8_t>> chunks(256);
  int collected = 0;
  for (const auto& segment : app2Segments) {
    if (segment.size() <= 14 || std::memcmp(segment.data(), kIcc, 11) != 0) continue;
    const int sequence = segment[12];
    if (count < 0) count = segment[13];
    // Chunks count from 1; a repeated number would make a profile of the wrong length.
    if (sequence < 1 || sequence > count || !chunks[size_t(sequence)].empty()) continue;
    chunks[size_t(sequence)] = segment.subspan(14);
    ++collected;
  }
  std::vector<uint8_t> profile;
  if (count <= 0 || collected != count) return profile;
  for (int i = 1; i <= count; ++i)
    profile.insert(profile.end(), chunks[size_t(i)].begin(), chunks[size_t(i)].end());
  return profile;
}

namespace {

// The most memory the check of a progressive picture's scans may take: the bits it keeps of the
// coefficients (a 9000 x 5500 colour picture takes some 20 MB). Its work is bounded as the library's is.
constexpr uint64_t kProgressiveCheckMemory = uint64_t(256) << 20;

// What the scans of a progressive Huffman-coded picture lose, read without holding their coefficients
// (JpegProgressiveScans.h), told as the decode tells it (LossOf).
std::string ProgressiveDataLoss(const TDecompressJob& job) {
  const TJpegScansReading reading =
      ReadProgressiveScans(job.data, job.gaps, kProgressiveCheckMemory, kJpegScanPassLimit);
  char text[JMSG_LENGTH_MAX];
  switch (reading.Outcome) {
    case TJpegScansReading::jsoRefused:
      throw EJPEG(JpegErrorText(reading.Code, reading.Parameters));
    case TJpegScansReading::jsoTooMuch:
      throw EJpegUnchecked(
          reading.MemoryBound
              ? FormatMessageText("die Prüfung der Bilddaten bräuchte %d MB Speicher",
                                  {std::to_string((reading.MemoryNeeded + (uint64_t(1) << 20) - 1) >> 20)})
              : std::string(kJpegTooManyScansToCheck));
    case TJpegScansReading::jsoLoss:
      if (reading.DataEnded) return JpegMessageText(JWRN_JPEG_EOF);
      if (!FormatJpegMessage(reading.Code, reading.Parameters, text, sizeof text))
        std::snprintf(text, sizeof text, "JPEG-Warnung (Code: %d)", reading.Code);
      return text;
    case TJpegScansReading::jsoWhole:
      break;
  }
  return reading.DataEnded && !reading.AllRefined ? JpegMessageText(JWRN_JPEG_EOF) : std::string();
}

}  // namespace

std::string JpegDataLoss(std::span<const uint8_t> data) {
  TDecompressJob job;
  job.data = data;
  NoteSegmentGaps(job);
  job.Run(StepReadHeader);
  if (job.cinfo.progressive_mode && !job.cinfo.arith_code) return ProgressiveDataLoss(job);
  if (!RunGuarded(job.err, StepCheckScans, &job)) {
    if (job.err.tooMuchWork) throw EJpegUnchecked(kJpegTooManyScansToCheck);
    job.Raise();
  }
  return LossOf(job);
}

TJpegSamples DecodeJpegSamples(std::span<const uint8_t> data, int colorTransform, int width, int height,
                               int components) {
  TJpegSamples result;
  TDecompressJob job;
  job.data = data;
  job.Run(StepReadHeader);
  jpeg_decompress_struct& ci = job.cinfo;
  result.Width = int(ci.image_width);
  result.Height = int(ci.image_height);
  result.Components = ci.num_components;
  if (result.Width != width || result.Height != height || result.Components != components ||
      (components != 1 && components != 3 && components != 4))
    return result;
  if (components == 3)
    ci.jpeg_color_space = colorTransform == 0   ? JCS_RGB
                          : colorTransform == 1 ? JCS_YCbCr
                                                : ci.jpeg_color_space;
  if (components == 4)
    ci.jpeg_color_space = colorTransform == 0   ? JCS_CMYK
                          : colorTransform == 1 ? JCS_YCCK
                                                : ci.jpeg_color_space;
  ci.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  result.Samples.assign(size_t(width) * size_t(height) * size_t(components), 0);
  job.samples = result.Samples.data();
  job.Run(StepReadSamples);
  result.Decoded = true;
  return result;
}

TJPEGImageEx::TJPEGImageEx() : image_(std::make_shared<TJPEGDataEx>()) {}

namespace {

// Compresses the bitmap; the bytes are those of a complete JPEG file.
std::vector<uint8_t> CompressBitmap(const TBitmap32& bitmap, int quality, bool grayscale, bool progressive,
                                    bool customDensity, int dpiX, int dpiY) {
  TCompressJob job;
  std::vector<uint8_t> row(size_t(bitmap.Width()) * 3);
  job.bitmap = &bitmap;
  job.row = row.data();
  job.quality = quality;
  job.grayscale = grayscale;
  job.progressive = progressive;
  job.customDensity = customDensity;
  job.dpiX = dpiX;
  job.dpiY = dpiY;
  if (!RunGuarded(job.err, StepCompress, &job)) throw EJPEG(job.err.message);
  return std::vector<uint8_t>(job.out, job.out + job.outSize);
}

}  // namespace

void TJPEGImageEx::Assign(const TJPEGImageEx& source) {
  if (&source == this) return;
  image_ = source.image_;
  bitmap_ = source.bitmap_ ? std::make_unique<TBitmap32>(*source.bitmap_) : nullptr;
  scaledSize_.reset();
  Changed();
}

void TJPEGImageEx::Assign(const TBitmap32& source) {
  image_ = std::make_shared<TJPEGDataEx>();
  bitmap_ = std::make_unique<TBitmap32>(source);
  scaledSize_.reset();
  Changed();
}

void TJPEGImageEx::AssignTo(TBitmap32& target) {
  if (!bitmap_) {
    auto decoded = std::make_unique<TBitmap32>();
    Decode(*decoded);
    bitmap_ = std::move(decoded);
  }
  target.Assign(*bitmap_);
}

void TJPEGImageEx::DecodeInto(TBitmap32& target) {
  if (bitmap_)
    target.Assign(*bitmap_);
  else
    Decode(target);
}

bool TJPEGImageEx::Equals(const TJPEGImageEx& other) const {
  if (image_->HasData && other.image_->HasData) return image_->Data == other.image_->Data;
  return image_ == other.image_;
}

bool TJPEGImageEx::Empty() const {
  return !image_->HasData && (!bitmap_ || bitmap_->Empty());
}

int TJPEGImageEx::Width() {
  if (bitmap_) return bitmap_->Width();
  if (scale_ == TJPEGScale::jsFullSize || !image_->HasData) return image_->Width;
  if (!scaledSize_) {
    TDecompressJob job;
    job.data = image_->Data;
    job.Run(StepReadHeader);
    job.cinfo.scale_num = 1;
    job.cinfo.scale_denom = 1u << int(scale_);
    job.Run(StepCalcDimensions);
    scaledSize_ = std::make_pair(int(job.cinfo.output_width), int(job.cinfo.output_height));
  }
  return scaledSize_->first;
}

int TJPEGImageEx::Height() {
  if (bitmap_) return bitmap_->Height();
  if (scale_ == TJPEGScale::jsFullSize || !image_->HasData) return image_->Height;
  Width();
  return scaledSize_->second;
}

void TJPEGImageEx::SetWidth(int) {
  throw EInvalidGraphicOperation("Die Größe einer JPEG-Grafik kann nicht verändert werden");
}

void TJPEGImageEx::SetHeight(int) {
  throw EInvalidGraphicOperation("Die Größe einer JPEG-Grafik kann nicht verändert werden");
}

void TJPEGImageEx::LoadFromStream(TStream& stream) {
  ReadHeader(stream.ReadToEnd());
}

void TJPEGImageEx::LoadFromBytes(std::vector<uint8_t> bytes) {
  ReadHeader(std::move(bytes));
}

void TJPEGImageEx::ReadHeader(std::vector<uint8_t> bytes) {
  auto data = std::make_shared<TJPEGDataEx>();
  data->Data = std::move(bytes);
  TDecompressJob job;
  job.data = data->Data;
  job.Run(StepReadHeader);
  DensityToDpi(job.cinfo, dpiX_, dpiY_);
  data->HasData = true;
  data->Width = int(job.cinfo.image_width);
  data->Height = int(job.cinfo.image_height);
  data->Grayscale = job.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  progressiveEncoding_ = jpeg_has_multiple_scans(&job.cinfo);
  image_ = std::move(data);
  bitmap_.reset();
  scaledSize_.reset();
  Changed();
}

bool TJPEGImageEx::DecodeCmykInto(TCmykPicture& picture) {
  return Decode(picture.Samples, &picture);
}

bool TJPEGImageEx::Decode(TBitmap32& target, TCmykPicture* cmyk) {
  if (!image_->HasData) {
    if (cmyk) return false;
    target.SetSize(0, 0);
    return true;
  }
  TDecompressJob job;
  job.data = image_->Data;
  job.saveApp2 = true;
  job.owner = this;
  job.keepScansRead = true;
  warnings_.clear();
  NoteSegmentGaps(job);
  job.Run(StepReadHeader);

  jpeg_decompress_struct& ci = job.cinfo;
  if (cmyk && ci.jpeg_color_space != JCS_CMYK && ci.jpeg_color_space != JCS_YCCK) return false;
  {
    // The whole picture decides the decoder's memory, whatever the output scale. Huffman codes take at
    // least a bit for each block of 8 x 8 pixels in the first scan, so data too short for the picture
    // they announce are no picture to fill a page with.
    const TRasterDecodeScope scope(image_->Data.size(),
                                   ci.arith_code ? kBombPixelsPerByte : kJpegPixelsPerByte);
    CheckRasterSize(ci.image_width, ci.image_height);
  }
  ci.scale_num = 1;
  ci.scale_denom = 1u << int(scale_);
  ci.do_block_smoothing = smoothing_ ? TRUE : FALSE;
  if (grayscale_ && !cmyk) ci.out_color_space = JCS_GRAYSCALE;
  // YCCK pictures come out as CMYK.
  if (ci.jpeg_color_space == JCS_YCCK) ci.out_color_space = JCS_CMYK;
  job.keepCmyk = cmyk != nullptr;
  // Our bitmap has no palette form: only the 8-bit pixel format asks for a reduced palette, and
  // gray pictures keep all 256 levels.
  if (pixelFormat_ == TJPEGPixelFormat::jf8Bit && !cmyk) {
    ci.quantize_colors = TRUE;
    ci.desired_number_of_colors = 236;
  }
  if (performance_ == TJPEGPerformance::jpBestSpeed) {
    ci.dct_method = JDCT_IFAST;
    ci.dither_mode = JDITHER_ORDERED;
    ci.two_pass_quantize = FALSE;
  }
  job.Run(StepCalcDimensions);
  CheckRasterSize(ci.output_width, ci.output_height);

  std::vector<std::span<const uint8_t>> app2;
  for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 2) app2.emplace_back(m->data, m->data_length);
  std::vector<uint8_t> profile = AssembleIccProfile(app2);
  if (!profile.empty() && !ci.quantize_colors && !cmyk)
    job.transform = MakeTransform(profile, ci.out_color_space);
  if (cmyk) {
    cmyk->Inverted = ci.saw_Adobe_marker;
    cmyk->Profile = std::move(profile);
  }

  // The samples of a CMYK picture go into a target whose memory (a bitmap kept for reuse) goes first.
  if (cmyk) target = TBitmap32();
  target.SetSize(int(ci.output_width), int(ci.output_height));
  std::vector<uint8_t> row(size_t(ci.output_width) * 4);
  std::vector<uint8_t> converted(job.transform ? size_t(ci.output_width) * 3 : 0);
  job.pixels = target.Bits();
  job.row = row.data();
  job.converted = converted.data();
  if (OnProgress) OnProgress(this, TProgressStage::psStarting, 0);
  if (!RunGuarded(job.err, StepStart, &job) || !RunGuarded(job.err, StepReadRows, &job)) {
    // A cancelled decode ends quietly with what it has; everything else passes on.
    if (job.pending) {
      try {
        std::rethrow_exception(job.pending);
      } catch (const EAbort&) {
        return true;
      }
    }
    job.Raise();
  }
  std::string loss = LossOf(job);
  if (loss.empty() && job.scansRead)
    loss = FormatMessageText(kJpegScansLeftUnread, {std::to_string(job.scansRead)});
  if (!loss.empty()) warnings_.push_back(std::move(loss));
  if (OnProgress) OnProgress(this, TProgressStage::psEnding, 100);
  return true;
}

void TJPEGImageEx::Compress() {
  auto data = std::make_shared<TJPEGDataEx>();
  if (bitmap_ && !bitmap_->Empty()) {
    try {
      if (OnProgress) OnProgress(this, TProgressStage::psStarting, 0);
      data->Data = EncodeBitmap(*bitmap_);
      if (OnProgress) OnProgress(this, TProgressStage::psEnding, 100);
    } catch (const EAbort&) {
      // A cancelled compression leaves no data.
      image_ = std::make_shared<TJPEGDataEx>();
      return;
    }
    data->HasData = true;
    data->Width = bitmap_->Width();
    data->Height = bitmap_->Height();
    data->Grayscale = grayscale_;
  }
  image_ = std::move(data);
}

std::vector<uint8_t> TJPEGImageEx::EncodeBitmap(const TBitmap32& bitmap) const {
  return CompressBitmap(bitmap, quality_, grayscale_, progressiveEncoding_, useCustomResolution_, dpiX_,
                        dpiY_);
}

void TJPEGImageEx::JPEGNeeded() {
  if (!image_->HasData) Compress();
}

void TJPEGImageEx::SaveToStream(TStream& stream) {
  JPEGNeeded();
  stream.WriteBuffer(image_->Data.data(), int64_t(image_->Data.size()));
}

void TJPEGImageEx::SaveToFile(const std::filesystem::path& fileName) {
  std::vector<uint8_t> bytes;
  if (bitmap_ && !bitmap_->Empty()) {
    bytes = EncodeBitmap(*bitmap_);
  } else {
    bytes = image_->Data;
  }
  WriteFileAtomically(fileName, [&](TStream& stream) {
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    return true;
  });
}

void TJPEGImageEx::ReadData(TStream& stream) {
  uint8_t head[4];
  stream.ReadBuffer(head, 4);
  const uint32_t length = LE32(head, 0);
  if (int64_t(length) > stream.GetSize() - stream.Position())
    throw EJPEG("JPEG Fehler: das gespeicherte Bild ist länger als die Daten");
  std::vector<uint8_t> bytes(length);
  stream.ReadBuffer(bytes.data(), length);
  if (length == 0) {
    image_ = std::make_shared<TJPEGDataEx>();
    bitmap_.reset();
    Changed();
    return;
  }
  ReadHeader(std::move(bytes));
}

void TJPEGImageEx::WriteData(TStream& stream) {
  const auto length = uint32_t(image_->HasData ? image_->Data.size() : 0);
  const uint8_t head[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                           uint8_t(length >> 24)};
  stream.WriteBuffer(head, 4);
  if (length) stream.WriteBuffer(image_->Data.data(), length);
}

void TJPEGImageEx::DropBitmap() {
  // A picture that exists only as a bitmap (assigned, not yet compressed) is kept: nothing could
  // decode it again.
  if (image_->HasData) bitmap_.reset();
  Changed();
}

void TJPEGImageEx::Changed() {
  if (OnChange) OnChange(this);
}

void TJPEGImageEx::SetGrayscale(bool value) {
  if (value == grayscale_) return;
  grayscale_ = value;
  DropBitmap();
}

void TJPEGImageEx::SetCompressionQuality(int value) {
  quality_ = std::clamp(value, 1, 100);
}

void TJPEGImageEx::SetPixelFormat(TJPEGPixelFormat value) {
  if (value == pixelFormat_) return;
  pixelFormat_ = value;
  DropBitmap();
}

void TJPEGImageEx::SetPerformance(TJPEGPerformance value) {
  if (value == performance_) return;
  performance_ = value;
  DropBitmap();
}

void TJPEGImageEx::SetScale(TJPEGScale value) {
  if (value == scale_) return;
  scale_ = value;
  scaledSize_.reset();
  DropBitmap();
}

void TJPEGImageEx::SetSmoothing(bool value) {
  if (value == smoothing_) return;
  smoothing_ = value;
  DropBitmap();
}
