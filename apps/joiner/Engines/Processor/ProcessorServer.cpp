#include "apps/joiner/Engines/Processor/ProcessorServer.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <new>
#include <system_error>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Document/Info/MetadataXMP.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/PageRange.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Platform/SystemPlatform.h"
#include "apps/joiner/Engines/Processor/Linearizer.h"
#include "apps/joiner/Engines/Processor/Qpdf/QpdfOperations.h"
#include "printer/Protocol.h"
#include "printer/VendrelConfig.h"

namespace {

// A description (XMP packet) for the module, through our XMP model: a join's made fit for the new
// document as the built-in engine's join makes it, or stating the entries of the document information.
std::optional<std::string> RewriteMetadata(const std::string& bytes,
                                           const IQpdfOperations::TInfoEntries* info, bool* furtherPackets) {
  TPdfXMPPacket packet;
  if (!packet.TryLoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}))
    return std::nullopt;
  if (furtherPackets) *furtherPackets = packet.HeldFurtherPackets();
  if (!info) {
    PrepareCarriedMetadata(packet);
    return packet.SaveToString();
  }
  // Only the entries given: the other properties stay as they are.
  TPdfDictInfo entries;
  std::vector<std::string> defaults;
  for (const TPdfDictionary::TEntry& entry : entries.Entries())
    defaults.push_back(entry.Key);
  for (const std::string& key : defaults)
    entries.DeleteKey(key);
  for (const auto& [key, value] : *info)
    entries.AddUnicodeString(std::string_view(key).substr(1), value);
  packet.SetDocumentInfo(entries, false);
  return packet.SaveToString();
}

// The operations module, loaded on the first operation: beside the program, else in the folder the
// build put it in (for the tests, which run from another folder).
IQpdfOperations& QpdfOperations() {
  static const std::unique_ptr<IQpdfOperations> operations = []() -> std::unique_ptr<IQpdfOperations> {
    std::string why;
    for (const std::string& folder : {GetSystemPlatform().GetProgramPath(), std::string(KV_MODULE_DIR "/")}) {
      void* module = ::dlopen((folder + kQpdfModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        if (why.empty()) why = ::dlerror();
        continue;
      }
      using TCreate = IQpdfOperations* (*)();
      if (auto create = reinterpret_cast<TCreate>(::dlsym(module, kQpdfModuleEntry))) {
        std::unique_ptr<IQpdfOperations> created(create());
        created->SetMetadataRewriter(&RewriteMetadata);
        created->SetTextStrings({[](const std::string& bytes) { return PdfTextStringToUnicode(bytes); },
                                 [](const std::string& text) { return UnicodeToPdfTextString(text); }});
        return created;
      }
    }
    return nullptr;
  }();
  if (!operations)
    throw Exception(std::string("Der PDF-Prozessor kann nicht geladen werden: ") + kQpdfModuleName);
  return *operations;
}

// Runs the module's write of the output: a failure of the output itself (the module raises the system's
// error number) is said as the built-in engine says it, naming the output, with the cause in the run's
// language.
void WriteThrough(const std::string& output, const std::function<void()>& write) {
  try {
    write();
  } catch (const std::system_error& error) {
    throw EWriteError(FileWriteErrorText(output, SystemErrorText(error.code().value())));
  }
}

// Writes beside the output and puts the file in place once complete.
void WriteReplacing(const std::string& output, const std::function<void(int)>& write) {
  TAtomicFile file(output, EngineOutputOptions());
  WriteThrough(output, [&] { write(file.Descriptor()); });
  file.Commit();
}

// The library's errors carry the file and the place; every error becomes ours, but memory that ran out,
// which the caller says in its own words.
template <typename Call>
auto Served(Call call) {
  try {
    return call();
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw Exception(error.what());
  }
}

}  // namespace

void LinearizePdfFile(const std::string& inputFileName, const std::string& outputFileName,
                      const std::string& password, const std::function<bool()>& cancelled) {
  // Opened with the owner password, the copy keeps the encryption it had.
  LinearizeInOwnProcess(inputFileName, outputFileName, password, cancelled);
}

namespace {

class TQpdfProcessorServer : public IPdfProcessorServer {
 public:
  explicit TQpdfProcessorServer(TPdfProcessorType type) : type_(type) {}

  void Initialize(const std::string& printerName) override {
    const bool is7 = type_ >= TPdfProcessorType::ptProcessor70;
    if (printerName != (is7 ? "Korvalen Vendrel 7" : "Korvalen Vendrel 6"))
      throw Exception("Unbekannter Drucker: " + printerName);
    initialized_ = true;
  }

  bool IsEncrypted(const std::string& inputFileName) override {
    CheckInitialized();
    return Served([&] { return QpdfOperations().IsEncrypted(inputFileName); });
  }

  void Decrypt(const std::string& inputFileName, const std::string& outputFileName,
               const std::string& password) override {
    CheckInitialized();
    Served([&] { QpdfOperations().Decrypt(inputFileName, outputFileName, password, &WriteReplacing); });
  }

  void MergeBatch(const std::vector<std::string>& inputFileNames, const std::string& outputFileName,
                  const TMergeItemEvent& onItem, const std::vector<std::string>& pageRanges,
                  const TProcessorJoinFile& file) override {
    CheckInitialized();
    Served([&] {
      // The pages each range selects, by the rule of the built-in engine.
      const auto selectPages = [&pageRanges](size_t index, int64_t pageCount) {
        const int32_t count = int32_t(std::min<int64_t>(pageCount, INT32_MAX));
        const TPageSelection selection =
            ParsePageRange(index < pageRanges.size() ? pageRanges[index] : std::string(), count);
        std::vector<int64_t> pages;
        if (selection.All) {
          for (int64_t page = 0; page < count; ++page)
            pages.push_back(page);
        } else {
          pages.assign(selection.Indexes.begin(), selection.Indexes.end());
        }
        return pages;
      };
      TQpdfJoinFinish finish;
      finish.Info = file.Info;
      if (file.Encryption) {
        const TProcessorJoinFile::TEncryption& e = *file.Encryption;
        if (e.Encryption < -1 || e.Encryption > 3) throw Exception("Unbekannte Verschlüsselung");
        finish.Encryption = TQpdfEncryption{e.UserPassword, e.OwnerPassword, e.Encryption, e.Privileges};
      }
      // The join's one write: beside the output, in its place once the owner has looked at it.
      const auto writeFile = [&](const std::string& output, const std::function<void(int)>& write) {
        TAtomicWriteOptions options = EngineOutputOptions();
        options.KeepReplaced = file.KeepReplaced;
        TAtomicFile written(output, options);
        WriteThrough(output, [&] { write(written.Descriptor()); });
        if (file.BeforeCommit && !file.BeforeCommit(written.Stream().DescriptorPath().string())) return;
        written.Commit();
      };
      QpdfOperations().Merge(inputFileNames, outputFileName, onItem, selectPages, finish, writeFile);
    });
  }

  void Linearize(const std::string& inputFileName, const std::string& outputFileName,
                 const std::optional<std::string>& password,
                 const std::function<bool()>& cancelled) override {
    CheckInitialized();
    LinearizePdfFile(inputFileName, outputFileName, password.value_or(""), cancelled);
  }

  void Encrypt(const std::string& inputFileName, const std::string& outputFileName,
               const std::string& userPassword, const std::string& ownerPassword, int32_t encryption,
               uint32_t privileges) override {
    CheckInitialized();
    if (encryption < -1 || encryption > 3) throw Exception("Unbekannte Verschlüsselung");
    Served([&] {
      QpdfOperations().Encrypt(inputFileName, outputFileName, userPassword, ownerPassword, encryption,
                               privileges, &WriteReplacing);
    });
  }

  void SetDocumentInfo(const std::string& inputFileName, const std::string& outputFileName,
                       const std::string& title, const std::string& author, const std::string& subject,
                       const std::string& keywords) override {
    CheckInitialized();
    Served([&] {
      QpdfOperations().SetDocumentInfo(
          inputFileName, outputFileName,
          {{"/Title", title}, {"/Author", author}, {"/Subject", subject}, {"/Keywords", keywords}},
          &WriteReplacing);
    });
  }

 private:
  void CheckInitialized() const {
    if (!initialized_) throw Exception("Der PDF-Prozessor ist nicht initialisiert.");
  }

  TPdfProcessorType type_;
  bool initialized_ = false;
};

class TQpdfProcessorFactory : public IPdfProcessorFactory {
 public:
  explicit TQpdfProcessorFactory(TRegistry registry) : registry_(std::move(registry)) {}

  std::unique_ptr<IPdfProcessorServer> Connect(TPdfProcessorType type) override {
    const int printer = PrinterVersionOfProcessor(type);
    if (printer < 0) throw Exception("Unbekannte Version des PDF-Prozessors");
    std::vector<std::string> missing;
    if (!CheckComClassesRegistered(registry_, {vendrel::kServerVersions[size_t(printer)].PrinterClass},
                                   missing))
      throw Exception(std::string("Klasse nicht registriert: ") +
                      vendrel::kServerVersions[size_t(printer)].Text);
    return std::make_unique<TQpdfProcessorServer>(type);
  }

 private:
  TRegistry registry_;
};

}  // namespace

int PrinterVersionOfProcessor(TPdfProcessorType type) {
  // The printer versions run 6.0, 6.1, 6.2, ...; there is no processor 6.1.
  const int ordinal = static_cast<int>(type);
  if (ordinal <= 0 || ordinal > static_cast<int>(TPdfProcessorType::ptProcessor703)) return -1;
  return ordinal == 1 ? 0 : ordinal;
}

std::shared_ptr<IPdfProcessorFactory> MakeQpdfProcessorFactory(TRegistry registry) {
  return std::make_shared<TQpdfProcessorFactory>(std::move(registry));
}
