#pragma once

#include <string>

namespace platform {

// Why a file operation failed: the system error number, the operation and the path as the caller
// gave it.
struct FileError {
  int code = 0;  // errno value (EPERM: outside the app's sandbox)
  std::string operation;
  std::string path;

  // "<operation> \"<path>\" failed: <system message>".
  std::string description() const;
};

// Stores a failure in `error` when the caller asked for it; answers false for the caller's return.
bool reportFileError(FileError* error, int code, std::string operation, std::string path);

}  // namespace platform
