/*
 * Turns a failed system call's error number into a readable sentence and fills the error record of
 * callers that want one.
 */
#include "platform/foundation/system/file_error.h"

#include <cstring>

namespace platform {

std::string FileError::description() const {
  char buffer[256];
  // GNU strerror_r may return a static string and leave the buffer unused, so only its result is
  // read.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return operation + " \"" + path + "\" failed: " + message;
}

bool reportFileError(FileError* error, int code, std::string operation, std::string path) {
  if (error != nullptr) *error = FileError{code, std::move(operation), std::move(path)};
  return false;
}

}  // namespace platform
