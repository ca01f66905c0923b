// SPDX-License-Identifier: MIT
#pragma once
// The files of a transfer, held small: a batch of many thousand files pays some 100 bytes a
// file for what its window, result lines and DSZLOG lines are made from, where a FileResult
// of its own takes more than 300. A file's figures are held as they are; its names once each,
// in one pool, a name equal to another of the same file not at all; the folders of its host
// path and DOS path once for all the files in them; its rare texts behind one pointer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dsz/file_result.h"

namespace dsz {

// The figures of a file, as FileResult has them.
struct FileFigures {
  std::uint64_t size = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::int32_t errors = 0;
  std::int32_t blockSize = 0;
  FileOutcome outcome = FileOutcome::complete;
  // On receive, the sender's time for it, 0 when not known: in the room the outcome leaves
  // before the next record, so that it costs a file nothing.
  std::uint32_t modified = 0;
};

class FileRecords {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // Adds a file at the end.
  void push_back(const FileResult& file);
  // The file as a whole.
  FileResult operator[](std::size_t i) const;
  FileResult back() const { return (*this)[size() - 1]; }

  // The files in order, each as a whole.
  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = FileResult;
    Iterator(const FileRecords& records, std::size_t at) : records_(&records), at_(at) {}
    FileResult operator*() const { return (*records_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator-(difference_type n) const {
      return {*records_, at_ - static_cast<std::size_t>(n)};
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const FileRecords* records_;
    std::size_t at_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size()}; }

  FileFigures& figures(std::size_t i) { return records_[i].figures; }
  const FileFigures& figures(std::size_t i) const { return records_[i].figures; }

  std::string hostPath(std::size_t i) const;
  // The last part of the host path (what follows its last "/").
  std::string hostName(std::size_t i) const { return text(records_[i].hostName); }
  void setHostPath(std::size_t i, std::string_view path);
  std::string dosName(std::size_t i) const { return text(records_[i].dosName); }
  void setDosName(std::size_t i, std::string_view name);
  std::string dosPath(std::size_t i) const;
  void setDosPath(std::size_t i, std::string_view path);
  std::string announcedName(std::size_t i) const { return text(records_[i].announcedName); }
  void setAnnouncedName(std::size_t i, std::string_view name);

  // The rare texts and figures: none held for a file that has none.
  const RareText& storedAs(std::size_t i) const;
  const RareText& storedWhy(std::size_t i) const;
  const RareText& error(std::size_t i) const;
  std::uint64_t resumedFrom(std::size_t i) const;
  void setStoredAs(std::size_t i, RareText text);
  void setStoredWhy(std::size_t i, RareText text);
  void setError(std::size_t i, RareText text);
  void setResumedFrom(std::size_t i, std::uint64_t at);

  // Puts the files in the order `order` gives (position k takes the file at order[k]); the
  // order is used up.
  void permute(std::vector<std::uint32_t>& order);

 private:
  // A text of the pool, by where it begins there; kNoText for "".
  using TextRef = std::uint32_t;
  static constexpr TextRef kNoText = UINT32_MAX;
  struct Rare {
    RareText storedAs, storedWhy, error;
    std::uint64_t resumedFrom = 0;
  };
  struct Record {
    FileFigures figures;
    std::uint32_t hostFolder = 0;  // 0: the host path is its name alone; else folders_[n - 1]
    std::uint32_t dosFolder = 0;   // 0: the DOS path is its name alone; else folders_[n - 1]
    TextRef hostName = kNoText;
    TextRef dosName = kNoText;
    TextRef dosLeaf = kNoText;  // the DOS path's last name
    TextRef announcedName = kNoText;
    std::unique_ptr<Rare> rare;
  };

  std::string text(TextRef ref) const;
  // The text `s` in the pool: one of the record's own texts when it equals one, else added.
  TextRef intern(const Record& r, std::string_view s);
  // The number of a folder (a host folder, or a DOS path up to its last name).
  std::uint32_t folder(std::string_view path);
  Rare& rare(std::size_t i);

  std::deque<Record> records_;
  // The texts, each a byte of its length (255 for a longer one, then four bytes of it) and
  // its bytes; a deque of bytes, so that it grows without being copied.
  std::deque<char> pool_;
  std::vector<std::string> folders_;
  std::unordered_map<std::string, std::uint32_t> folderNumbers_;
};

}  // namespace dsz
