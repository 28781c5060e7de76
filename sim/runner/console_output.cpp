// The console output of the runner: UART 0 on stdout as the device sends it, or rendered the way
// a terminal shows it (--plain, --log FILE).
//
// The rendering keeps the last screen of lines with a cursor: CR goes to the line's start, LF to
// the next line, BS one column back, TAB to the next multiple of 8; of the escape sequences
// cursor up/down/right/left (ESC[nA/B/C/D), clear line (ESC[K, 0K, 1K, 2K) are applied, colours and
// modes (ESC[...m, ESC[4l, ...) dropped. A line is written out once it has scrolled off the screen
// (the cursor cannot go back to it) or when the runner flushes, trailing blanks removed. So a
// progress bar that rewrites its line becomes one line with its last value.
#include "runner_options.h"

#include <korvsim/machine.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

namespace {

class TerminalRender {
public:
  explicit TerminalRender(std::FILE* out) : out_(out) {}
  ~TerminalRender() { flush(); }

  void put(uint8_t c) {
    if (state_ == State::Escape) {
      if (c == '[') {
        state_ = State::Csi;
        params_.clear();
      } else {
        state_ = State::Text;   // a two-byte sequence (ESC 7, ESC M, ...): dropped
      }
      return;
    }
    if (state_ == State::Csi) {
      if (c >= 0x20 && c <= 0x3F) {
        params_.push_back(static_cast<char>(c));
        return;
      }
      state_ = State::Text;
      csi(c);
      return;
    }
    switch (c) {
      case 0x1B: state_ = State::Escape; return;
      case '\r': col_ = 0; return;
      case '\n': down(1); return;
      case '\b': if (col_ > 0) col_--; return;
      case '\t': col_ = (col_ / 8 + 1) * 8; return;
      case 0x07: case 0x00: return;
      default: break;
    }
    if (c < 0x20) return;
    std::string& l = line();
    if (l.size() < col_) l.resize(col_, ' ');
    if (col_ < l.size()) l[col_] = static_cast<char>(c);
    else l.push_back(static_cast<char>(c));
    col_++;
  }

  // Writes every line out (the current one too when it holds text) and starts a new screen.
  void flush() {
    if (screen_.empty()) return;
    size_t last = screen_.size();
    if (screen_.back().find_first_not_of(' ') == std::string::npos) last--;   // an empty line under the cursor
    for (size_t i = 0; i < last; i++) emit(screen_[i]);
    screen_.clear();
    row_ = 0;
    col_ = 0;
    std::fflush(out_);
  }

private:
  static constexpr size_t kRows = 24;
  enum class State { Text, Escape, Csi };

  std::string& line() {
    while (screen_.size() <= row_) screen_.emplace_back();
    return screen_[row_];
  }
  void emit(std::string l) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    std::fputs(l.c_str(), out_);
    std::fputc('\n', out_);
  }
  void down(size_t n) {
    row_ += n;
    line();
    while (screen_.size() > kRows) {
      emit(screen_.front());
      screen_.pop_front();
      row_--;
    }
  }
  size_t count() const {
    size_t n = 0;
    for (char ch : params_) {
      if (ch < '0' || ch > '9') return n ? n : 1;
      n = n * 10 + static_cast<size_t>(ch - '0');
      if (n > 10000) n = 10000;
    }
    return n ? n : 1;
  }
  void csi(uint8_t final) {
    switch (final) {
      case 'A': row_ = row_ >= count() ? row_ - count() : 0; break;
      case 'B': down(count()); break;
      case 'C': col_ += count(); break;
      case 'D': col_ = col_ >= count() ? col_ - count() : 0; break;
      case 'K': {
        std::string& l = line();
        const std::string p = params_.empty() ? "0" : params_;
        if (p == "0") { if (l.size() > col_) l.resize(col_); }
        else if (p == "1") { for (size_t i = 0; i < col_ && i < l.size(); i++) l[i] = ' '; }
        else if (p == "2") l.clear();
        break;
      }
      default: break;   // colours, modes: nothing a log shows
    }
  }

  std::FILE* out_;
  std::deque<std::string> screen_;
  size_t row_ = 0, col_ = 0;
  State state_ = State::Text;
  std::string params_;
};

std::unique_ptr<TerminalRender> gPlain, gLog;
std::FILE* gLogFile = nullptr;

void closeConsole() {
  flushConsole();
  gPlain.reset();
  gLog.reset();
  if (gLogFile) std::fclose(gLogFile);
  gLogFile = nullptr;
}

}  // namespace

const char ConsoleOutput::kHelp[] =
    "  --plain                  UART 0 on stdout as a terminal shows it (carriage returns and cursor\n"
    "                           moves applied, colours dropped, one line per progress bar)\n"
    "  --log FILE               write UART 0 to FILE as --plain shows it (stdout stays live)\n";

void flushConsole() {
  if (gPlain) gPlain->flush();
  if (gLog) gLog->flush();
  std::fflush(stdout);
}

void showUart0(korvsim::Machine& m, const ConsoleOutput& out) {
  static bool registered = false;
  if (!registered) {
    std::atexit(closeConsole);
    registered = true;
  }
  if (out.plain && !gPlain) gPlain = std::make_unique<TerminalRender>(stdout);
  if (!out.log.empty() && !gLog) {
    gLogFile = std::fopen(out.log.c_str(), "w");
    if (!gLogFile) throw InputError("--log " + out.log + ": cannot write the file");
    gLog = std::make_unique<TerminalRender>(gLogFile);
  }
  m.setConsoleSink([](unsigned channel, uint8_t byte) {
    if (channel != 0) return;
    if (gLog) gLog->put(byte);
    if (gPlain) {
      gPlain->put(byte);
      return;
    }
    std::fputc(byte, stdout);
    std::fflush(stdout);
  });
}
