// SPDX-License-Identifier: MIT
#pragma once
// The watcher of a receive's staging folder: it moves every file lrzsz creates into a keep
// folder before lrzsz reads what the peer sent next (lrzsz goes on writing it there through
// its open file), notes the order lrzsz begins its files in, and, on a thread of its own,
// checks a receive whose file stops growing while lrzsz reads on for a filesystem that no
// longer takes writes (lrzsz itself goes on acknowledging blocks it could not write).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dsz {

// One file lrzsz began, in the order it began them. A batch holds one for each of its files,
// so it is kept small.
struct WatchedFile {
  static constexpr std::uint32_t kNotKept = 0;       // the keep folder does not hold it
  static constexpr std::uint32_t kKeptByName = ~0u;  // the keep folder holds it by its name
  std::string name;                                  // its name in the folder lrzsz writes in
  std::uint32_t keptIn = kNotKept;  // else the number of its own folder in the keep folder
  bool preLinked = false;           // a resume's existing file, linked in before lrzsz started
  dev_t dev = 0;
  ino_t ino = 0;

  // Where the keep folder holds it ("NAME" or "N/NAME"); "" when it does not.
  std::string keptAs() const;
};

// The files lrzsz began, in order.
using WatchedFiles = std::deque<WatchedFile>;

// Writes and syncs a small file in `dirFd`; 0 when the filesystem takes it, else the errno.
int probeWrites(int dirFd);

class StagingWatch {
 public:
  // Watches `inFd` (the folder lrzsz writes in), keeping links in `keepFd`; the write check
  // writes in `probeFd`, a folder on the same filesystem that holds no received file.
  // `preLinked` are the names linked in for a resume, known by their inodes.
  StagingWatch(int inFd, int keepFd, int probeFd, std::vector<WatchedFile> preLinked);
  ~StagingWatch();
  StagingWatch(const StagingWatch&) = delete;
  StagingWatch& operator=(const StagingWatch&) = delete;

  // True when the watch runs.
  bool running() const { return thread_.joinable(); }

  // The errno of the failed write check, else 0.
  int writeError() const { return writeError_.load(); }

  // Tells the watch how many bytes lrzsz has read from the line so far: a receive that reads
  // on while its file does not grow is one whose writes fail. Without it, a file that stops
  // growing for a while is checked.
  void noteBytesRead(unsigned long long bytes) { bytesRead_ = static_cast<long long>(bytes); }

  // The size of the file lrzsz writes now, as last seen; -1 when none is known.
  long long currentBytes() const { return currentBytes_.load(); }

  // Takes in, on the caller's thread, every file lrzsz has begun so far. Called before lrzsz
  // reads what the peer sent next, it makes sure that a file lrzsz began is out of its folder
  // before lrzsz is offered the next one: a second file of that name is then created afresh,
  // whatever the threads' timing.
  void catchUp();

  // Stops the thread after it has taken in every event already queued; then the files lrzsz
  // began, in order (given once: a second call has none).
  WatchedFiles stop();

 private:
  void run();
  void takeEvents();
  void began(const std::string& name);
  // Takes the file `name` when it is one of a resume's files linked in; false when it is not.
  bool beganPreLinked(const std::string& name);
  // Moves the file `name` of the folder lrzsz writes in into the keep folder; where it is kept
  // (see WatchedFile::keptIn).
  std::uint32_t keep(const std::string& name);
  void checkGrowth();

  int inFd_;
  int keepFd_;
  int probeFd_;
  int inotifyFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::vector<WatchedFile> preLinked_;
  WatchedFiles files_;  // touched by the thread only until stop() joined it
  // The inodes of the files of files_ still in the folder lrzsz writes in (the others have
  // left it, so no later event can name them), looked up for each event.
  std::set<std::pair<dev_t, ino_t>> known_;
  std::atomic<int> writeError_{0};
  std::atomic<bool> stopping_{false};
  unsigned nextKeep_ = 0;
  std::atomic<long long> bytesRead_{-1};  // -1 until told
  std::atomic<long long> currentBytes_{-1};
  std::mutex mutex_;            // held while events are taken in or the growth is checked
  long long readAtGrowth_ = 0;  // bytes read when the file last grew
  off_t lastSize_ = -1;
  double lastGrowth_ = 0;
  double lastProbe_ = 0;
  std::thread thread_;
};

}  // namespace dsz
