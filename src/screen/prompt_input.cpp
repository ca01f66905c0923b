// SPDX-License-Identifier: MIT
#include "screen/prompt_input.h"

#include "host/host.h"

namespace rm {

namespace {

// Longest line the editor takes, as a console input line holds.
constexpr std::size_t kMaxLine = 255;

// Moves the console cursor one cell back, across a row start.
void stepBack(Console& con) {
  int row = con.row();
  int col = con.col() - 1;
  if (col < 1) {
    if (row <= 1) return;
    --row;
    col = 80;
  }
  con.locate(row, col);
}

// Reads one typed line, echoing it; Enter ends it and moves to the next line.
std::string readLine(Host& host) {
  auto& con = host.console;
  std::string line;
  auto eraseLast = [&] {
    line.pop_back();
    stepBack(con);
    const int row = con.row();
    const int col = con.col();
    con.print(" ");
    con.locate(row, col);
  };
  for (;;) {
    const std::string key = host.pollKey();
    if (key.size() != 1) continue;  // no key, or an extended key
    const auto c = static_cast<unsigned char>(key[0]);
    if (c == 13) break;
    if (c == 8) {
      if (!line.empty()) eraseLast();
    } else if (c == 27) {
      while (!line.empty()) eraseLast();
    } else if ((c >= 32 || c == 9) && c != 127 && line.size() < kMaxLine) {
      // A tab is kept in the answer and shown as one blank.
      line.push_back(static_cast<char>(c));
      con.print(c == 9 ? std::string(" ") : key);
    }
  }
  con.newline();
  return line;
}

}  // namespace

std::optional<std::string> cutAnswer(std::string_view line) {
  std::size_t pos = line.find_first_not_of(" \t");
  if (pos == std::string_view::npos) return std::string();
  std::string answer;
  std::size_t rest;
  if (line[pos] == '"') {
    const std::size_t close = line.find('"', pos + 1);
    if (close == std::string_view::npos) return std::string(line.substr(pos + 1));
    answer = std::string(line.substr(pos + 1, close - pos - 1));
    rest = line.find_first_not_of(' ', close + 1);
  } else {
    const std::size_t comma = line.find(',', pos);
    answer =
        std::string(line.substr(pos, comma == std::string_view::npos ? line.npos : comma - pos));
    const auto last = answer.find_last_not_of(' ');
    answer.erase(last == std::string::npos ? 0 : last + 1);
    rest = comma;
  }
  if (rest != std::string_view::npos) return std::nullopt;
  return answer;
}

std::string promptInput(Host& host, const std::string& prompt) {
  auto& con = host.console;
  for (;;) {
    con.showCursor(true);
    con.print(prompt + "? ");
    const std::string line = readLine(host);
    if (auto answer = cutAnswer(line)) return *answer;
    con.print("Redo from start");
    con.newline();
  }
}

}  // namespace rm
