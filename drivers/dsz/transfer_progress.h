// SPDX-License-Identifier: MIT
#pragma once
// A transfer file by file as lrzsz's messages tell it while it runs: which file is under
// way, its bytes, size, time and errors, lrzsz's last message; and, once lrzsz has ended,
// what became of every file. The transfer window, the result lines and the DSZLOG lines are
// all drawn from it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/file_records.h"
#include "dsz/file_result.h"
#include "dsz/line_log.h"
#include "dsz/lrzsz_messages.h"

namespace dsz {

class TransferProgress {
 public:
  // The full DOS paths of host paths, as Relaymate shows them (aliases for long names), in
  // their order: asked for many at once, so that a folder's listing serves all its files.
  using DosPathsOf =
      std::function<std::vector<std::string>(const std::vector<std::string>& hostPaths)>;

  // A send starts with the files it sends, in order, each with its host path and size; a
  // receive starts with none and takes each file lrzsz announces as stored in `receiveDir`.
  TransferProgress(Direction direction, Protocol protocol, std::vector<FileResult> toSend,
                   std::string receiveDir, DosPathsOf dosPathsOf, double now);

  // Takes one of lrzsz's messages, at `now` (seconds on a steady clock).
  void apply(const LrzszMessage& m, double now);
  // The bytes stored so far of the file being received, where lrzsz's messages count blocks
  // rather than bytes (Ymodem).
  void noteStoredBytes(std::uint64_t bytes, double now);
  // Takes what the line showed of a file (line_log.h): the times its header and its end went
  // by, over which the file's time is measured (lrzsz's messages come later, in batches), where
  // its data began, the size a Ymodem header gives, and the time its sender gives it. The files
  // come in order, each again as it goes on; each is matched by its name to a file lrzsz's
  // messages begin.
  void noteLineFile(std::size_t index, const LineFile& file);
  // The protocol that really carries the files, where it is not the one asked for.
  void useProtocol(Protocol protocol);

  // Settles what became of every file once lrzsz has ended: `clean` when it ended with status
  // 0 and was not cancelled. A file still under way is incomplete unless all its bytes are
  // there; a file never begun is failed "not sent". Received files are then checked against
  // the receive directory: `namesBefore` are the names it held before the transfer. With
  // `placedLater`, a receive's files are not looked for: they are settled one by one as they
  // are put in place (settleOne), and a file never put in place is one of which nothing was
  // kept.
  void finish(bool clean, const std::set<std::string>& namesBefore, double now,
              bool placedLater = false);

  // Takes over what became of each received file once it was put in place from the folder
  // lrzsz received into, one file at a time in the order they were put in place, so that a
  // big batch is never held twice: settleOne() for each, then endSettling(). `placed` names
  // the file by its name in that folder (`dosName`) and tells where it went, its bytes and its
  // outcome; the transfer's own figures (size, time, errors) stay. announced() tells the size
  // and the time the sender announced for the file lrzsz received under `name` (0 when none),
  // asked for each file before it is settled. Call after finish() with `placedLater`.
  Announced announced(const std::string& name);
  void settleOne(FileResult placed);
  void endSettling();

  // The files, each as a whole on request (see file_records.h).
  const FileRecords& files() const { return files_; }
  Direction direction() const { return direction_; }
  Protocol protocol() const { return protocol_; }
  // The file under way, -1 when none is.
  int current() const { return current_; }
  // True once the file has come to an end (complete or not).
  bool ended(std::size_t index) const { return states_[index] == State::ended; }
  // The files that have ended, in the order they did (the newest last).
  const std::deque<std::uint32_t>& endedOrder() const { return endedOrder_; }
  // The number of files the transfer holds: a send's files; on receive, the files announced.
  std::size_t fileCount() const { return files_.size(); }
  // True when the number of files is known in advance (sends).
  bool countKnown() const { return direction_ == Direction::send; }
  // lrzsz's last message other than progress, as it wrote it.
  const std::string& lastMessage() const { return lastMessage_; }
  // Errors counted while no file was under way.
  int errorsBetweenFiles() const { return looseErrors_; }
  double startedAt() const { return startedAt_; }
  // The seconds the file has taken at `now`: from its header to its end as the line showed
  // them, else as lrzsz's messages told them.
  double fileSeconds(std::size_t index, double now) const;
  // True when lrzsz has reported the end of the transfer.
  bool endReported() const { return endReported_; }
  // True when every file is done and complete: for a send every file it holds, for a
  // receive every file announced so far, and none under way.
  bool everyFileComplete() const;
  // Grows with every change the window would show.
  std::uint64_t changes() const { return changes_; }

 private:
  enum class State : std::uint8_t { waiting, running, ended };

  // Ends the file under way with the outcome its bytes tell.
  void endCurrent(bool allowComplete, double now);
  // Begins a file: the next waiting one of that name on send, a new one on receive.
  void beginFile(const std::string& name, double now);
  // The waiting file of a send whose host name is `name`, or the next waiting one; -1 if none.
  int waitingSendFile(const std::string& name) const;
  // Matches the file begun last to the line's file of its name, once the line has shown it.
  void matchLine();
  // Takes the line's figures of a file into the file `index`.
  void applyLine(std::size_t index, const LineFile& line);
  // Marks a file as no longer waiting.
  void leaveWaiting(std::size_t index, State state);
  // Marks a file as ended, the newest of those that have.
  void markEnded(std::size_t index);
  // The DOS paths of host paths, each at least the name alone.
  std::vector<std::string> dosPathsOf(const std::vector<std::string>& hostPaths) const;
  // Gives the files `which` their DOS names from their host paths, all at once (one listing
  // of a folder serves its many files). A file that `cameAs` names was stored under another
  // name than the one it came by, which is in the same folder: it is shown by the name it
  // came by, stored as its own.
  void nameFiles(const std::vector<std::size_t>& which,
                 const std::map<std::size_t, std::string>& cameAs);
  // The first file not yet settled whose host name is `base`, -1 when none.
  int untakenNamed(const std::string& base);
  // Makes the host paths of a receive's files whole: while they come they are names in the
  // receive directory.
  void widenPaths();
  // Checks each received file against what the receive directory holds now; `cameAs` gets the
  // files lrzsz's -E stored aside, with the names they came by. The files found there.
  std::vector<std::size_t> checkStored(const std::set<std::string>& namesBefore,
                                       std::map<std::size_t, std::string>& cameAs);

  Direction direction_;
  Protocol protocol_;
  std::string receiveDir_;
  DosPathsOf dosPathsOf_;
  FileRecords files_;
  // One of each for every file: deques, so that a big batch grows without copies.
  std::deque<State> states_;
  std::deque<double> fileStarted_;
  std::deque<double> lineEnded_;          // when the line showed each file's end, -1 if not
  std::deque<std::uint32_t> endedOrder_;  // the files that have ended, in the order they did
  // The line's files that no file of the messages has matched yet, the file begun last while
  // it has none, and the line's file matched last (the one told again as it goes on).
  static constexpr std::size_t kPendingLineMax = 64;
  std::deque<LineFileAt> pendingLine_;
  int awaitingLine_ = -1;
  std::optional<std::pair<std::size_t, std::size_t>> lastLine_;
  int current_ = -1;
  std::size_t firstWaiting_ = 0;  // no send file before it is still waiting
  std::string lastMessage_;
  int looseErrors_ = 0;
  double startedAt_ = 0;
  bool endReported_ = false;
  std::uint64_t changes_ = 0;
  // While files are settled: which are, the first that is not, the order they came in, those
  // put in place (by that order) and those stored aside with the names they came by; and,
  // once they come out of the order lrzsz announced them in, the rest by name.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct NameIndex {
    std::unordered_map<std::string, std::uint32_t> firstOf;
    std::vector<std::uint32_t> nextOf;
  };
  std::vector<bool> taken_;
  std::size_t firstUntaken_ = 0;
  std::vector<std::uint32_t> settledOrder_;
  std::vector<std::size_t> named_;
  std::map<std::size_t, std::string> cameAs_;
  std::optional<NameIndex> index_;
  bool pathsWide_ = false;  // a receive's host paths are whole (widenPaths)
};

// The DOS name in a DOS path: what follows its last backslash.
std::string lastDosName(const std::string& dosPath);

// The names of the regular files a folder holds (links followed).
std::set<std::string> regularFilesIn(const std::string& dir);

}  // namespace dsz
