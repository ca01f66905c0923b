// SPDX-License-Identifier: MIT
#include "dsz/file_records.h"

#include <cstring>

namespace dsz {

namespace {

// A length of a text of the pool that takes four more bytes.
constexpr unsigned char kLongText = 255;

// Where a path's last part begins: after the last of `separators`, else at 0.
std::size_t lastPartAt(std::string_view path, std::string_view separators) {
  // The position after the separator: "/a/b" with "/" gives 3. A path that ends in a separator
  // gives its own length, hence an empty last part.
  const std::size_t at = path.find_last_of(separators);
  return at == std::string_view::npos ? 0 : at + 1;
}

// The sender's time takes no room of its own in a file's figures.
static_assert(sizeof(FileFigures) <= 40);

// An empty text, for the files that have no rare texts.
const RareText kNoRareText;

}  // namespace

std::string FileRecords::text(TextRef ref) const {
  // kNoText is no position in the pool, so it must be caught before it is used as an offset.
  if (ref == kNoText) return "";
  auto at = pool_.begin() + ref;
  // Read as unsigned, since a length of 128 to 254 could otherwise come out negative.
  std::size_t n = static_cast<unsigned char>(*at++);
  if (n == kLongText) {
    std::uint32_t wide = 0;
    char bytes[sizeof wide];
    // Copied byte by byte, as a deque's storage need not be contiguous; memcpy then rebuilds the
    // number in the same byte order intern stored it in.
    for (char& b : bytes) b = *at++;
    std::memcpy(&wide, bytes, sizeof wide);
    n = wide;
  }
  return std::string(at, at + static_cast<std::ptrdiff_t>(n));
}

FileRecords::TextRef FileRecords::intern(const Record& r, std::string_view s) {
  if (s.empty()) return kNoText;
  // Only this record's four texts are compared, not the whole pool, so the cost stays the same
  // however many files there are. Sharing a reference is sound because pool bytes are only ever
  // appended, never changed: giving a field a new text leaves the others as they were.
  for (TextRef own : {r.hostName, r.dosName, r.dosLeaf, r.announcedName}) {
    if (own != kNoText && text(own) == s) return own;
  }
  const auto ref = static_cast<TextRef>(pool_.size());
  // A length of 254 still fits the single byte; 255 itself is the mark for the long form, so a
  // text of exactly 255 bytes takes five bytes of length.
  if (s.size() < kLongText) {
    pool_.push_back(static_cast<char>(s.size()));
  } else {
    pool_.push_back(static_cast<char>(kLongText));
    const auto wide = static_cast<std::uint32_t>(s.size());
    char bytes[sizeof wide];
    std::memcpy(bytes, &wide, sizeof wide);
    pool_.insert(pool_.end(), bytes, bytes + sizeof wide);
  }
  pool_.insert(pool_.end(), s.begin(), s.end());
  return ref;
}

std::uint32_t FileRecords::folder(std::string_view path) {
  // Numbers start at 1, because 0 in a record means no folder. The number is worked out before the
  // insertion and dropped if the path is already known, so number n always matches folders_[n -
  // 1].
  const auto [it, fresh] = folderNumbers_.try_emplace(
      std::string(path), static_cast<std::uint32_t>(folders_.size() + 1));
  if (fresh) folders_.emplace_back(path);
  return it->second;
}

void FileRecords::push_back(const FileResult& file) {
  // The record is added first, as the setters below work on an existing index.
  records_.emplace_back();
  const std::size_t i = records_.size() - 1;
  // Filled by position, so this list must follow the order of FileFigures' members.
  records_[i].figures =
      FileFigures{file.size, file.bytes, file.seconds, file.errors, file.blockSize, file.outcome};
  records_[i].figures.modified = file.modified;
  // Each name set here can be reused by the next: with host path "/in/A.TXT" and DOS name "A.TXT",
  // the second setter finds the first one's text and adds nothing.
  setHostPath(i, file.hostPath);
  setDosName(i, file.dosName);
  setDosPath(i, file.dosPath);
  setAnnouncedName(i, file.announcedName);
  if (!file.storedAs.empty()) setStoredAs(i, file.storedAs);
  if (!file.storedWhy.empty()) setStoredWhy(i, file.storedWhy);
  if (!file.error.empty()) setError(i, file.error);
  if (file.resumedFrom != 0) setResumedFrom(i, file.resumedFrom);
}

FileResult FileRecords::operator[](std::size_t i) const {
  const Record& r = records_[i];
  FileResult file;
  file.dosName = text(r.dosName);
  file.hostPath = hostPath(i);
  file.size = r.figures.size;
  file.bytes = r.figures.bytes;
  file.seconds = r.figures.seconds;
  file.errors = r.figures.errors;
  file.blockSize = r.figures.blockSize;
  file.outcome = r.figures.outcome;
  file.modified = r.figures.modified;
  file.dosPath = dosPath(i);
  file.announcedName = text(r.announcedName);
  // Without a Rare, the four fields keep FileResult's own defaults.
  if (r.rare) {
    file.storedAs = r.rare->storedAs;
    file.storedWhy = r.rare->storedWhy;
    file.error = r.rare->error;
    file.resumedFrom = r.rare->resumedFrom;
  }
  return file;
}

std::string FileRecords::hostPath(std::size_t i) const {
  const Record& r = records_[i];
  if (r.hostFolder == 0) return text(r.hostName);
  // The "/" is put back here because setHostPath cuts it off; dosPath adds none, since its folders
  // keep their separator.
  return folders_[r.hostFolder - 1] + "/" + text(r.hostName);
}

void FileRecords::setHostPath(std::size_t i, std::string_view path) {
  Record& r = records_[i];
  const std::size_t name = lastPartAt(path, "/");
  // The folder is what comes before the last "/", which the path is made whole with again.
  r.hostFolder = name == 0 ? 0 : folder(path.substr(0, name - 1));
  r.hostName = intern(r, path.substr(name));
}

void FileRecords::setDosName(std::size_t i, std::string_view name) {
  records_[i].dosName = intern(records_[i], name);
}

std::string FileRecords::dosPath(std::size_t i) const {
  const Record& r = records_[i];
  if (r.dosFolder == 0) return text(r.dosLeaf);
  return folders_[r.dosFolder - 1] + text(r.dosLeaf);
}

void FileRecords::setDosPath(std::size_t i, std::string_view path) {
  Record& r = records_[i];
  // Up to its last name, the folder (its drive and separators kept as they are).
  const std::size_t name = lastPartAt(path, "\\:");
  // "C:\DIR\A.TXT" splits into "C:\DIR\" and "A.TXT", and "C:A.TXT" into "C:" and "A.TXT".
  r.dosFolder = name == 0 ? 0 : folder(path.substr(0, name));
  r.dosLeaf = intern(r, path.substr(name));
}

void FileRecords::setAnnouncedName(std::size_t i, std::string_view name) {
  records_[i].announcedName = intern(records_[i], name);
}

FileRecords::Rare& FileRecords::rare(std::size_t i) {
  // Made on first use. The setters call this only when there is something to store or a Rare
  // already exists.
  if (!records_[i].rare) records_[i].rare = std::make_unique<Rare>();
  return *records_[i].rare;
}

const RareText& FileRecords::storedAs(std::size_t i) const {
  // Returns a reference, so a file without a Rare needs a lasting empty text to refer to.
  return records_[i].rare ? records_[i].rare->storedAs : kNoRareText;
}

const RareText& FileRecords::storedWhy(std::size_t i) const {
  return records_[i].rare ? records_[i].rare->storedWhy : kNoRareText;
}

const RareText& FileRecords::error(std::size_t i) const {
  return records_[i].rare ? records_[i].rare->error : kNoRareText;
}

std::uint64_t FileRecords::resumedFrom(std::size_t i) const {
  return records_[i].rare ? records_[i].rare->resumedFrom : 0;
}

void FileRecords::setStoredAs(std::size_t i, RareText text) {
  // An empty text allocates nothing for a file without a Rare, but still clears an earlier text
  // where one exists.
  if (!text.empty() || records_[i].rare) rare(i).storedAs = std::move(text);
}

void FileRecords::setStoredWhy(std::size_t i, RareText text) {
  if (!text.empty() || records_[i].rare) rare(i).storedWhy = std::move(text);
}

void FileRecords::setError(std::size_t i, RareText text) {
  if (!text.empty() || records_[i].rare) rare(i).error = std::move(text);
}

void FileRecords::setResumedFrom(std::size_t i, std::uint64_t at) {
  if (at != 0 || records_[i].rare) rare(i).resumedFrom = at;
}

void FileRecords::permute(std::vector<std::uint32_t>& order) {
  // Each cycle of the permutation is followed once.
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Already in place, or settled by an earlier cycle, which marks each position it fills by
    // setting order[at] to at.
    if (order[k] == k) continue;
    // Held aside because the cycle's first step overwrites position k. With order {2, 0, 1},
    // position 0 takes record 2, position 2 takes record 1, and position 1 takes the held record
    // 0. The order must name each index once, or a cycle would not lead back to k.
    Record held = std::move(records_[k]);
    for (std::size_t at = k;;) {
      const std::size_t from = order[at];
      order[at] = static_cast<std::uint32_t>(at);
      if (from == k) {
        records_[at] = std::move(held);
        break;
      }
      records_[at] = std::move(records_[from]);
      at = from;
    }
  }
}

}  // namespace dsz
