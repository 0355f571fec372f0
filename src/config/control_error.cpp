/*
 * Builds the start-up error texts. The report functions open with a newline and leave the end
 * open; the fatal ones add the rest and the closing newline.
 */
#include "config/control_error.h"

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

}  // namespace ostrel
