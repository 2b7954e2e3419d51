#include "printer/server/OfficeInstance.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Common/LockedFolders.h"

namespace fs = std::filesystem;

namespace {

// What the helper sends back is a line of a few words; a longer one is cut there.
constexpr size_t kMaxLine = 64 * 1024;

void HelperSetup(gpointer data) {
  // A group of its own: the helper starts the office in it, and ending the instance kills the group.
  setpgid(0, 0);
  // It goes with the server, however the server ends (it takes its office with it).
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != *static_cast<const pid_t*>(data)) _exit(127);
}

// The folder where the office puts its local sockets, and the prefix of this user's.
const fs::path kOfficeSocketFolder = "/tmp";

std::string OfficeSocketPrefix() {
  return "OSL_PIPE_" + std::to_string(getuid()) + "_";
}

// This user's office sockets now in the socket folder, and the links there to the sockets of offices
// that run apart from the folder (which the helper makes).
std::set<std::string> OfficeSockets() {
  std::set<std::string> names;
  const std::string prefix = OfficeSocketPrefix();
  std::error_code ec;
  for (fs::directory_iterator it(kOfficeSocketFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat info {};
    if (name.rfind(prefix, 0) == 0 && lstat(it->path().c_str(), &info) == 0 &&
        (S_ISSOCK(info.st_mode) || S_ISLNK(info.st_mode)) && info.st_uid == getuid())
      names.insert(name);
  }
  return names;
}

// True while a process accepts connections on the socket.
bool SocketListened(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return true;
  std::copy(path.native().begin(), path.native().end(), address.sun_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool listened = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return listened;
}

// Removes the office sockets that came with an instance and died with it: a killed office never
// removes its own. A socket some other process still listens on stays, and a link stays unless it
// leads into the instance's own folder: another server's office may have made its link and not yet
// its socket.
void RemoveDeadOfficeSockets(const std::set<std::string>& before, const fs::path& ownFolder) {
  for (const std::string& name : OfficeSockets()) {
    if (before.count(name)) continue;
    const fs::path path = kOfficeSocketFolder / name;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
      const fs::path target = fs::read_symlink(path, ec);
      const std::string own = ownFolder.string() + "/";
      if (!ec && !ownFolder.empty() && target.string().rfind(own, 0) == 0) unlink(path.c_str());
      continue;
    }
    // The killed processes close their sockets as the kernel tears them down: a short wait.
    bool listened = SocketListened(path);
    for (int i = 0; listened && i < 10; ++i) {
      g_usleep(20 * 1000);
      listened = SocketListened(path);
    }
    if (!listened) unlink(path.c_str());
  }
}

}  // namespace

// A link whose instance folder is gone outlived its office: the server or the helper was killed before
// either could remove it. A link into a folder that exists may be an office's that is starting.
void TOfficeInstance::RemoveLinksOfEndedOffices() {
  for (const std::string& name : OfficeSockets()) {
    const fs::path path = kOfficeSocketFolder / name;
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) continue;
    const fs::path target = fs::read_symlink(path, ec);
    const fs::path sockets = target.parent_path();
    if (ec || !target.is_absolute() || sockets.filename() != "sockets" ||
        sockets.parent_path().filename().string().rfind(kOfficeFolderPrefix, 0) != 0)
      continue;
    struct stat info {};
    if (lstat(sockets.parent_path().c_str(), &info) != 0 && errno == ENOENT) unlink(path.c_str());
  }
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

void TOfficeInstance::Deliver(TConversion::TDone done, TConversionResult result) {
  // Always from the main loop, so a caller never sees its callback run inside its own call.
  using TCall = std::pair<TConversion::TDone, TConversionResult>;
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<TCall> call(static_cast<TCall*>(data));
        if (call->first) call->first(std::move(call->second));
        return G_SOURCE_REMOVE;
      },
      new TCall(std::move(done), std::move(result)));
}

uint64_t TOfficeInstance::Convert(const TProgram& program, const fs::path& input, const fs::path& output,
                                  const TConversionOptions& options, TLimits limits,
                                  TConversion::TDone done) {
  const uint64_t ticket = nextTicket_++;
  queue_.push_back({ticket, program, input, output, options, limits, std::move(done)});
  Next();
  return ticket;
}

void TOfficeInstance::Next() {
  if (busy_) return;
  if (queue_.empty()) {
    // An instance nobody needs for a while goes; the next document starts a new one.
    if (pid_ && !idle_ && idleMs_ > 0)
      idle_ = g_timeout_add(
          static_cast<guint>(idleMs_),
          [](gpointer data) -> gboolean {
            auto* self = static_cast<TOfficeInstance*>(data);
            self->idle_ = 0;
            if (!self->busy_) self->End();
            return G_SOURCE_REMOVE;
          },
          this);
    return;
  }
  if (idle_) {
    g_source_remove(idle_);
    idle_ = 0;
  }
  busy_ = true;
  const TRequest& request = queue_.front();
  idleMs_ = request.Limits.IdleMs;
  if (pid_ && !(program_ == request.Program)) End();  // the configuration names other programs now
  if (pid_)
    ArmTimeout(request.Limits.ConversionMs, "the conversion did not end in time and was stopped");
  else
    ArmTimeout(request.Limits.StartMs, "the office did not start in time and was stopped");
  if (!pid_) {
    std::string why;
    if (!Start(request.Program, why)) {
      Finish(-36, why);
      return;
    }
  }
  if (ready_) Send();
}

void TOfficeInstance::ArmTimeout(int ms, const char* message) {
  if (timeout_) g_source_remove(timeout_);
  timeoutMessage_ = message;
  timeout_ = g_timeout_add(
      static_cast<guint>(ms > 0 ? ms : 1),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<TOfficeInstance*>(data);
        self->timeout_ = 0;
        // A hung office takes no further document: it goes, and the next document
        // starts a new one.
        self->End();
        self->Finish(-17, self->timeoutMessage_);
        return G_SOURCE_REMOVE;
      },
      this);
}

bool TOfficeInstance::Start(const TProgram& program, std::string& why) {
  std::string reason;
  RemoveLinksOfEndedOffices();
  folderLock_ = CreateLockedFolder(tempRoot_, kOfficeFolderPrefix, folder_, reason);
  if (folderLock_ < 0) {
    why = "no private folder for the office: " + reason;
    return false;
  }
  socketsBefore_ = OfficeSockets();
  std::string helper = program.Helper, soffice = program.Soffice, folder = folder_.string(),
              memory = std::to_string(std::max(program.MemoryMb, 0)),
              own = std::to_string(std::max(program.HelperMemoryMb, 0));
  char* argv[] = {helper.data(), soffice.data(), folder.data(), memory.data(), own.data(), nullptr};
  const pid_t server = getpid();
  gint in = -1, out = -1;
  GError* error = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(folder.c_str(), argv, nullptr, flags, HelperSetup,
                                const_cast<pid_t*>(&server), &pid_, &in, &out, nullptr, &error)) {
    why = "cannot start " + helper + ": " + (error ? error->message : "");
    g_clear_error(&error);
    pid_ = 0;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
    close(folderLock_);
    folderLock_ = -1;
    return false;
  }
  program_ = program;
  toHelper_ = in;
  fromHelper_ = g_io_channel_unix_new(out);
  g_io_channel_set_close_on_unref(fromHelper_, TRUE);
  g_io_channel_set_encoding(fromHelper_, nullptr, nullptr);
  g_io_channel_set_buffered(fromHelper_, FALSE);
  readWatch_ = g_io_add_watch(
      fromHelper_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<TOfficeInstance*>(data);
        char buffer[4096];
        const ssize_t n = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
        if (n <= 0) {
          self->readWatch_ = 0;
          self->OnHelperEnd();
          return G_SOURCE_REMOVE;
        }
        self->pending_.append(buffer, size_t(n));
        for (size_t eol; (eol = self->pending_.find('\n')) != std::string::npos;) {
          const std::string line = self->pending_.substr(0, eol);
          self->pending_.erase(0, eol + 1);
          const GPid before = self->pid_;
          self->OnLine(line);
          if (self->pid_ != before) return G_SOURCE_REMOVE;  // the instance ended: End removed the watch
        }
        if (self->pending_.size() > kMaxLine) self->pending_.clear();
        return G_SOURCE_CONTINUE;
      },
      this);
  g_child_watch_add(
      pid_,
      [](GPid pid, gint, gpointer) {
        // Only reaps: the helper's end shows on its output first.
        g_spawn_close_pid(pid);
      },
      nullptr);
  return true;
}

void TOfficeInstance::Send() {
  const TRequest& request = queue_.front();
  if (!WriteAll(toHelper_, OfficeRequest(request.Input, request.Output, request.Options) + "\n")) {
    End();
    Finish(-33, "the office instance does not take requests");
    return;
  }
  convertingSince_ = g_get_monotonic_time();
  if (onConverting_) onConverting_();
}

void TOfficeInstance::OnLine(const std::string& line) {
  const auto rest = [&](size_t skip) { return line.size() > skip ? line.substr(skip) : std::string(); };
  if (!ready_) {
    if (line == "ready") {
      ready_ = true;
      if (!busy_) return;
      // Started: the document's own limit begins now.
      ArmTimeout(queue_.front().Limits.ConversionMs, "the conversion did not end in time and was stopped");
      Send();
    } else if (line.starts_with("failed")) {
      End();
      if (busy_) Finish(-36, "the office did not start: " + rest(7));
    }
    return;
  }
  if (!busy_) return;
  if (line == "ok") {
    Finish(-1, {});
  } else if (line.starts_with("died")) {
    End();
    Finish(-33, "the office ended during the conversion: " + rest(5));
  } else if (line.starts_with("damaged")) {
    // A document that no import of the office reads, or one it cannot open: what is wrong with it.
    Finish(-37, "the document is damaged", rest(8));
  } else if (line == "password") {
    Finish(-53, "the document is locked with a password", "password");
  } else if (line.starts_with("error")) {
    Finish(-4, rest(6));
  }
}

void TOfficeInstance::OnHelperEnd() {
  End();
  if (busy_) Finish(-33, "the office instance ended");
}

void TOfficeInstance::Finish(int code, std::string message, std::string damage) {
  if (!busy_ || queue_.empty()) return;
  if (timeout_) {
    g_source_remove(timeout_);
    timeout_ = 0;
  }
  TRequest request = std::move(queue_.front());
  queue_.pop_front();
  busy_ = false;
  convertingSince_ = 0;
  TConversionResult result;
  result.ConversionError = code;
  result.Message = std::move(message);
  result.Damage = std::move(damage);
  if (code == -1) result.Pdf = request.Output;
  Deliver(std::move(request.Done), std::move(result));
  Next();
}

void TOfficeInstance::Cancel(uint64_t ticket) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->Ticket != ticket) continue;
    if (busy_ && it == queue_.begin()) {
      End();
      Finish(-20, "the conversion was cancelled");
      return;
    }
    TConversionResult result;
    result.ConversionError = -20;
    result.Message = "the conversion was cancelled";
    Deliver(std::move(it->Done), std::move(result));
    queue_.erase(it);
    return;
  }
}

void TOfficeInstance::End() {
  if (idle_) {
    g_source_remove(idle_);
    idle_ = 0;
  }
  if (readWatch_) {
    g_source_remove(readWatch_);
    readWatch_ = 0;
  }
  if (pid_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    pid_ = 0;
    RemoveDeadOfficeSockets(socketsBefore_, folder_);
  }
  if (toHelper_ >= 0) {
    close(toHelper_);
    toHelper_ = -1;
  }
  if (fromHelper_) {
    g_io_channel_unref(fromHelper_);
    fromHelper_ = nullptr;
  }
  pending_.clear();
  ready_ = false;
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
  if (folderLock_ >= 0) close(folderLock_);
  folderLock_ = -1;
}

void TOfficeInstance::Stop() {
  if (timeout_) {
    g_source_remove(timeout_);
    timeout_ = 0;
  }
  End();
  queue_.clear();
  busy_ = false;
  convertingSince_ = 0;
}

uint64_t TOfficePool::Convert(const TOfficeInstance::TProgram& program, const fs::path& input,
                              const fs::path& output, const TConversionOptions& options,
                              TOfficeInstance::TLimits limits, TConversion::TDone done) {
  instances_ = std::clamp(limits.Instances, 1, kMaxOfficeInstances);
  const uint64_t ticket = nextTicket_++;
  waiting_.push_back({ticket, program, input, output, options, limits, std::move(done)});
  Dispatch();
  return ticket;
}

TOfficePool::TSlot* TOfficePool::FreeSlot(int64_t now) {
  // A running instance that is free takes it: it needs no start.
  for (int i = 0; i < instances_ && i < int(slots_.size()); ++i)
    if (!slots_[i]->Ticket && slots_[i]->Instance->Running()) return slots_[i].get();
  // Another one starts only while every other is held by its document, converting it for a while: most
  // documents take a moment, and the next one is better served by the instance that is about to be free,
  // or about to have started, than by an office start.
  TSlot* idle = nullptr;
  for (int i = 0; i < instances_; ++i) {
    if (i == int(slots_.size())) {
      slots_.push_back(std::make_unique<TSlot>());
      slots_.back()->Instance = std::make_unique<TOfficeInstance>(tempRoot_);
      slots_.back()->Instance->SetOnConverting([this] { DispatchIn(0); });
    }
    TSlot& slot = *slots_[i];
    const int64_t since = slot.Instance->ConvertingSince();
    if (!slot.Ticket) {
      if (!idle) idle = &slot;
    } else if (since == 0 || now - since < int64_t(kOfficeHeldMs) * 1000) {
      return nullptr;
    }
  }
  return idle;
}

void TOfficePool::Take(TSlot& slot) {
  TWaiting request = std::move(waiting_.front());
  waiting_.pop_front();
  slot.Ticket = request.Ticket;
  // The slot is free again once its result is delivered, from the main loop.
  slot.InstanceTicket =
      slot.Instance->Convert(request.Program, request.Input, request.Output, request.Options, request.Limits,
                             [this, slot = &slot, ticket = request.Ticket,
                              done = std::move(request.Done)](TConversionResult result) {
                               if (slot->Ticket == ticket) slot->Ticket = slot->InstanceTicket = 0;
                               Dispatch();
                               if (done) done(std::move(result));
                             });
}

void TOfficePool::Dispatch() {
  if (heldTimer_) {
    g_source_remove(heldTimer_);
    heldTimer_ = 0;
  }
  // Instances past the pool's size (the configuration made it smaller) go once they are free.
  for (size_t i = size_t(instances_); i < slots_.size(); ++i)
    if (!slots_[i]->Ticket) slots_[i]->Instance->Stop();
  const int64_t now = g_get_monotonic_time();
  while (!waiting_.empty()) {
    TSlot* slot = FreeSlot(now);
    if (!slot) break;
    Take(*slot);
  }
  if (waiting_.empty()) return;
  // Look again when every busy instance will have been held long enough for another to start; an
  // instance that is starting says when it begins to convert (SetOnConverting).
  int64_t due = now;
  bool canGrow = int(slots_.size()) < instances_;
  for (int i = 0; i < instances_ && i < int(slots_.size()); ++i) {
    const int64_t since = slots_[i]->Instance->ConvertingSince();
    if (!slots_[i]->Ticket)
      canGrow = true;
    else if (since == 0)
      return;
    else
      due = std::max(due, since + int64_t(kOfficeHeldMs) * 1000);
  }
  if (canGrow) DispatchIn((due - now) / 1000 + 1);
}

void TOfficePool::DispatchIn(int64_t ms) {
  if (heldTimer_) g_source_remove(heldTimer_);
  heldTimer_ = g_timeout_add(
      guint(std::max<int64_t>(ms, 0)),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<TOfficePool*>(data);
        self->heldTimer_ = 0;
        self->Dispatch();
        return G_SOURCE_REMOVE;
      },
      this);
}

void TOfficePool::Cancel(uint64_t ticket) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->Ticket != ticket) continue;
    TConversionResult result;
    result.ConversionError = -20;
    result.Message = "the conversion was cancelled";
    TOfficeInstance::Deliver(std::move(it->Done), std::move(result));
    waiting_.erase(it);
    return;
  }
  for (const auto& slot : slots_)
    if (slot->Ticket == ticket) return slot->Instance->Cancel(slot->InstanceTicket);
}

void TOfficePool::Stop() {
  if (heldTimer_) {
    g_source_remove(heldTimer_);
    heldTimer_ = 0;
  }
  waiting_.clear();
  for (const auto& slot : slots_) {
    slot->Instance->Stop();
    slot->Ticket = slot->InstanceTicket = 0;
  }
}
