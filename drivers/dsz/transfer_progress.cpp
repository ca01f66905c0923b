// SPDX-License-Identifier: MIT
#include "dsz/transfer_progress.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/disk/disk_names.h"

namespace dsz {

namespace {

// The block size both protocols run with here: Zmodem's and Ymodem-1k's 1024 bytes.
constexpr int kBlockSize = 1024;

// The last component of a host path.
std::string hostBaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size of a regular file, or none.
bool regularFileSize(const std::string& path, std::uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// True when two names are the same but for the case of ASCII letters (lrzsz's rz writes a name
// that comes in capitals alone in lower case).
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The name lrzsz's -E gave a file because `base` existed: "base.N". "" when it is not one.
std::string renamedFrom(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot + 1), name.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  return digits ? name.substr(0, dot) : "";
}

}  // namespace

std::string lastDosName(const std::string& dosPath) {
  const std::size_t slash = dosPath.find_last_of("\\:");
  return slash == std::string::npos ? dosPath : dosPath.substr(slash + 1);
}

TransferProgress::TransferProgress(Direction direction, Protocol protocol,
                                   std::vector<FileResult> toSend, std::string receiveDir,
                                   DosPathsOf dosPathsOf, double now)
    : direction_(direction),
      protocol_(protocol),
      receiveDir_(std::move(receiveDir)),
      dosPathsOf_(std::move(dosPathsOf)),
      states_(toSend.size(), State::waiting),
      fileStarted_(toSend.size(), now),
      lineEnded_(toSend.size(), -1),
      startedAt_(now) {
  std::vector<std::size_t> unnamed;
  for (FileResult& file : toSend) {
    file.blockSize = kBlockSize;
    if (file.dosPath.empty()) unnamed.push_back(files_.size());
    files_.push_back(file);
  }
  nameFiles(unnamed, {});
}

std::vector<std::string> TransferProgress::dosPathsOf(
    const std::vector<std::string>& hostPaths) const {
  std::vector<std::string> dos =
      dosPathsOf_ ? dosPathsOf_(hostPaths) : std::vector<std::string>(hostPaths.size());
  dos.resize(hostPaths.size());
  for (std::size_t i = 0; i < dos.size(); ++i) {
    if (dos[i].empty()) dos[i] = hostBaseName(hostPaths[i]);
  }
  return dos;
}

void TransferProgress::nameFiles(const std::vector<std::size_t>& which,
                                 const std::map<std::size_t, std::string>& cameAs) {
  // A few hundred at a time: a big batch's paths are never all copied at once.
  constexpr std::size_t kAtOnce = 512;
  std::vector<std::string> paths;
  for (std::size_t from = 0; from < which.size(); from += kAtOnce) {
    const std::size_t to = std::min(which.size(), from + kAtOnce);
    paths.clear();
    for (std::size_t k = from; k < to; ++k) paths.push_back(files_.hostPath(which[k]));
    const std::vector<std::string> dos = dosPathsOf(paths);
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t i = which[k];
      const std::string& dosPath = dos[k - from];
      files_.setDosName(i, lastDosName(dosPath));
      files_.setDosPath(i, dosPath);
      if (direction_ == Direction::receive && files_.hostName(i).empty()) {
        // No file can have the name: offered with none at all, or a folder's ("dir/").
        const std::string announced = files_.announcedName(i);
        const std::string name = announced.empty() ? "\"\"" : announced;
        files_.setDosName(i, name);
        files_.setDosPath(i, name);
      }
    }
  }
  paths.clear();
  for (const auto& [i, name] : cameAs) {
    const std::string path = files_.hostPath(i);
    paths.push_back(path.substr(0, path.rfind('/') + 1) + name);
  }
  const std::vector<std::string> dos = dosPathsOf(paths);
  std::size_t k = 0;
  for (const auto& [i, name] : cameAs) {
    // Kept aside: the name shown is the one it came by, stored under another.
    files_.setStoredAs(i, files_.dosName(i));
    files_.setDosName(i, lastDosName(dos[k++]));
  }
}

int TransferProgress::waitingSendFile(const std::string& name) const {
  // lrzsz sends the files in their order: the first waiting one is nearly always the one.
  int next = -1;
  for (std::size_t i = firstWaiting_; i < files_.size(); ++i) {
    if (states_[i] != State::waiting) continue;
    if (files_.hostName(i) == name) return static_cast<int>(i);
    if (next < 0) next = static_cast<int>(i);
  }
  return next;
}

void TransferProgress::leaveWaiting(std::size_t index, State state) {
  states_[index] = state;
  while (firstWaiting_ < states_.size() && states_[firstWaiting_] != State::waiting)
    ++firstWaiting_;
}

void TransferProgress::markEnded(std::size_t index) {
  leaveWaiting(index, State::ended);
  endedOrder_.push_back(static_cast<std::uint32_t>(index));
}

void TransferProgress::beginFile(const std::string& name, double now) {
  endCurrent(true, now);
  int index = -1;
  if (direction_ == Direction::send) {
    index = waitingSendFile(name);
    if (index < 0) return;  // more files than it was given: nothing to show them by
  } else {
    FileResult file;
    // Its name alone while it comes (widenPaths() makes it whole).
    file.hostPath = name;
    file.blockSize = kBlockSize;
    // Shown by the name alone while it comes: its folder's other names are looked at once,
    // when every file is in place (a listing for each file would cost a batch its square).
    // No file can have an empty name (offered with none at all, or a folder's, "dir/").
    const std::string base = hostBaseName(file.hostPath);
    file.dosName = !base.empty() ? rm::shownNameAlone(base) : name.empty() ? "\"\"" : name;
    file.announcedName = name;
    files_.push_back(file);
    states_.push_back(State::waiting);
    fileStarted_.push_back(now);
    lineEnded_.push_back(-1);
    index = static_cast<int>(files_.size()) - 1;
  }
  const auto i = static_cast<std::size_t>(index);
  if (direction_ == Direction::send) files_.setAnnouncedName(i, name);
  leaveWaiting(i, State::running);
  fileStarted_[i] = now;
  current_ = index;
  awaitingLine_ = index;
  matchLine();
}

double TransferProgress::fileSeconds(std::size_t index, double now) const {
  const double end = lineEnded_[index] >= 0 ? lineEnded_[index] : now;
  return std::max(0.0, end - fileStarted_[index]);
}

void TransferProgress::noteLineFile(std::size_t index, const LineFile& file) {
  if (lastLine_ && lastLine_->first == index) {
    applyLine(lastLine_->second, file);
    return;
  }
  const auto told = std::find_if(pendingLine_.begin(), pendingLine_.end(),
                                 [&](const LineFileAt& p) { return p.index == index; });
  if (told != pendingLine_.end()) {
    told->file = file;
  } else {
    // Files that no message ever names (a receiver's refusals) are not kept for long.
    if (pendingLine_.size() >= kPendingLineMax) pendingLine_.pop_front();
    pendingLine_.push_back({index, file});
  }
  matchLine();
}

void TransferProgress::matchLine() {
  if (awaitingLine_ < 0) return;
  const auto i = static_cast<std::size_t>(awaitingLine_);
  const std::string name = hostBaseName(files_.announcedName(i));
  const auto found = std::find_if(
      pendingLine_.begin(), pendingLine_.end(),
      [&](const LineFileAt& p) { return sameNameIgnoringCase(hostBaseName(p.file.name), name); });
  if (found == pendingLine_.end()) return;
  lastLine_.emplace(found->index, i);
  applyLine(i, found->file);
  pendingLine_.erase(pendingLine_.begin(), found + 1);
  awaitingLine_ = -1;
}

void TransferProgress::applyLine(std::size_t index, const LineFile& line) {
  FileFigures& file = files_.figures(index);
  fileStarted_[index] = line.offeredAt;
  lineEnded_[index] = line.endedAt;
  files_.setResumedFrom(index, line.startedFrom);
  if (line.sizeKnown && file.size == 0) file.size = line.size;
  file.modified = line.modified;
  if (states_[index] == State::ended && line.endedAt >= 0)
    file.seconds = fileSeconds(index, line.endedAt);
  ++changes_;
}

void TransferProgress::useProtocol(Protocol protocol) {
  if (protocol_ == protocol) return;
  protocol_ = protocol;
  ++changes_;
}

void TransferProgress::endCurrent(bool allowComplete, double now) {
  if (current_ < 0) return;
  const auto i = static_cast<std::size_t>(current_);
  FileFigures& file = files_.figures(i);
  file.seconds = fileSeconds(i, now);
  const bool whole = file.size > 0 && file.bytes >= file.size;
  file.outcome = allowComplete && whole ? FileOutcome::complete : FileOutcome::incomplete;
  markEnded(i);
  current_ = -1;
}

void TransferProgress::apply(const LrzszMessage& m, double now) {
  FileFigures* file = current_ >= 0 ? &files_.figures(static_cast<std::size_t>(current_)) : nullptr;
  switch (m.kind) {
    case MessageKind::noise:
      return;
    case MessageKind::fileStart:
      beginFile(m.name, now);
      break;
    case MessageKind::batchEnd:
      endCurrent(true, now);
      break;
    case MessageKind::progress:
    case MessageKind::fileDone:
      if (file == nullptr) return;
      if (direction_ == Direction::receive && m.total > 0) file->size = m.total;
      // Ymodem pads its last block: what went out is never more than the file.
      file->bytes =
          file->size > 0 && direction_ == Direction::send ? std::min(m.bytes, file->size) : m.bytes;
      file->seconds = fileSeconds(static_cast<std::size_t>(current_), now);
      if (m.kind == MessageKind::fileDone) {
        const auto i = static_cast<std::size_t>(current_);
        const bool whole =
            direction_ == Direction::send || file->size == 0 || file->bytes >= file->size;
        file->outcome = whole ? FileOutcome::complete : FileOutcome::incomplete;
        if (file->size == 0) file->size = file->bytes;
        markEnded(i);
        current_ = -1;
      }
      ++changes_;
      return;  // progress is shown by its figures, not as a message
    case MessageKind::blocks:
      return;
    case MessageKind::fileSkipped: {
      int index = current_;
      if (direction_ == Direction::receive && index < 0) {
        beginFile(m.name, now);
        index = current_;
      }
      if (index < 0) break;
      const auto i = static_cast<std::size_t>(index);
      files_.figures(i).outcome = FileOutcome::refused;
      if (!m.reason.empty()) files_.setError(i, m.reason);
      files_.figures(i).seconds = fileSeconds(i, now);
      markEnded(i);
      current_ = -1;
      break;
    }
    case MessageKind::fileUnreadable: {
      const int index = direction_ == Direction::send ? waitingSendFile(m.name) : -1;
      if (index < 0) break;
      const auto i = static_cast<std::size_t>(index);
      files_.figures(i).outcome = FileOutcome::failed;
      files_.setError(i, "cannot be read");
      markEnded(i);
      break;
    }
    case MessageKind::retry:
      if (file != nullptr) {
        ++file->errors;
      } else {
        ++looseErrors_;
      }
      break;
    case MessageKind::transferEnd:
      endReported_ = true;
      break;
    case MessageKind::note:
      break;
  }
  lastMessage_ = m.text;
  ++changes_;
}

void TransferProgress::noteStoredBytes(std::uint64_t bytes, double now) {
  if (current_ < 0 || direction_ != Direction::receive) return;
  FileFigures& file = files_.figures(static_cast<std::size_t>(current_));
  if (bytes == file.bytes) return;
  file.bytes = bytes;
  file.seconds = fileSeconds(static_cast<std::size_t>(current_), now);
  ++changes_;
}

bool TransferProgress::everyFileComplete() const {
  if (current_ >= 0) return false;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (states_[i] != State::ended) return false;
    const FileOutcome outcome = files_.figures(i).outcome;
    if (outcome != FileOutcome::complete && outcome != FileOutcome::storedAside) return false;
  }
  return true;
}

void TransferProgress::finish(bool clean, const std::set<std::string>& namesBefore, double now,
                              bool placedLater) {
  endCurrent(clean, now);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (states_[i] != State::waiting) continue;
    files_.figures(i).outcome = FileOutcome::failed;
    files_.setError(i, "not sent");
    markEnded(i);
  }
  firstWaiting_ = files_.size();
  ++changes_;
  if (placedLater) {
    // What became of each file is settled as it is put in place.
    taken_.assign(files_.size(), false);
    return;
  }
  widenPaths();
  std::map<std::size_t, std::string> cameAs;
  std::vector<std::size_t> which;
  if (direction_ == Direction::receive) {
    // Only what is there has a DOS path: the rest keep the names they came by.
    which = checkStored(namesBefore, cameAs);
  } else {
    which.resize(files_.size());
    for (std::size_t i = 0; i < which.size(); ++i) which[i] = i;
  }
  nameFiles(which, cameAs);
}

std::vector<std::size_t> TransferProgress::checkStored(const std::set<std::string>& namesBefore,
                                                       std::map<std::size_t, std::string>& cameAs) {
  std::vector<std::size_t> found;
  // The names announced, and the folder's names, are gathered only when a file needs them:
  // a big batch whose files are all where they were announced needs neither.
  std::optional<std::unordered_set<std::string>> claimed;
  const auto claimedNames = [&]() -> std::unordered_set<std::string>& {
    if (!claimed) {
      claimed.emplace();
      for (std::size_t i = 0; i < files_.size(); ++i) claimed->insert(files_.hostName(i));
    }
    return *claimed;
  };
  std::optional<std::set<std::string>> inFolder;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    FileFigures& file = files_.figures(i);
    std::uint64_t stored = 0;
    bool there = regularFileSize(files_.hostPath(i), stored);
    if (!there) {
      // A name that holds a line end reaches us cut at it: the file is the one new name
      // that begins with what came.
      if (!inFolder) inFolder = regularFilesIn(receiveDir_);
      const std::string begun = files_.hostName(i);
      for (const std::string& name : *inFolder) {
        if (namesBefore.count(name) || claimedNames().count(name) || !name.starts_with(begun))
          continue;
        files_.setHostPath(i, receiveDir_ + "/" + name);
        claimedNames().insert(name);
        there = regularFileSize(files_.hostPath(i), stored);
        break;
      }
    }
    if (!there) {
      if (file.outcome == FileOutcome::complete || file.outcome == FileOutcome::incomplete) {
        file.outcome = FileOutcome::failed;
        files_.setError(i, "nothing of it was kept");
      }
      continue;
    }
    found.push_back(i);
    if (file.outcome == FileOutcome::incomplete) file.bytes = stored;
    if (file.outcome == FileOutcome::complete && stored != file.bytes) {
      file.outcome = FileOutcome::incomplete;
      file.bytes = stored;
    }
    // lrzsz's -E kept an existing file (from before, or from earlier in the batch) and
    // stored this one as "NAME.N".
    const std::string original = renamedFrom(files_.hostName(i));
    if (file.outcome != FileOutcome::complete || original.empty()) continue;
    if (namesBefore.count(original) != 0 || claimedNames().count(original) != 0) {
      cameAs[i] = original;
      file.outcome = FileOutcome::storedAside;
    }
  }
  return found;
}

Announced TransferProgress::announced(const std::string& name) {
  const int i = untakenNamed(hostBaseName(name));
  if (i >= 0 && files_.announcedName(static_cast<std::size_t>(i)) == name) {
    const FileFigures& file = files_.figures(static_cast<std::size_t>(i));
    return {file.size, file.modified};
  }
  // Not the next file of that name: any file announced so.
  Announced found;
  for (std::size_t k = 0; k < files_.size(); ++k) {
    const FileFigures& file = files_.figures(k);
    if ((file.size > 0 || file.modified != 0) && files_.announcedName(k) == name)
      found = {file.size, file.modified};
  }
  return found;
}

int TransferProgress::untakenNamed(const std::string& base) {
  while (firstUntaken_ < files_.size() && taken_[firstUntaken_]) ++firstUntaken_;
  // Files are put in place in the order lrzsz announced them: the next one is the one.
  if (!index_ && firstUntaken_ < files_.size() && files_.hostName(firstUntaken_) == base) {
    return static_cast<int>(firstUntaken_);
  }
  if (!index_) {
    // Out of that order: the files not taken yet, by name, the first of each name and after
    // each the next one of its name.
    index_.emplace();
    index_->nextOf.assign(files_.size(), kNone);
    for (std::size_t i = files_.size(); i-- > firstUntaken_;) {
      if (taken_[i]) continue;
      auto [it, fresh] =
          index_->firstOf.try_emplace(files_.hostName(i), static_cast<std::uint32_t>(i));
      if (!fresh) {
        index_->nextOf[i] = it->second;
        it->second = static_cast<std::uint32_t>(i);
      }
    }
  }
  const auto it = index_->firstOf.find(base);
  if (it == index_->firstOf.end()) return -1;
  // Those taken since are passed over (and left behind for the next look).
  while (it->second != kNone && taken_[it->second]) it->second = index_->nextOf[it->second];
  return it->second == kNone ? -1 : static_cast<int>(it->second);
}

void TransferProgress::settleOne(FileResult p) {
  int match = untakenNamed(p.dosName);
  if (match < 0) {
    // A name that holds a line end reached us cut at it.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (taken_[i]) continue;
      const std::string begun = files_.hostName(i);
      if (p.dosName.size() > begun.size() && p.dosName.starts_with(begun) &&
          p.dosName[begun.size()] == '\n') {
        match = static_cast<int>(i);
        break;
      }
    }
  }
  if (match < 0) {
    // Nothing announced it (a file a killed run left): it comes after the announced ones.
    files_.push_back(FileResult{});
    taken_.push_back(false);
    if (index_) index_->nextOf.push_back(kNone);
    match = static_cast<int>(files_.size()) - 1;
  }
  const auto m = static_cast<std::size_t>(match);
  taken_[m] = true;
  FileFigures& file = files_.figures(m);
  if (files_.announcedName(m).empty()) files_.setAnnouncedName(m, p.dosName);
  file.bytes = p.bytes;
  file.outcome = p.outcome;
  files_.setError(m, std::move(p.error));
  files_.setStoredAs(m, {});
  files_.setStoredWhy(m, std::move(p.storedWhy));
  if (file.size == 0 &&
      (p.outcome == FileOutcome::complete || p.outcome == FileOutcome::storedAside)) {
    file.size = p.bytes;
  }
  if (p.hostPath.empty()) {
    // Not put in place: it has no DOS name of its own yet.
    files_.setHostPath(m, receiveDir_ + "/" + p.dosName);
    const std::string shown = rm::shownNameAlone(p.dosName);
    files_.setDosName(m, shown);
    files_.setDosPath(m, shown);
  } else {
    files_.setHostPath(m, p.hostPath);
    named_.push_back(settledOrder_.size());
    if (!p.storedAs.empty()) cameAs_[settledOrder_.size()] = p.dosName;
  }
  settledOrder_.push_back(static_cast<std::uint32_t>(m));
}

void TransferProgress::endSettling() {
  // The placed files first, in the order they were placed; the files announced that never
  // reached the folder (refused, or skipped) after them, as they were. The files are moved
  // into that order where they are, so that no second list of them is ever held.
  std::vector<std::uint32_t> order = std::move(settledOrder_);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (taken_[i]) continue;
    order.push_back(static_cast<std::uint32_t>(i));
    FileFigures& file = files_.figures(i);
    if (direction_ == Direction::receive && !pathsWide_)
      files_.setHostPath(i, receiveDir_ + "/" + files_.hostPath(i));
    if (file.outcome == FileOutcome::complete || file.outcome == FileOutcome::incomplete) {
      file.outcome = FileOutcome::failed;
      files_.setError(i, "nothing of it was kept");
    }
  }
  taken_ = {};
  index_.reset();
  pathsWide_ = true;
  files_.permute(order);
  nameFiles(named_, cameAs_);
  named_ = {};
  cameAs_.clear();
  firstUntaken_ = 0;
  states_.assign(files_.size(), State::ended);
  fileStarted_.resize(files_.size(), startedAt_);
  lineEnded_.resize(files_.size(), -1);
  lastLine_.reset();
  awaitingLine_ = -1;
  endedOrder_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) endedOrder_[i] = static_cast<std::uint32_t>(i);
  current_ = -1;
  ++changes_;
}

void TransferProgress::widenPaths() {
  if (direction_ != Direction::receive || pathsWide_) return;
  pathsWide_ = true;
  for (std::size_t i = 0; i < files_.size(); ++i)
    files_.setHostPath(i, receiveDir_ + "/" + files_.hostPath(i));
}

std::set<std::string> regularFilesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::uint64_t size = 0;
    if (regularFileSize(dir + "/" + e->d_name, size)) names.insert(e->d_name);
  }
  ::closedir(d);
  return names;
}

}  // namespace dsz
