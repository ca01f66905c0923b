// SPDX-License-Identifier: MIT
#include "dsz/transfer_progress.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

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
                                   DosPathOf dosPathOf, double now)
    : direction_(direction),
      protocol_(protocol),
      receiveDir_(std::move(receiveDir)),
      dosPathOf_(std::move(dosPathOf)),
      files_(std::move(toSend)),
      states_(files_.size(), State::waiting),
      fileStarted_(files_.size(), now),
      startedAt_(now) {
  for (FileResult& file : files_) {
    file.blockSize = kBlockSize;
    if (file.dosPath.empty()) setDosNames(file);
  }
}

void TransferProgress::setDosNames(FileResult& file) const {
  if (direction_ == Direction::receive && hostBaseName(file.hostPath).empty()) {
    // No file can have the name: offered with none at all, or a folder's ("dir/").
    file.dosPath = file.dosName = file.announcedName.empty() ? "\"\"" : file.announcedName;
    return;
  }
  file.dosPath = dosPathOf_ ? dosPathOf_(file.hostPath) : "";
  if (file.dosPath.empty()) file.dosPath = hostBaseName(file.hostPath);
  file.dosName = lastDosName(file.dosPath);
}

int TransferProgress::waitingSendFile(const std::string& name) const {
  int next = -1;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (states_[i] != State::waiting) continue;
    if (hostBaseName(files_[i].hostPath) == name) return static_cast<int>(i);
    if (next < 0) next = static_cast<int>(i);
  }
  return next;
}

void TransferProgress::beginFile(const std::string& name, double now) {
  endCurrent(true, now);
  int index = -1;
  if (direction_ == Direction::send) {
    index = waitingSendFile(name);
    if (index < 0) return;  // more files than it was given: nothing to show them by
  } else {
    FileResult file;
    file.hostPath = receiveDir_ + "/" + name;
    file.blockSize = kBlockSize;
    setDosNames(file);
    files_.push_back(std::move(file));
    states_.push_back(State::waiting);
    fileStarted_.push_back(now);
    index = static_cast<int>(files_.size()) - 1;
  }
  const auto i = static_cast<std::size_t>(index);
  files_[i].announcedName = name;
  states_[i] = State::running;
  fileStarted_[i] = now;
  current_ = index;
}

void TransferProgress::endCurrent(bool allowComplete, double now) {
  if (current_ < 0) return;
  const auto i = static_cast<std::size_t>(current_);
  FileResult& file = files_[i];
  file.seconds = now - fileStarted_[i];
  const bool whole = file.size > 0 && file.bytes >= file.size;
  file.outcome = allowComplete && whole ? FileOutcome::complete : FileOutcome::incomplete;
  states_[i] = State::ended;
  current_ = -1;
}

void TransferProgress::apply(const LrzszMessage& m, double now) {
  FileResult* file = current_ >= 0 ? &files_[static_cast<std::size_t>(current_)] : nullptr;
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
      file->seconds = now - fileStarted_[static_cast<std::size_t>(current_)];
      if (m.kind == MessageKind::fileDone) {
        const auto i = static_cast<std::size_t>(current_);
        const bool whole =
            direction_ == Direction::send || file->size == 0 || file->bytes >= file->size;
        file->outcome = whole ? FileOutcome::complete : FileOutcome::incomplete;
        if (file->size == 0) file->size = file->bytes;
        states_[i] = State::ended;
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
      files_[i].outcome = FileOutcome::refused;
      if (!m.reason.empty()) files_[i].error = m.reason;
      files_[i].seconds = now - fileStarted_[i];
      states_[i] = State::ended;
      current_ = -1;
      break;
    }
    case MessageKind::fileUnreadable: {
      const int index = direction_ == Direction::send ? waitingSendFile(m.name) : -1;
      if (index < 0) break;
      const auto i = static_cast<std::size_t>(index);
      files_[i].outcome = FileOutcome::failed;
      files_[i].error = "cannot be read";
      states_[i] = State::ended;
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
  FileResult& file = files_[static_cast<std::size_t>(current_)];
  if (bytes == file.bytes) return;
  file.bytes = bytes;
  file.seconds = now - fileStarted_[static_cast<std::size_t>(current_)];
  ++changes_;
}

bool TransferProgress::everyFileComplete() const {
  if (current_ >= 0) return false;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (states_[i] != State::ended) return false;
    if (files_[i].outcome != FileOutcome::complete && files_[i].outcome != FileOutcome::storedAside)
      return false;
  }
  return true;
}

void TransferProgress::finish(bool clean, const std::set<std::string>& namesBefore, double now) {
  endCurrent(clean, now);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (states_[i] != State::waiting) continue;
    files_[i].outcome = FileOutcome::failed;
    files_[i].error = "not sent";
    states_[i] = State::ended;
  }
  if (direction_ == Direction::receive) checkStored(namesBefore);
  for (FileResult& file : files_) {
    if (file.storedAs.empty()) setDosNames(file);
  }
  ++changes_;
}

void TransferProgress::checkStored(const std::set<std::string>& namesBefore) {
  const std::set<std::string> now = regularFilesIn(receiveDir_);
  std::set<std::string> claimed;
  for (const FileResult& file : files_) claimed.insert(hostBaseName(file.hostPath));
  for (FileResult& file : files_) {
    std::uint64_t stored = 0;
    if (!regularFileSize(file.hostPath, stored)) {
      // A name that holds a line end reaches us cut at it: the file is the one new name
      // that begins with what came.
      const std::string begun = hostBaseName(file.hostPath);
      for (const std::string& name : now) {
        if (namesBefore.count(name) || claimed.count(name) || !name.starts_with(begun)) continue;
        file.hostPath = receiveDir_ + "/" + name;
        claimed.insert(name);
        break;
      }
    }
    if (!regularFileSize(file.hostPath, stored)) {
      if (file.outcome == FileOutcome::complete || file.outcome == FileOutcome::incomplete) {
        file.outcome = FileOutcome::failed;
        file.error = "nothing of it was kept";
      }
      continue;
    }
    if (file.outcome == FileOutcome::incomplete) file.bytes = stored;
    if (file.outcome == FileOutcome::complete && stored != file.bytes) {
      file.outcome = FileOutcome::incomplete;
      file.bytes = stored;
    }
    // lrzsz's -E kept an existing file (from before, or from earlier in the batch) and
    // stored this one as "NAME.N".
    const std::string name = hostBaseName(file.hostPath);
    const std::string original = renamedFrom(name);
    const bool existed = namesBefore.count(original) != 0 || claimed.count(original) != 0;
    if (file.outcome == FileOutcome::complete && !original.empty() && existed) {
      setDosNames(file);
      file.storedAs = file.dosName;
      const std::string originalPath = dosPathOf_ ? dosPathOf_(receiveDir_ + "/" + original) : "";
      file.dosName = lastDosName(originalPath.empty() ? original : originalPath);
      file.outcome = FileOutcome::storedAside;
    }
  }
}

void TransferProgress::settleReceived(const std::vector<FileResult>& placed) {
  std::vector<bool> taken(files_.size(), false);
  std::vector<FileResult> settled;
  for (const FileResult& p : placed) {
    int match = -1;
    for (std::size_t i = 0; i < files_.size() && match < 0; ++i) {
      if (!taken[i] && hostBaseName(files_[i].hostPath) == p.dosName) match = static_cast<int>(i);
    }
    // A name that holds a line end reached us cut at it.
    for (std::size_t i = 0; i < files_.size() && match < 0; ++i) {
      const std::string begun = hostBaseName(files_[i].hostPath);
      if (!taken[i] && p.dosName.size() > begun.size() && p.dosName.starts_with(begun) &&
          p.dosName[begun.size()] == '\n') {
        match = static_cast<int>(i);
      }
    }
    FileResult file = match >= 0 ? files_[static_cast<std::size_t>(match)] : FileResult{};
    if (match >= 0) taken[static_cast<std::size_t>(match)] = true;
    if (file.announcedName.empty()) file.announcedName = p.dosName;
    file.bytes = p.bytes;
    file.outcome = p.outcome;
    file.error = p.error;
    file.storedAs.clear();
    file.storedWhy = p.storedWhy;
    if (file.size == 0 &&
        (p.outcome == FileOutcome::complete || p.outcome == FileOutcome::storedAside)) {
      file.size = p.bytes;
    }
    if (p.hostPath.empty()) {
      // Not put in place: it has no DOS name of its own yet.
      file.hostPath = receiveDir_ + "/" + p.dosName;
      file.dosName = rm::shownNameAlone(p.dosName);
      file.dosPath = file.dosName;
    } else {
      file.hostPath = p.hostPath;
      setDosNames(file);
      if (!p.storedAs.empty()) {
        // Kept aside: the name shown is the one the peer gave, stored under another.
        file.storedAs = file.dosName;
        const std::string folder = p.hostPath.substr(0, p.hostPath.rfind('/'));
        const std::string original = dosPathOf_ ? dosPathOf_(folder + "/" + p.dosName) : "";
        file.dosName = lastDosName(original.empty() ? p.dosName : original);
      }
    }
    settled.push_back(std::move(file));
  }
  // Files announced that never reached the folder (refused, or skipped) stay as they were.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!taken[i]) settled.push_back(files_[i]);
  }
  files_ = std::move(settled);
  states_.assign(files_.size(), State::ended);
  fileStarted_.resize(files_.size(), startedAt_);
  current_ = -1;
  ++changes_;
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
