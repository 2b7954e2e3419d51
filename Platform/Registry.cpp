/*
 * Answers each query by parsing the whole store file afresh and searching its keys from first to
 * last; a TRegistry object holds nothing but the file name. Queries run Load, FindKey and
 * FindValue without a lock and rely on Save replacing the file in one step. Changes go through
 * Modify, which loads the store under the lock, hands it to a lambda and saves only when the
 * lambda returns true. FullPath brings the root and key of a call into the form in which keys are
 * stored.
 */
#include "Platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Platform/XdgFolders.h"

namespace {

// Both texts are held unescaped; Load and Save convert them at the file's edge.
struct TValue {
  std::string name;
  std::string value;
};

struct TKey {
  std::string path;  // with its root, e.g. "HKEY_CURRENT_USER\Software\x"
  std::vector<TValue> values;
};

using TStore = std::vector<TKey>;

const char* RootName(TRegistryRoot root) {
  switch (root) {
    case TRegistryRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case TRegistryRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case TRegistryRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

// Guards key paths and names, whose line breaks have no escape in the file and would split an
// entry. Values need no such test, since EscapeValue encodes theirs.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The full key path: the root, then the key with its outer delimiters removed.
std::string FullPath(TRegistryRoot root, std::string_view key) {
  // For CurrentUser, "\Software\x\" becomes "HKEY_CURRENT_USER\Software\x". Doubled delimiters
  // inside the key stay, and a key of delimiters only names the root itself.
  while (!key.empty() && key.front() == '\\')
    key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\')
    key.remove_suffix(1);
  std::string path = RootName(root);
  if (!key.empty()) path += "\\" + std::string(key);
  return path;
}

std::string EscapeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash must be doubled as well: "C:\new" is stored as "C:\\new", otherwise reading it
    // back would turn "\n" into a line feed.
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string UnescapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end of the text is kept as it is; before a character other than "n"
    // or "r" the backslash is dropped and the character kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads a quoted name at the start of line; returns the position after the closing quote, or npos.
size_t ParseQuotedName(std::string_view line, std::string& name) {
  // Starts behind the opening quote. For "a\"b"=x the name becomes a"b and the result is 6, the
  // position of the equals sign.
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      name += line[++i];
    } else if (line[i] == '"') {
      return i + 1;
    } else {
      name += line[i];
    }
  }
  return std::string_view::npos;
}

TStore Load(const std::filesystem::path& file) {
  TStore store;
  // A file that cannot be opened reads as an empty store, which is how the first write begins.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Accepts files with CR LF line ends. A carriage return belonging to a value is not lost, as
    // it is stored escaped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      store.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    // Entries before the first key line have no key to belong to.
    if (store.empty() || line.empty()) continue;
    std::string name;
    size_t rest;
    if (line[0] == '@') {
      rest = 1;
    } else if (line[0] == '"') {
      rest = ParseQuotedName(line, name);
      if (rest == std::string::npos) continue;
    } else {
      continue;
    }
    // The length test comes first because the line may end right after the name.
    if (rest >= line.size() || line[rest] != '=') continue;
    store.back().values.push_back({std::move(name), UnescapeValue(std::string_view(line).substr(rest + 1))});
  }
  return store;
}

// Writes only what the store holds, so lines that Load skipped are gone after the next change.
bool Save(const std::filesystem::path& file, const TStore& store) {
  std::string text;
  for (const auto& key : store) {
    text += "[" + key.path + "]\n";
    for (const auto& v : key.values)
      text += (v.name.empty() ? std::string("@") : QuoteName(v.name)) + "=" + EscapeValue(v.value) + "\n";
  }
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.NewFileMode = 0600;
  try {
    return WriteFileAtomically(file, text, options);
  } catch (const Exception&) {
    return false;
  }
}

// The pointer leads into the vector and holds only until keys are added or removed.
TKey* FindKey(TStore& store, std::string_view path) {
  for (auto& key : store)
    if (SameTextAscii(key.path, path)) return &key;
  return nullptr;
}

TValue* FindValue(TKey& key, std::string_view name) {
  for (auto& v : key.values)
    if (SameTextAscii(v.name, name)) return &v;
  return nullptr;
}

// Runs a change under the store's lock; the store is written when the change says so.
bool Modify(const std::filesystem::path& file, const std::function<bool(TStore&)>& change) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The lock needs a file of its own: Save puts a new file in place of the store, and a lock on
  // the old one would not stop a program that opens the new one.
  const std::string lockName = file.string() + ".lock";
  const int lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return false;
  bool ok = false;
  // The lock spans reading, changing and writing, so two writers cannot overwrite each other's
  // changes.
  if (::flock(lockFd, LOCK_EX) == 0) {
    TStore store = Load(file);
    ok = change(store) && Save(file, store);
    ::flock(lockFd, LOCK_UN);
  }
  ::close(lockFd);
  return ok;
}

// The character after the prefix must be a delimiter: "...\App" covers "...\App\x" but not
// "...\AppPaths".
bool IsSameOrBelow(std::string_view path, std::string_view key) {
  if (path.size() < key.size() || !SameTextAscii(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || path[key.size()] == '\\';
}

}  // namespace

TRegistry::TRegistry() : file_(DefaultFile()) {}

TRegistry::TRegistry(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path TRegistry::DefaultFile() {
  return std::filesystem::path(UserConfigDir()) / "Korvalen" / "registry.ini";
}

bool TRegistry::KeyExists(TRegistryRoot root, std::string_view key) const {
  const std::string path = FullPath(root, key);
  for (const auto& k : Load(file_))
    if (IsSameOrBelow(k.path, path)) return true;
  return false;
}

std::optional<std::string> TRegistry::ReadString(TRegistryRoot root, std::string_view key,
                                                 std::string_view name) const {
  TStore store = Load(file_);
  TKey* k = FindKey(store, FullPath(root, key));
  if (!k) return std::nullopt;
  TValue* v = FindValue(*k, name);
  if (!v) return std::nullopt;
  // An empty text here means a value stored empty, unlike nullopt for a missing one.
  return v->value;
}

bool TRegistry::WriteString(TRegistryRoot root, std::string_view key, std::string_view name,
                            std::string_view value) {
  const std::string path = FullPath(root, key);
  if (HasLineBreak(path) || HasLineBreak(name)) return false;
  return Modify(file_, [&](TStore& store) {
    TKey* k = FindKey(store, path);
    if (!k) {
      store.push_back({path, {}});
      // Taken anew after push_back, which may have moved the keys.
      k = &store.back();
    }
    if (TValue* v = FindValue(*k, name)) {
      // Only the text changes; the name keeps the letter case it was first written with.
      v->value = value;
    } else {
      k->values.push_back({std::string(name), std::string(value)});
    }
    return true;
  });
}

bool TRegistry::CreateKey(TRegistryRoot root, std::string_view key) {
  const std::string path = FullPath(root, key);
  if (HasLineBreak(path)) return false;
  return Modify(file_, [&](TStore& store) {
    // An existing key is a success too, and the store is then rewritten unchanged.
    if (!FindKey(store, path)) store.push_back({path, {}});
    return true;
  });
}

bool TRegistry::DeleteKey(TRegistryRoot root, std::string_view key) {
  const std::string path = FullPath(root, key);
  return Modify(file_, [&](TStore& store) {
    const auto before = store.size();
    // An empty key stands for the root and removes all keys under it.
    std::erase_if(store, [&](const TKey& k) { return IsSameOrBelow(k.path, path); });
    return store.size() != before;
  });
}

bool TRegistry::DeleteValue(TRegistryRoot root, std::string_view key, std::string_view name) {
  const std::string path = FullPath(root, key);
  return Modify(file_, [&](TStore& store) {
    TKey* k = FindKey(store, path);
    if (!k) return false;
    const auto before = k->values.size();
    // The key stays even when its last value goes, so KeyExists still finds it.
    std::erase_if(k->values, [&](const TValue& v) { return SameTextAscii(v.name, name); });
    return k->values.size() != before;
  });
}
