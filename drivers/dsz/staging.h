// SPDX-License-Identifier: MIT
#pragma once
// The private folder a receive lands in before its files are put in place.
//
// lrzsz receives into a folder that dsz makes inside the receive folder (mode 0700), so that
// nothing the far peer names, and no link the receive folder holds, can lead lrzsz outside it.
// dsz then moves each file into the receive folder itself: without following links, without
// replacing anything (a name in the way, link or not, is kept and the file stored as NAME.0,
// NAME.1, ...), with the permissions a new file gets from the umask, never executable, and,
// when it arrived whole, with the time its sender gave it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dsz/file_header.h"
#include "dsz/file_result.h"
#include "dsz/received_file.h"
#include "dsz/staging_watch.h"

namespace dsz {

class ReceiveStaging {
 public:
  ReceiveStaging();
  ~ReceiveStaging();
  ReceiveStaging(const ReceiveStaging&) = delete;
  ReceiveStaging& operator=(const ReceiveStaging&) = delete;

  // Makes the staging folder inside `receiveDir` (locked while this dsz uses it), after
  // putting in place what an earlier dsz, killed outright, left in one there. For a resume,
  // every file of the receive folder that a Zmodem recovery may continue is linked into it
  // under the name it was offered under: only a file that a receive of dsz left incomplete,
  // marked so (see resumeMark) and unchanged since, a regular file with one link, neither a
  // link nor executable. False with `why` set when the folder cannot be used.
  bool open(const std::string& receiveDir, bool resume, std::string& why);

  // The folder lrzsz runs in.
  std::string lrzszDirectory() const;

  // Starts watching the files lrzsz writes: each is kept by a second link from the moment it
  // appears (lrzsz deletes a broken-off file), and a receive that stops growing is checked for
  // a filesystem that no longer takes writes.
  void startWatching();

  // The errno of a failed write check once the receive cannot write any more, else 0.
  int writeError() const;

  // The size of the file lrzsz writes now, as last seen; -1 when none is known.
  long long currentFileBytes() const;

  // Called before lrzsz is given what the peer sent next: see StagingWatch::catchUp().
  void catchUp();

  // Asked while lrzsz (process `pid`) runs: true once the receive cannot go on, because the
  // filesystem takes no more writes or the peer has sent nothing for `silenceSeconds`.
  bool shouldStop(pid_t pid, double silenceSeconds);

  // True once the peer was found silent.
  bool peerSilent() const { return silent_; }

  // The size and the time the sender announced for the file lrzsz received under `name` (its
  // name in the folder lrzsz wrote in), each 0 when not known.
  using AnnouncedOf = std::function<Announced(const std::string& name)>;
  // Takes what became of one file.
  using Settled = std::function<void(FileResult)>;

  // Puts every received file in place, removes the staging folder and tells `settled` what
  // became of each file (received_file.h decides it), one at a time in the order lrzsz began
  // them; `announced` is asked about each file before. A receive that did not end cleanly is
  // checked for a filesystem that refuses writes first, whatever way lrzsz ended. Called
  // once; the destructor does it otherwise.
  void finish(const ReceiveEnd& end, const AnnouncedOf& announced = {},
              const Settled& settled = {});

 private:
  // Takes over the staging folder `name` an earlier dsz left in the receive folder (it was
  // killed outright), so that finish() puts its files in place.
  void adopt(int receiveFd, const std::string& receiveDir, const std::string& name, int stagingFd,
             mode_t fileMode);
  // Puts in place what earlier, killed runs left in the receive folder.
  void recoverLeftovers();

  // Links each of a resume's files into the folder lrzsz writes in, and into the resume
  // folder under its name in the receive folder.
  void linkResumable();

  int receiveFd_ = -1;
  int stagingFd_ = -1;
  int inFd_ = -1;
  int keepFd_ = -1;
  int resumeFd_ = -1;      // a resume's files by their names in the receive folder
  bool leftover_ = false;  // an earlier, killed dsz's staging folder
  int finalWriteError_ = 0;
  std::string receiveDir_;
  std::string stagingName_;
  mode_t fileMode_ = 0644;
  std::vector<WatchedFile> preLinked_;  // a resume's files, linked in under their names
  // The same files by their inodes: their names in the receive folder.
  std::map<std::pair<dev_t, ino_t>, std::string> resumedAs_;
  std::unique_ptr<StagingWatch> watch_;
  bool finished_ = false;
  bool silent_ = false;
  unsigned long long lastRead_ = 0;  // bytes lrzsz had read when last looked at
  double lastReadAt_ = 0;            // when that count last changed
};

// The extended attribute that marks a file a receive of dsz left incomplete: its value is
// the file's size then, a line end and the name lrzsz received it under. A Zmodem recovery
// resumes only a file so marked whose size is still that.
constexpr char kResumeMark[] = "user.relaymate.dsz-partial";

// The text for a write failure's errno: "Disk full" for a full disk, else the system's.
std::string writeErrorText(int error);

// Puts the file `name` of the folder `fromFd` into the folder `toFd` under `wanted`, or under
// `wanted` + ".0", ".1", ... when that name is taken by anything (a link included): never
// following a link and never replacing an entry. The name it was stored under; "" with errno
// set when it could not be stored.
std::string placeWithoutReplacing(int fromFd, const std::string& name, int toFd,
                                  const std::string& wanted);

}  // namespace dsz
