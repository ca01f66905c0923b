// SPDX-License-Identifier: MIT
#pragma once
// The state of one run: configuration, colour scheme, the services' shared state, the list
// window's state and the chosen upload names, with the host they all reach the world through.

#include <cstdint>
#include <string>

#include "state/list_menu_state.h"
#include "state/system.h"
#include "state/work_dir_share.h"

namespace rm {

// The eight items of param.dat and what start-up derives from them.
struct TransferConfig {
  std::string comPort;
  std::string homeDir;
  std::string downloadPath;
  std::string fixedUploadFlag;
  std::string fixedUploadPath;
  std::string dszDownloadPath;
  std::string dszDirectFlag;
  std::string dszWorkDir;

  std::int16_t portSpeed = 0;
  std::string baudText;
  std::string uploadPath;
  bool dszWorkDirMode = false;
};

// Attributes of the scrolling file list, chosen at start.
struct ColourScheme {
  std::int16_t displayType = 0;
  std::int16_t frameAttr = 0;
  std::int16_t itemAttr = 0;
  std::int16_t highlightAttr = 0;
};

struct Program {
  explicit Program(Host& h) : host(h), sys(h) {}
  Host& host;
  System sys;
  TransferConfig config;
  ColourScheme colours;
  ListMenuState listMenu;
  std::string uploadNames;
  // The send directory of a work-directory DSZ upload.
  std::string dszSendDir;
  // The other runs in the work directory of a DSZ run.
  WorkDirShare workDirShare;
};

}  // namespace rm
