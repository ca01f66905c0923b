// scripts/run started in a folder of the user's: it runs Relaymate on that folder's param.dat,
// whatever the letter case of its name, and leaves the folder exactly as it was.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/vterm_session.h"

namespace rm::tools {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "relaymate-run-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class RunScript : public testing::TestWithParam<const char*> {};

TEST_P(RunScript, StartsOnTheFoldersParamDatAndLeavesItAsItWas) {
  TempFolder folder;
  // Trailing blanks and a comma in quotes: bytes a rewrite would not keep.
  const std::string bytes =
      "2\r\nC:\\RM\r\nC:\\DLX\\ONE  \r\nYES\r\n\"C:\\ULX\\TWO\"\r\nC:\\DZ\r\nYES\r\nC:\\WORK\r\n";
  std::ofstream(folder.path() / GetParam(), std::ios::binary) << bytes;

  e2e::VtermSession::Options options;
  options.binary = std::string(RELAYMATE_SOURCE_DIR) + "/scripts/run";
  options.cwd = folder.path().string();
  options.env = {{"RELAYMATE_BUILD_DIR", RELAYMATE_BUILD_DIR}, {"RELAYMATE_DRIVES", ""}};
  e2e::VtermSession s(options);
  // The build is up to date, so this is the time of a start, with room for a busy machine.
  ASSERT_TRUE(s.waitForText(24, "Press the indicated key for the desired transfer type.", 60000))
      << s.screenText();
  EXPECT_NE(s.rowText(19).find("U/L path= C:\\ULX\\TWO "), std::string::npos) << s.screenText();
  EXPECT_NE(s.rowText(20).find("D/L path= C:\\DLX\\ONE "), std::string::npos) << s.screenText();
  s.send("\x1b");
  const auto status = s.waitExit(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{GetParam()});
  EXPECT_EQ(readAll(folder.path() / GetParam()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Spellings, RunScript, testing::Values("param.dat", "PARAM.DAT", "Param.Dat"),
                         [](const testing::TestParamInfo<const char*>& spelling) {
                           std::string name = spelling.param;
                           name.erase(name.find('.'), 1);
                           return name;
                         });

}  // namespace
}  // namespace rm::tools
