#include "config/control_error.h"

#include <utility>

#include "base/display_text.h"

namespace ostrel {

std::string reportError(std::string_view text) {
  return "\nError: " + std::string(text);
}

std::string reportLineError(std::string_view text, unsigned line) {
  return "\nError in line " + std::to_string(line) + ": " + std::string(text);
}

ControlError fatalLineError(std::string_view text, unsigned line) {
  return {reportLineError(text, line) + "\n"};
}

ControlError fatalAlreadyDefined(std::string_view keyword, unsigned line) {
  return {reportLineError("", line) + "\"" + std::string(keyword) +
          "\" is already defined.\n"};
}

ControlError fatalUnrecognizedValue(std::string_view keyword) {
  return {reportError("unrecognized value for \"") + std::string(keyword) +
          "\".\n"};
}

ControlError fatalFileError(std::string_view text, std::string_view path) {
  return {reportError(text) + "file " + std::string(path) + " \n"};
}

ControlError fatalNotDefined(std::string_view keyword) {
  return {reportError("\"") + std::string(keyword) + "\" not defined.\n"};
}

ControlProblems::ControlProblems(ErrorCount count, std::string file,
                                 std::function<bool()> mayQuote)
    : count_(count), file_(std::move(file)), mayQuote_(std::move(mayQuote)) {}

void ControlProblems::settleQuoting() {
  if (!quoting_) {
    quoting_ = !mayQuote_ || mayQuote_();
  }
}

std::string ControlProblems::placeLine(unsigned line, std::string_view text) {
  settleQuoting();
  std::string place = file_ + ":" + std::to_string(line) + ":";
  if (*quoting_ && !text.empty()) {
    // Shown on terminals: a control byte of the file must not move the
    // cursor, and a long value is cut, as the sysop needs only to find it.
    const bool cut = text.size() > kQuotedTextLimit;
    place += " " + terminalText(text.substr(0, kQuotedTextLimit)) +
             (cut ? "..." : "");
  }
  return place + "\n";
}

bool ControlProblems::add(
    ControlError error,
    const std::vector<std::pair<unsigned, std::string>>& places) {
  if (stopped()) {
    return true;
  }
  if (!file_.empty()) {
    for (const auto& [line, text] : places) {
      error.message += placeLine(line, text);
    }
  }
  all_.push_back(std::move(error));
  return stopped();
}

bool ControlProblems::addAt(ControlError error, unsigned line,
                            std::string_view text) {
  return add(std::move(error), {{line, std::string(text)}});
}

bool ControlProblems::addForFile(ControlError error, std::string_view text) {
  if (!stopped() && !file_.empty()) {
    error.message += file_ + ": " + std::string(text) + "\n";
  }
  return add(std::move(error));
}

std::optional<ControlError> ControlProblems::first() const {
  if (all_.empty()) {
    return std::nullopt;
  }
  return all_.front();
}

}  // namespace ostrel
