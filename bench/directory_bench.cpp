// SPDX-License-Identifier: MIT
// Directory reads and name lookups over big folders, side by side with their plain peers.
//
// For folders of 1,000 to 100,000 empty files, of numbered names (f0000001.dat), realistic
// random 8.3 names and 60-character names (shown by aliases), each folder settled (unchanged
// for over two seconds, as an upload folder normally is):
//
//   list open    the upload chooser's search on a new disk (nothing cached): the count pass
//                and the names pass of "*.*", as countFiles and readFileNames make them;
//                beside plain readdir of the same folder into a vector of names, and the
//                time per 1,000 files (which stays flat when the cost is linear)
//   resolve 10   ten of the shown names, spread over the folder, resolved on a new disk as
//                dsz does it (resolveAll); beside ten lstat calls of their host names
//   dsz 10       the real dsz process resolving the same ten names from a list file up to
//                the point where it opens the serial line (it is given /dev/null and ends
//                there); beside the stat program run on the ten host paths
//
// Every figure is the median of five runs. Usage:
//   directory_bench [--sizes 1000,10000,30000,100000] [--dsz PATH] [--fresh]
// --fresh measures folders just written instead of settled ones (nothing is kept then).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/disk/disk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Milliseconds one call takes, the median of five.
double medianMs(const std::function<void()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[2];
}

// `n` distinct names of one kind.
std::vector<std::string> makeNames(const std::string& kind, int n) {
  std::vector<std::string> names;
  std::mt19937 gen(12345);
  char buf[128];
  if (kind == "numbered") {
    for (int i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "f%07d.dat", i);
      names.emplace_back(buf);
    }
    return names;
  }
  std::set<std::string> seen;
  static const char* kExts[] = {"txt", "zip", "dat", "exe", "doc", "jpg", "c", "h", "gz", ""};
  static const char* kWords[] = {"annual",  "report",  "photo", "holiday", "backup", "draft",
                                 "invoice", "meeting", "notes", "final",   "scan",   "version"};
  while (static_cast<int>(names.size()) < n) {
    std::string name;
    if (kind == "random") {
      const int length = 1 + static_cast<int>(gen() % 8);
      for (int k = 0; k < length; ++k) name += "abcdefghijklmnopqrstuvwxyz0123456789_-"[gen() % 38];
      const char* ext = kExts[gen() % 10];
      if (*ext) name += std::string(".") + ext;
    } else {
      while (name.size() < 48) name += std::string(kWords[gen() % 12]) + " ";
      std::snprintf(buf, sizeof buf, "%07u", static_cast<unsigned>(gen() % 10000000));
      name = name.substr(0, 48) + " " + buf + ".txt";
      name.resize(60, 'x');
    }
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

void makeFiles(const std::string& dir, const std::vector<std::string>& names) {
  fs::create_directories(dir);
  for (const auto& name : names) {
    const int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// The upload chooser's two passes over "*.*" on a new disk; the shown names in order.
std::vector<std::string> listOpen(const std::string& root, const std::string& dosDir) {
  rm::PosixDisk disk;
  disk.configure("D=" + root, root);
  const std::string spec = dosDir + "\\*.*";
  std::size_t count = 0;
  rm::FindData data;
  for (auto st = disk.findFirst(spec, 0x27, data, true); st.ok(); st = disk.findNext(data)) ++count;
  std::vector<std::string> names;
  names.reserve(count);
  for (auto st = disk.findFirst(spec, 0x27, data, true); st.ok(); st = disk.findNext(data)) {
    names.push_back(data.name());
  }
  return names;
}

std::vector<std::string> plainReaddir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// Runs a program with extra environment, its output thrown away; its exit status.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 30000, 100000};
  std::string dsz = RELAYMATE_BENCH_DSZ;
  bool fresh = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      for (std::size_t pos = 0; pos <= list.size();) {
        const auto comma = std::min(list.find(',', pos), list.size());
        sizes.push_back(std::atoi(list.substr(pos, comma - pos).c_str()));
        pos = comma + 1;
      }
    } else if (a == "--dsz" && i + 1 < argc) {
      dsz = argv[++i];
    } else if (a == "--fresh") {
      fresh = true;
    } else {
      std::fprintf(stderr, "usage: %s [--sizes 1000,10000] [--dsz PATH] [--fresh]\n", argv[0]);
      return 2;
    }
  }
  char tmpl[] = "/tmp/directory-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string stat = fs::exists("/usr/bin/stat") ? "/usr/bin/stat" : "/bin/stat";

  std::printf("%s folders; milliseconds, median of 5; dsz is %s\n\n", fresh ? "fresh" : "settled",
              dsz.c_str());
  std::printf("%-9s %7s | %9s %7s %9s %6s | %10s %8s | %7s %8s\n", "names", "files", "list open",
              "per 1k", "readdir", "ratio", "resolve 10", "lstat 10", "dsz 10", "stat(1)");
  for (const char* kind : {"numbered", "random", "long"}) {
    for (int n : sizes) {
      const std::string name = std::string(kind) + std::to_string(n);
      const std::string dir = root + "/" + name;
      const auto hostNames = makeNames(kind, n);
      makeFiles(dir, hostNames);
      if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      const std::string dosDir = "D:\\" + name;

      const auto shown = listOpen(root, dosDir);
      const double open = medianMs([&] { listOpen(root, dosDir); });
      const double readdir = medianMs([&] { plainReaddir(dir); });

      // Ten shown names spread over the folder, and the host files they stand for.
      std::vector<std::string> chosen, hostPaths;
      {
        rm::PosixDisk disk;
        disk.configure("D=" + root, root);
        for (int k = 0; k < 10 && !shown.empty(); ++k) {
          chosen.push_back(dosDir + "\\" + shown[shown.size() * k / 10]);
          hostPaths.push_back(disk.resolve(chosen.back()).hostPath);
        }
      }
      const double resolve = medianMs([&] {
        rm::PosixDisk disk;
        disk.configure("D=" + root, root);
        for (const auto& r : disk.resolveAll(chosen)) {
          if (!r.exists) std::fprintf(stderr, "not found\n");
        }
      });
      const double lstat = medianMs([&] {
        struct stat st {};
        for (const auto& p : hostPaths) ::lstat(p.c_str(), &st);
      });

      const std::string listDir = root + "/LIST";
      fs::create_directories(listDir);
      {
        std::ofstream list(listDir + "/relmat.lst", std::ios::binary);
        for (const auto& c : chosen) list << c << " \r\n";
      }
      const std::vector<std::string> env = {"RELAYMATE_DRIVES=D=" + root,
                                            "RELAYMATE_COM2=/dev/null"};
      double dszMs = -1;
      if (::access(dsz.c_str(), X_OK) == 0) {
        dszMs = medianMs([&] {
          runProgram({dsz, "port", "2", "sz", "@D:\\LIST\\RELMAT.LST"}, env);
        });
      }
      std::vector<std::string> statArgv = {stat, "--format=%n"};
      statArgv.insert(statArgv.end(), hostPaths.begin(), hostPaths.end());
      const double statMs = medianMs([&] { runProgram(statArgv, {}); });

      std::printf("%-9s %7d | %9.2f %7.3f %9.2f %6.2f | %10.2f %8.3f | %7.2f %8.2f\n", kind, n,
                  open, open * 1000 / n, readdir, open / readdir, resolve, lstat, dszMs, statMs);
      std::fflush(stdout);
      fs::remove_all(dir);
    }
  }
  fs::remove_all(root);
  return 0;
}
