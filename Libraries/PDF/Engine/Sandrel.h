// TSandrel, the joining and splitting engine: joins the documents of a TDocumentList into one target
// PDF document and writes it, and cuts PDF files into parts (SandrelSplit.cpp).
//
// The engine runs wholly on the calling thread and reports through its events; only the cancel flag is
// set from another thread, so it is atomic.
//
// Safety and memory:
// - Nothing on disk is touched before every input has been read: the target is written to a new file
//   in the target's folder that replaces the target only when the save succeeded. A cancelled or
//   failed run leaves an existing target as it was. An output that is one of the inputs is refused.
// - A cancel requested before MergeFiles runs is kept; only a new engine starts uncancelled.
// - An empty input list, or a run in which no item added a page, is an error instead of an empty file.
// - Each source document is opened, copied and freed before the next one is opened, so a join holds
//   one source file open at a time whatever the number of inputs.
#pragma once

#include "Common/TextFormat.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/PageLabelCopy.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/DocumentList.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/ImagePage.h"
#include "Libraries/PDF/Engine/JoinPasswords.h"
#include "Libraries/PDF/Engine/PageRange.h"
#include "Libraries/PDF/File/CopyObjects.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"

class TBitmap32;
class TImagePagePipeline;
class TOutlineIndex;
struct TPageRepeatBudget;
struct TDecodedPicture;
class TPdfObjPageAttributes;
class TPdfStream;
class TRasterFormat;

class EMergerException : public Exception {
 public:
  using Exception::Exception;
};

// The OCR handler raises it when a picture is left without text for a cause the run must report (its
// language is not installed and was not fetched): the page is made without text, and the engine warns
// once for the file, naming its pages so left and the cause.
class EImageOcrSkipped : public EMergerException {
 public:
  using EMergerException::EMergerException;
};

using TPercent = int32_t;  // 0 .. 100
enum TPdfSplitMode : uint8_t { smBurst, smAtPage, smAfterNPages, smEvenOdd };

// One recognised word: the start of its baseline in page points from the lower left corner.
struct TMergerOcrChar {
  struct {
    float X = 0;
    float Y = 0;
  } Position;
  float FontSize = 0;
  std::string Text;
  // The length of the word's box along its baseline, in points; 0 when unknown. A word with a width is
  // stretched to it, so that selecting and searching highlight what the picture shows.
  float Width = 0;
};

// Source object number to target object number, for the document being copied.
using TVisitedRefs = TPdfObjectIdMap;

using TMergerStatusEvent = std::function<void(TObject* sender, const std::string& msg)>;
using TMergerProgressEvent = std::function<void(TObject* sender, TPercent percent)>;
using TMergerPasswordEvent =
    std::function<void(TObject* sender, const std::string& fileName, std::string& password, bool& cancel)>;
using TNeedPDFConversionEvent = std::function<void(TObject* sender, const std::string& fileName,
                                                   std::string& pdfFileName, std::string& pageRange)>;
// Recognises the words of a picture shown on a page of pageWidth x pageHeight points, at the resolution
// of its pixels (OcrResolution: the file's, or 300 dots per inch where it states none or an absurd one;
// not the page's, whose sides have bounds); the words' positions are in page points from the lower left
// corner.
using TMergerImageOcrEvent =
    std::function<bool(TObject* sender, TBitmap32& image, float pageWidth, float pageHeight,
                       TOcrResolution resolution, std::vector<TMergerOcrChar>& ocrCharacters)>;
using TPostProcessingEvent = std::function<void(TObject* sender, TPdfDocument& document)>;
// The new target is complete and about to take the name target; written names it for reading.
using TReplaceTargetEvent =
    std::function<void(TObject* sender, const std::string& target, const std::string& written)>;
// The new target is about to take the name of an existing file, which still has it: the handler keeps
// that file (in the trash) and returns what takes the keeping back (Common/AtomicFile.h, KeepReplaced).
using TReplacedFileEvent = std::function<std::function<void()>(TObject* sender, const std::string& target,
                                                               const TReplacedFile& replaced)>;

// Texts of the engine.
// Inputs opened and read by the system ahead while the join works on an earlier one (TInputsAhead).
inline constexpr int32_t kMergeReadAheadItems = 4;

inline constexpr const char* kMergeNoOutputFile = "Keine Ausgabedatei angegeben";
inline constexpr const char* kMergeNoInputFiles = "Keine Eingabedateien angegeben";
// An existing output whose folder does not let it be replaced: the output and the system's cause.
inline constexpr const char* kMergeOutputNotReplaceable =
    "Die Ausgabedatei kann nicht ersetzt werden: \"%s\" (%s)";
// An output that is no file the join could replace, said as what it is.
inline constexpr const char* kMergeOutputIsFolder = "Die Ausgabedatei ist ein Ordner: \"%s\"";
inline constexpr const char* kMergeOutputIsDanglingLink =
    "Die Ausgabedatei ist ein Verweis auf eine Datei, die es nicht gibt: \"%s\"";
inline constexpr const char* kMergeOutputIsLink =
    "Die Ausgabedatei ist ein Verweis; er wird weder ersetzt noch wird durch ihn geschrieben: \"%s\"";
inline constexpr const char* kMergeOutputIsNoRegularFile =
    "Die Ausgabedatei ist keine gewöhnliche Datei (FIFO, Gerät oder Socket): \"%s\"";
// The refusal of an output the engine may not replace (OutputRefusal, EngineFiles.h), said as what it is;
// empty when it may.
std::string OutputRefusalText(const std::string& outputFile);
inline constexpr const char* kMergeOutputIsInput = "Ausgabedatei ist zugleich Eingabedatei: \"%s\"";
inline constexpr const char* kMergeNotFound = "Dokument nicht gefunden: \"%s\"";
inline constexpr const char* kMergeUnsupportedType = "Dateityp \"%s\" nicht unterstützt.";
inline constexpr const char* kMergeOpenFailed = "PDF-Dokument konnte nicht geöffnet werden (\"%s\"): %s";
inline constexpr const char* kMergeEncrypted =
    "PDF-Dokument \"%s\" ist verschlüsselt und konnte nicht geöffnet werden.";
inline constexpr const char* kMergeNoPages = "PDF-Dokument enthält keine Seiten";
inline constexpr const char* kMergeItemNoPages = "PDF-Dokument enthält keine Seiten (\"%s\")";
// A page range of which no part selects a page of its input (the input is left out), and the parts of a
// range that select none while others do: the range or the parts, the input and its number of pages.
inline constexpr const char* kMergeRangeSelectsNothing =
    "Der Seitenbereich \"%s\" wählt keine Seite von \"%s\" aus (Seiten im Dokument: %d).";
inline constexpr const char* kMergeRangePartsSelectNothing =
    "Seitenbereich von \"%s\", ohne Seite: %s (Seiten im Dokument: %d).";
// What is said of an input's page range in a document of pageCount pages, the same by every engine: the
// parts that select no page (Warning), or, where none selects one, the range (Error; the input gives no
// page). Both empty where every part selects a page, the range is blank or the document has no page.
struct TPageRangeFinding {
  std::string Warning;
  std::string Error;
};
TPageRangeFinding PageRangeFinding(const std::string& input, std::string_view range, int32_t pageCount);
// An item that failed for a cause whose text does not name it: the file and the cause.
inline constexpr const char* kMergeItemFailed = "Dokument \"%s\" konnte nicht zusammengeführt werden: %s";
// An item that failed after some of its pages were in the target: the join ends and writes nothing,
// so that no part of it stands in the file.
inline constexpr const char* kMergeItemPartlyRead =
    "Dokument \"%s\" konnte nur zum Teil gelesen werden, die Zusammenführung wurde abgebrochen: %s";
// Memory ran out while an input was read or joined (the input), or while the join was written (the
// output): said so, not by the library's name of the error.
inline constexpr const char* kMergeNoMemory = "Nicht genug Arbeitsspeicher, um \"%s\" zusammenzuführen";
inline constexpr const char* kMergeWriteNoMemory = "Nicht genug Arbeitsspeicher, um \"%s\" zu schreiben";
inline constexpr const char* kSplitCarryTooLarge =
    "Gliederung und Formular von \"%s\" sind zu umfangreich für so viele Teile; weitere Teile erhalten "
    "keine Lesezeichen und Formularfelder.";
// The attachments of a source whose copies in every part would outgrow the split's bound: the file and
// the number of parts. The parts go without them.
inline constexpr const char* kSplitAttachmentsTooLarge =
    "Die angehängten Dateien von \"%s\" sind zu umfangreich, um sie in jeden der %d Teile zu kopieren; die "
    "Teile erhalten sie nicht.";
// A split after page n of a file of n pages or fewer: the file and n. The second part would be empty.
inline constexpr const char* kSplitTooFewPages =
    "PDF-Dokument \"%s\" hat nicht mehr als %d Seiten und wird nicht aufgeteilt.";
// A part whose name a part written before in the same run has (two inputs of one name, or "a.pdf" and
// "a1.pdf" both giving "a11.pdf"): the earlier part and the name the later one got instead.
inline constexpr const char* kSplitPartRenamed =
    "Der Teil \"%s\" wurde in diesem Lauf schon geschrieben; der nächste Teil dieses Namens heißt \"%s\".";
// No free name for such a part: the name. The input's error; its earlier parts stay.
inline constexpr const char* kSplitNoFreePartName = "Für den Teil \"%s\" ist kein freier Name zu finden.";
// A file that was there before the split and that a part replaced: the file.
inline constexpr const char* kSplitReplacedExisting =
    "Die vorhandene Datei \"%s\" wurde durch einen Teil ersetzt; die bisherige liegt im Papierkorb.";
inline constexpr const char* kMergeImageNotLoaded = "Bild \"%s\" konnte nicht geladen werden.";
// A picture joined as its reader decoded it despite damage, with the reader's warning.
inline constexpr const char* kMergeImageDamaged =
    "Bild \"%s\" ist beschädigt und wurde so weit wie möglich gelesen: %s";
// A JPEG file passed through whose picture data were too large to be checked: the file and why.
inline constexpr const char* kMergeImageUnchecked = "Bild \"%s\" wurde ungeprüft übernommen: %s";
// Pages of a picture file that cannot be read while its others can (their compression is one the reader
// lacks, their data lie outside the file), left out: the file, its pages (from 1) and why; one warning
// for each cause, with the singular for one page.
inline constexpr const char* kMergeImagePageLeftOut = "Bild \"%s\": die Bildseite %s wurde ausgelassen: %s";
inline constexpr const char* kMergeImagePagesLeftOut =
    "Bild \"%s\": die Bildseiten %s wurden ausgelassen: %s";
// Why a picture joined as its file stores it, too large for a bitmap, is left without text: its size.
inline constexpr const char* kMergeImageTooLargeForOcr =
    "das Bild ist mit %d x %d Pixeln zu groß für die Texterkennung";
// Image pages left without their text layer: the file, its pages (from 1) and why.
inline constexpr const char* kMergeImageNoText = "Bild \"%s\" bleibt ohne Text (Bildseiten %s): %s";
// What a PDF/A-1b save removed or changed in what a reader shows, and each rule the written file breaks (it
// then claims no conformance); the second part names the page and the input it came from.
inline constexpr const char* kMergePdfARemoved = "Für PDF/A-1b entfernt: %s";
inline constexpr const char* kMergePdfAChanged = "Für PDF/A-1b geändert: %s";
inline constexpr const char* kMergePdfANotMet =
    "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: %s";
// Where a finding was met, each a whole pattern of its own so that a catalogue translates every part.
inline constexpr const char* kMergePdfAAtPage = "%s (Seite %d)";
inline constexpr const char* kMergePdfAAtInput = "%s (aus \"%s\")";
inline constexpr const char* kMergePdfAAtPageOfInput = "%s (Seite %d, aus \"%s\")";
// An attachment of an input whose own key is unknown (no password for it): the join goes without it.
inline constexpr const char* kMergeAttachmentLeftOut =
    "Anhang \"%s\" in \"%s\" wurde ausgelassen: er kann ohne sein Kennwort nicht entschlüsselt werden.";
// A page of an input whose object cannot be read: an empty page of its size stands in its place.
inline constexpr const char* kMergePageUnreadable =
    "Seite %d in \"%s\" kann nicht gelesen werden und wurde durch eine leere Seite ersetzt.";
// An input the reader found damaged: the file and one thing it met or mended (RepairText), one warning
// for each.
inline constexpr const char* kMergeInputRepaired =
    "PDF-Dokument \"%s\" ist beschädigt und wurde beim Lesen repariert: %s.";
// Pages (from 1, runs joined) and parts of an input whose objects or content the file lost in part: what
// of them could be read whole was taken.
inline constexpr const char* kMergePageDamaged =
    "PDF-Dokument \"%s\": Seite %s ist beschädigt; von ihr wurde übernommen, was ganz gelesen werden konnte.";
inline constexpr const char* kMergePagesDamaged =
    "PDF-Dokument \"%s\": die Seiten %s sind beschädigt; von ihnen wurde übernommen, was ganz gelesen werden "
    "konnte.";
inline constexpr const char* kMergePartDamaged =
    "PDF-Dokument \"%s\" ist beschädigt, übernommen wurde nur, was davon ganz gelesen werden konnte: %s";
// A feature of an input (VersionFeatures.h) the version chosen for the written file does not know: the
// input, the feature, the version it came with and the version written.
inline constexpr const char* kMergeFeatureAboveVersion =
    "PDF-Dokument \"%s\" enthält %s (erst ab PDF %s); die Datei wurde wie gewählt als PDF %s geschrieben.";
// What the reader met or mended, said in kMergeInputRepaired.
std::string RepairText(TPdfRepair repair);
// Pages (from 0) as the user counts them, runs joined: "1-3, 5".
std::string PageListText(const std::vector<int32_t>& pages);
// Places of an input's page tree that repeat a page more often than a join keeps apart: they stay out.
inline constexpr const char* kMergePagesLeftOut =
    "%d Seiten in \"%s\" wiederholen eine Seite öfter, als eine Zusammenführung übernimmt, und wurden "
    "ausgelassen.";
// A part of an input's catalog, of its /Names or of its pages that the join does not carry (CatalogCopy.h
// names the part): the input and the part.
inline constexpr const char* kMergeNotCarried = "Nicht übernommen aus \"%s\": %s";
// Named destinations of an input that the join leaves out, since an earlier input holds their names or
// their pages were not taken: the input, their number and the first of their names.
inline constexpr const char* kMergeDestinationsLeftOut =
    "Nicht übernommen aus \"%s\": %d benannte Ziele, deren Name schon vergeben oder deren Seite nicht "
    "übernommen ist: %s";
// A signed field of an input: its signature cannot survive a join (it signs the bytes of its own file).
inline constexpr const char* kMergeSignatureRemoved =
    "Die Signatur \"%s\" in \"%s\" bleibt beim Zusammenführen nicht gültig: ihr Wert wurde entfernt, das "
    "Feld und seine Ansicht bleiben.";
inline constexpr const char* kSplitSignatureRemoved =
    "Die Signatur \"%s\" in \"%s\" bleibt beim Aufteilen nicht gültig: ihr Wert wurde entfernt, das Feld "
    "und seine Ansicht bleiben.";
// A form field of an input whose name an earlier input's field holds: it was renamed, so that the two
// keep their own values (the name, the input, the new name).
inline constexpr const char* kMergeFieldRenamed =
    "Das Formularfeld \"%s\" aus \"%s\" heißt in der zusammengeführten Datei \"%s\": ein Feld dieses "
    "Namens kam schon aus einem anderen Dokument.";
// The join is written as PDF 2.0 with the RC4 encryption that was chosen for it.
inline constexpr const char* kMergeRc4InPdf20 =
    "PDF 2.0 sieht die Verschlüsselung RC4 nicht mehr vor: manche Leseprogramme öffnen die Datei nicht.";
inline constexpr const char* kMergeStatusPdf = "PDF-Dokument \"%s\" wird zusammengeführt.";
inline constexpr const char* kMergeStatusDocument = "Dokument \"%s\" wird zusammengeführt..";
inline constexpr const char* kMergeStatusPage = "Seite %d wird angefügt.";
inline constexpr const char* kMergeStatusImage = "Bild \"%s\" wird zusammengeführt..";
inline constexpr const char* kMergeStatusSaving = "PDF-Dokument wird gespeichert.";
inline constexpr const char* kSplitStatus = "PDF-Dokument \"%s\" wird aufgeteilt..";
inline constexpr const char* kSplitStatusOdd = "PDF-Dokument \"%s\" wird aufgeteilt in ungerade Seiten..";
inline constexpr const char* kSplitStatusEven = "PDF-Dokument \"%s\" wird aufgeteilt in gerade Seiten..";

// Round(position / total * 100) with halves to even; 0 when total is 0.
TPercent PercentOf(int64_t position, int64_t total);

// The warning for the named destinations of the input a join leaves out (kMergeDestinationsLeftOut): their
// number and the first few names; empty when there are none.
std::string DestinationsLeftOutText(const std::string& input, const std::vector<std::string>& names);

class TStreamedJoin;
class TSourceCheck;
class TListedSource;
class TListedSources;

class TSandrel : public TObject {
 public:
  // With a document the engine adds to it and leaves it to the caller; without, it makes and owns a new
  // empty one.
  explicit TSandrel(TPdfDocument* document = nullptr);
  ~TSandrel() override;
  TSandrel(const TSandrel&) = delete;
  TSandrel& operator=(const TSandrel&) = delete;

  // The whole join. True when the target was written, False when the run was cancelled; failures raise.
  bool MergeFiles(const TDocumentList& inputFiles, const std::string& outputFile, bool abortOnError);
  // opened: the file, opened already by the caller (TFileProtocolHandler::SourceStream), else nullptr.
  void AppendPDFDocument(const std::string& fileName, const std::string& pageRange,
                         std::unique_ptr<TStream> opened = nullptr);
  // An empty list selects every page.
  void AppendDocument(TPdfDocument& source, const TPageIndexArray& pages);
  void AppendDocument(TPdfDocument& source, const TPageSelection& selection);
  bool AppendPage(TPdfObjPageAttributes& page);
  bool InsertPage(TPdfObjPageAttributes& page, int32_t pageIndex);
  bool InsertPage(TPdfDocument& source, TPdfObjPageAttributes& page, int32_t pageIndex);
  // One page per selected picture of the file (see SandrelImages.cpp). True when every selected picture
  // was placed; False when no image format knows the file or a cancel came. A file whose pictures
  // cannot be read raises.
  bool AppendImages(const std::string& fileName, const std::string& pageRange);

  bool SplitBurst(const std::string& inputFile, const std::string& outputDirectory);
  // Folder form: splitAtPageNo is the last page of the first part.
  bool SplitAtPage(const std::string& inputFile, const std::string& outputDirectory, int32_t splitAtPageNo);
  // Two-file form: splitAtPageNo is the first page of the second part.
  bool SplitAtPage(const std::string& inputFile, const std::string& outputFile1,
                   const std::string& outputFile2, int32_t splitAtPageNo);
  bool SplitAfterNPages(const std::string& inputFile, const std::string& outputDirectory, int32_t nPages);
  bool SplitEvenOdd(const std::string& inputFile, const std::string& outputDirectory);

  // Thread-safe: may be called from any thread while the engine runs.
  void Cancel() { FCancelFlag = true; }
  bool Cancelled() const { return FCancelFlag; }
  // Thread-safe: the join's new file holds the output's name. From then on the join has finished,
  // whatever is asked of it later: a cancel that comes after no longer undoes what is on disk.
  bool TargetPlaced() const { return FTargetPlaced; }

  TPdfDocument& Document() const { return *FDocument; }
  // Known passwords, tried in order before the owner is asked; grows by the passwords the owner enters.
  std::vector<std::string>& PasswordList() { return FPasswords.Known(); }
  const std::vector<std::string>& OutputFiles() const { return FOutputFiles; }
  // After a join: what it made of each item of its list, in list order.
  const std::vector<TMergeItemOutcome>& ItemOutcomes() const { return FItemOutcomes; }
  // Outline entries and form fields visited for the parts of the last split: the work they cost.
  int64_t CarryVisits() const { return FCarryVisits; }
  void ClearOutputFiles() { FOutputFiles.clear(); }
  // The item being processed; the thread relays read it.
  const std::string& CurrentFilename() const { return FCurrentFilename; }

  bool ImageOCR() const { return FImageOCR; }
  void SetImageOCR(bool value) { FImageOCR = value; }
  // How many pictures of a join are decoded (and, with OCR, recognised) at a time: 1 (the default) one
  // after the other on the calling thread; more, or 0 for one per processor, on threads of their own
  // ahead of the join (without OCR at most 4; with OCR as many as the memory budget of the pictures and
  // their recognition allows at a time), so that OnImageOcr is then
  // called on several threads at once and must leave the picture as it is. Pages, their order and the
  // written bytes do not depend on it.
  unsigned ImageThreads() const { return FImageThreads; }
  void SetImageThreads(unsigned value) { FImageThreads = value; }
  TPdfSaveOptions SaveOptions() const { return FSaveOptions; }
  void SetSaveOptions(TPdfSaveOptions value) { FSaveOptions = value; }
  bool JBIG2Compression() const { return FJBIG2Compression; }
  void SetJBIG2Compression(bool value) { FJBIG2Compression = value; }
  TFontEmbeddingMode FontEmbedding() const { return FFontEmbedding; }
  void SetFontEmbedding(TFontEmbeddingMode value) { FFontEmbedding = value; }
  // On (the default), a join into the engine's own document writes the objects of each copied page to
  // the new file as soon as the page is done, where the save options allow it (see StreamedJoin.h); off,
  // the whole target stays in memory until its one save.
  bool StreamedSave() const { return FStreamedSave; }
  void SetStreamedSave(bool value) { FStreamedSave = value; }
  // The version the target of a join (and every part of a split) is written as, when the owner chose
  // one: the inputs do not raise it. A feature of an input that version does not know is named. Unset
  // (the default), the target takes the highest version of its inputs.
  using TPdfVersionPair = std::pair<int32_t, int32_t>;  // major, minor
  const std::optional<TPdfVersionPair>& ForcedVersion() const { return FForcedVersion; }
  void SetForcedVersion(std::optional<TPdfVersionPair> version) { FForcedVersion = version; }

  TMergerStatusEvent OnStatus;
  TMergerStatusEvent OnError;
  // Something the owner should know that did not stop the item (a damaged picture joined as far as it
  // could be read); the text names the file.
  TMergerStatusEvent OnWarning;
  TMergerProgressEvent OnProgress;
  TMergerPasswordEvent OnPassword;
  TNeedPDFConversionEvent OnNeedPDFConversion;
  TMergerImageOcrEvent OnImageOcr;
  TPostProcessingEvent OnPostProcessing;
  // Called when the written target is complete, right before it takes its name (whether or not a file
  // has that name); an exception raised here stops the save, and an existing file stays as it is. A
  // split calls it for every part.
  TReplaceTargetEvent OnReplaceTarget;
  // Set: an existing file that a written target replaces is handed over to be kept (in the trash) right
  // before the new file takes its name (Common/AtomicFile.h, KeepReplaced); an exception raised here
  // leaves the old file as it is and stops the save. A split names each file its parts replaced so.
  TReplacedFileEvent OnReplacedFile;
  // Called for every part of a split, a new document, before the pages go into it: what the owner sets
  // on it (information, encryption, version) is written with that part.
  TPostProcessingEvent OnSplitPart;

 private:
  void DoStatus(const std::string& text);
  void DoProgress(int64_t position, int64_t total);
  void DoError(const std::string& text);
  void DoWarning(const std::string& text);
  // The name the user gave the source: the document a converted PDF stands for, else its own file.
  const std::string& InputName(const TPdfDocument& source) const;
  // Names the page (0-based index) when it stands in for one of the source that cannot be read.
  void WarnOfStandIn(TPdfDocument& source, int32_t page);
  // Names the pages of the source's tree that were left out (PagesLeftOut), when there are any.
  void WarnOfPagesLeftOut(TPdfDocument& source);
  // Names the parts of the input's page range that select none of its pages (PageRangeFinding); raises
  // that finding where no part selects one.
  void SayPageRange(const std::string& input, const std::string& range, int32_t pageCount);
  // Names each part of the source not carried (once for parts of one thing).
  void WarnOfUncarried(TPdfDocument& source, const std::vector<std::string>& parts);
  // Names each signature of the source whose value a copy leaves out, by signatureText (field, input);
  // with taken, only those of the fields a copy through that map carries.
  void WarnOfSignatures(TPdfDocument& source, const char* signatureText,
                        const TPdfObjectIdMap* taken = nullptr);
  // Raises the target's version to the one the source stands for (its header's or its catalog's), unless
  // the owner chose the version.
  void RaiseToSourceVersion(TPdfDocument& source, TPdfDocument& target);
  // What the copies of one source met (SourceCheck.h), named once the source is copied.
  std::unique_ptr<TSourceCheck> NewSourceCheck(TPdfDocument& source);
  // Starts the check's walk of the source (opened anew: what the check found stays).
  void StartSourceWalk(TSourceCheck& check, TPdfDocument& source);
  // Names what the check found, for a file written as the version given.
  void ReportSourceCheck(const TSourceCheck& check, const TPdfVersionPair& written);
  // The PDF/A-1 output intent of the source, for the pages it gave the target, where a PDF/A-1 save
  // may keep it (ConformanceFinding.h); each profile is held once however many inputs bring it. The
  // profile, where the source's output intents are that one intent alone and the save decides whether
  // it stays; nullptr otherwise.
  std::shared_ptr<const std::vector<uint8_t>> NotePdfAIntent(TPdfDocument& source, TPdfDocument& target,
                                                             int32_t firstPage, int32_t pageCount);
  // Names the inputs whose output intent the written document does not hold (PdfAIntentsToName).
  void WarnOfReplacedIntents(TPdfDocument& document);
  // Whether the document was written under RC4 as PDF 2.0, which no longer provides for it.
  bool WrittenWithRc4InPdf20(TPdfDocument& document) const;
  // The source's password requests go to FPasswords (JoinPasswords.h), which asks OnPassword.
  void HookPasswordHandler(TPdfDocument& document);
  // Adds the name of a copied source to the target's keywords.
  void AppendKeyword(const std::string& name);
  void FlushKeywords();
  void DecryptSource(TPdfDocument& document);
  // Opens, authenticates and decrypts; False when a cancel came.
  bool OpenAndAuthenticate(TPdfDocument& document, const std::string& fileName,
                           std::unique_ptr<TStream> opened = nullptr);
  void MergeItem(const TDocumentItem& item);
  // Checks that the target can be replaced and is none of the inputs; raises otherwise.
  // identities: those of the inputs' names (InputIdentities).
  void CheckOutputFile(const TDocumentList& inputFiles,
                       const std::vector<std::optional<TInputIdentity>>& identities,
                       const std::string& outputFile) const;
  // Writes document to outputFile through a new file beside it that replaces the target at the end;
  // False when a cancel came (the target is then untouched).
  bool SaveDocument(TPdfDocument& document, const std::string& outputFile);
  // How a written target takes the name outputFile: the engine's rules, and OnReplacedFile.
  TAtomicWriteOptions TargetFileOptions(const std::string& outputFile);
  bool CopyPage(TPdfDocument& source, TPdfObjPageAttributes& page, TPdfDocument& target, int32_t pageIndex);
  // A new empty last page of the target that the source's page will fill (the pair goes into
  // FVisitedRefs, so that references to the page find it before it is copied), and its label.
  void AddPlaceholderPage(TPdfDocument& source, int32_t page, TPdfDocument& target, TPageLabelCopy& labels);

  // Image helpers (SandrelImages.cpp).
  // With pictures on several threads: the pipeline that decodes (and recognises) the pictures of the
  // list ahead.
  std::unique_ptr<TImagePagePipeline> StartImagePipeline(const TDocumentList& inputFiles);
  // Decodes picture index of the file onto a new last page; False when a cancel came. A picture the OCR
  // handler leaves without text for a cause to report adds its index to FPagesWithoutText.
  bool AppendDecodedImage(TRasterFormat& format, const std::string& fileName, int32_t index);
  // The image XObject of a decoded picture of the file, encoded by its colours; procSet gets the name
  // of its colour class (ImageB or ImageC).
  std::unique_ptr<TPdfStream> MakeImageXObject(const TDecodedPicture& picture, TRasterFormat& format,
                                               const std::string& fileName, const char*& procSet);
  // Lays the recognised words over the page as invisible text.
  void AddOcrTextLayer(TPdfObjPageAttributes& page, const std::vector<TMergerOcrChar>& words);
  // A page just completed: a streamed join writes it out now.
  void PageDone();
  // The warnings of a PDF/A-1 save of the document: what was removed and which rules the file breaks,
  // each with its page and the input that page came from.
  void ReportPdfA(const TPdfDocument& document);
  // The input a page of the target came from; empty when unknown.
  std::string InputOfPage(const TPdfDocument& document, int32_t page) const;

  // The join's progress, on one scale over the whole run that never goes back: each item by the pages it
  // gives (as the list counted them, else as the item is opened; an item not known yet counts as the
  // items known so far on average), then the save. Outside a join the operations report as they are.
  void BeginJoinProgress(const TDocumentList& inputFiles);
  // The item begins; the one before it is done.
  void BeginJoinItem(int32_t item);
  // The item being joined gives this many pages (pictures).
  void SetJoinItemPages(int64_t pages);
  // The item being joined has done this much of its work (0 to 1). Outside a join: position of total.
  void ReportItemProgress(double fraction, int64_t position, int64_t total);
  // The save of the join has done this much of its work.
  void ReportJoinSave(double fraction);
  void ReportJoinPosition(double itemFraction, double saveFraction);

  // Split helpers.
  // The warnings of one split operation (one inside another goes on with the outer one's), while it runs.
  class TSplitWarningScope;
  bool OpenSourceDocument(const std::string& fileName);
  // The two-file split at a page; each part written is appended to written, when given, under the name
  // it was written by.
  bool SplitInTwo(const std::string& inputFile, const std::string& outputFile1,
                  const std::string& outputFile2, int32_t splitAtPageNo, std::vector<std::string>* written);
  // Decides what the given number of parts carry of the open source besides its pages (the settings,
  // description, layers and attachments, each within what is left of one bound over the whole split), and
  // names, once for the source, what none of them carries.
  void PlanPartCarry(int64_t parts);
  bool WritePagesToFile(const std::string& outputFile, const TPageSelection& selection);
  // Copies the selected pages of the open source into the part with their outline entries, form fields,
  // page labels and what belongs to the whole source; notCarried receives what the part leaves behind.
  // False when a cancel came.
  bool CopyPagesToPart(const TPageSelection& selection, TPdfDocument& part,
                       std::vector<std::string>& notCarried);
  // The outline entries and form fields of the part's pages (in FVisitedRefs), within the split's budget.
  void CarryOutlineAndForm(TPdfDocument& part, std::vector<std::string>& notCarried);
  std::string PartName(const std::string& inputFile, const std::string& outputDirectory,
                       const std::string& ending) const;
  // Writes a part under the name, or, where the name holds a part this engine wrote before, under the
  // first free name "<stem> (k)<extension>" (said, naming both); name is then the file written. False
  // when a cancel came.
  bool WritePart(std::string& name, const TPageSelection& selection);
  bool IsWrittenPart(const std::string& name) const;
  // The progress of one split operation over its pages: each part's pages count twice, once as they are
  // copied and once as the part is saved. ReportSplitProgress takes the units of the part being written
  // (0 to twice its pages) and never goes back; ReportSaveProgress maps a save's percent into them.
  void ReportSplitProgress(int64_t units);
  void ReportSaveProgress(int32_t percent);

  TPdfDocument* FDocument = nullptr;
  std::unique_ptr<TPdfDocument> FOwnedDocument;
  std::string FCurrentFilename;
  TJoinPasswords FPasswords;
  TPdfSaveOptions FSaveOptions;
  // The output intent profiles the inputs brought, each held once (by its bytes' hash).
  std::unordered_multimap<size_t, std::shared_ptr<const std::vector<uint8_t>>> FIntentProfiles;
  // The inputs whose output intent a PDF/A-1 save may keep, with its profile: each is named as not
  // carried only when the written file holds another.
  std::vector<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> FPdfAIntentsToName;
  bool FJBIG2Compression = false;
  TVisitedRefs FVisitedRefs;
  // While a join runs: the files its list names more than once, each read once (ListedSources.h); and the
  // one of them being copied.
  std::unique_ptr<TListedSources> FListedSources;
  TListedSource* FListedNow = nullptr;
  // The copies of repeated pages (and stand-ins) the page trees of all inputs of one join may make.
  std::shared_ptr<TPageRepeatBudget> FRepeatBudget;
  // The input each attachment of the target came from (by its filespec dictionary's object number), so
  // that a PDF/A-1 save that removes them says whose they were.
  std::unordered_map<int32_t, std::string> FAttachmentSources;
  // What the parts of one split carry of its source's outline and form: the outline read once, and the
  // entries the parts visited so far, at most FCarryBudget; past it the parts carry none (said once).
  std::unique_ptr<TOutlineIndex> FSplitOutline;
  int64_t FSplitFormFields = 0;
  int64_t FCarryBudget = 0;
  int64_t FCarryVisits = 0;
  bool FCarryStopped = false;
  // What every part of the split carries of what belongs to the whole source; and, when that is not
  // its optional content, the source's groups, of which each part carries those its pages draw in.
  TDocumentParts FSplitParts;
  std::optional<TOptionalContentGroups> FSplitLayers;
  // The source's 0-based indexes of the pages of the part being written, in the part's order.
  std::vector<int32_t> FSplitPartPages;
  // The parts this engine wrote (device and inode), which no later part of the run replaces.
  std::set<std::pair<dev_t, ino_t>> FWrittenParts;
  // The last save handed an existing file to OnReplacedFile.
  bool FReplacedExisting = false;
  // The join's one scale (BeginJoinProgress): the pages of each item, -1 while not known; those known,
  // their sum and the sum of the items done; the item being joined; the share of the bar the save takes;
  // and the percent shown, which never goes back. Active only while MergeFiles runs.
  struct TJoinScale {
    bool Active = false;
    std::vector<int64_t> Pages;
    int64_t KnownItems = 0;
    int64_t KnownPages = 0;
    int64_t DonePages = 0;
    int32_t Item = 0;
    double SaveShare = 0;
    TPercent Shown = 0;
    bool Reported = false;
    // The estimate of an item not known yet.
    double Unknown() const { return KnownItems > 0 ? double(KnownPages) / double(KnownItems) : 1.0; }
  };
  TJoinScale FJoinScale;
  // The split operation's progress (ReportSplitProgress): its pages, those of the parts written, those
  // of the part being written, and the furthest position reported; no split runs while the total is 0.
  int64_t FSplitProgressTotal = 0;
  int64_t FSplitProgressDone = 0;
  int64_t FSplitPartSize = 0;
  int64_t FSplitProgressAt = 0;
  // While a split runs: the warnings told for its source before the part being written, and those told
  // since that part began (a part may name two things alike, as a join does).
  struct TSplitWarnings {
    std::unordered_set<std::string> Told;
    std::vector<std::string> Said;
  };
  std::optional<TSplitWarnings> FSplitWarnings;
  bool FImageOCR = false;
  unsigned FImageThreads = 1;
  TImagePagePipeline* FImagePipeline = nullptr;  // while a join with pictures on several threads runs
  TInputsAhead* FInputsAhead = nullptr;          // while a join runs
  int32_t FItemIndex = -1;                       // of the item being joined
  TFontEmbeddingMode FFontEmbedding = TFontEmbeddingMode::feDoNotChange;
  std::atomic<bool> FCancelFlag{false};
  std::atomic<bool> FTargetPlaced{false};
  std::vector<std::string> FOutputFiles;
  std::vector<TMergeItemOutcome> FItemOutcomes;
  TMergeItemOutcome* FCurrentOutcome = nullptr;  // of the item being joined
  std::optional<std::string> FKeywords;          // keywords not yet written to the target's dictionary
  // The user's document a converted PDF stands for, while it is appended: the keywords name it, not
  // the converter's file.
  std::string FConvertedFrom;
  bool FMerging = false;
  bool FStreamedSave = true;
  std::unique_ptr<TStreamedJoin> FStreamedJoin;  // while a streamed join runs
  // The pictures of the file being appended that the OCR handler left without text, and why.
  std::vector<int32_t> FPagesWithoutText;
  std::string FWithoutTextCause;
  // The inputs of the join by the first target page each added, in page order.
  std::vector<std::pair<int32_t, std::string>> FPageSources;
  // The labels of the pages the target takes, written before its save.
  TPageLabelCopy FPageLabels;
  // The named destinations of the inputs, written before the save.
  TNamedDestinationCopy FNamedDestinations;
  // A PDF/A-1 join writes a description of its own from the information: the first input's description
  // gave it its title, author and subject, and what else it said was named.
  bool FMetadataTaken = false;
  // The named destinations of a split's source, read once for all its parts.
  std::unique_ptr<TNamedDestinationIndex> FSplitNames;
  // What the parts of the split operation running met of its source, named at its end, and the version
  // its last part was written as.
  std::unique_ptr<TSourceCheck> FSplitCheck;
  TPdfVersionPair FSplitWrittenVersion{1, 3};
  std::optional<TPdfVersionPair> FForcedVersion;
};
