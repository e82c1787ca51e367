#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_peer.h"

namespace qvx::testing {

// One entry of an uploaded zip, read by the service itself.
struct ReceivedExtract {
  std::string name;
  std::uint64_t size = 0;  // uncompressed
  std::string meta;        // the extract's "meta" object as JSON text
};

// One PUT as the service checked it.
struct ReceivedUpload {
  std::string target;                  // raw
  std::vector<std::string> segments;   // app id, bundle, platform, version, short version (decoded)
  std::string contentType;
  std::uint64_t contentLength = 0;
  std::string body;
  std::vector<ReceivedExtract> extracts;  // for application/zip
  // Empty when the upload passed every check; else why it was refused (400).
  std::string problem;
};

// One file the service keeps after an accepted PUT.
struct StoredSymbolFile {
  std::vector<std::string> segments;  // as in ReceivedUpload
  std::uint64_t size = 0;
  std::int64_t uploadTimestamp = 0;   // milliseconds since 1970
};

// The symbolication service, strict, on a test peer at 127.0.0.1. Routes below
// "/api/config/v1/symfiles" (five or fewer segments split from the raw target, then decoded):
// GET "info" (storage numbers), GET "<appid>" (its stored files), PUT and DELETE
// "<appid>/<bundle>/<platform>/<version>/<short version>". PUT answers 201 and stores the file;
// DELETE answers 204, or 404 when nothing is stored there. A missing or wrong
// "Authorization: Api-Token <token>" gets 401. A PUT needs exactly one Content-Length equal to the
// body's size and a type of application/zip or text/plain; a zip body is read entry by entry with
// CRCs checked, and each entry must be an extract ("###QVXLLDB###" followed by a JSON object; an
// entry that is a zip itself is read the same way). Failures are answered
// {"error":{"message":...}}. Every request first passes these checks; then a scripted answer,
// when one is queued, replaces the service's own (nothing is stored for it).
class SymbolService {
 public:
  static std::unique_ptr<SymbolService> http(std::string token);
  static std::unique_ptr<SymbolService> https(std::string token, const std::string& chainPem,
                                              const std::string& keyPem);
  ~SymbolService();

  TestPeer& peer() { return *peer_; }
  std::string baseURL() const { return peer_->baseURL(); }
  int port() const { return peer_->port(); }

  // The next request that passes the checks gets `answer` (a status and body, a hold, a dropped
  // connection or a redirect) instead of the service's own.
  void enqueue(ScriptedAnswer answer);
  // Milliseconds since 1970 for the next stored file (default: the system clock).
  void setNow(std::function<std::int64_t()> now);

  std::vector<ReceivedUpload> uploads() const;
  std::vector<StoredSymbolFile> stored() const;

 private:
  SymbolService(std::unique_ptr<TestPeer> peer, std::string token);
  ScriptedAnswer answer(const RecordedRequest& request);

  std::unique_ptr<TestPeer> peer_;
  const std::string token_;
  mutable std::mutex lock_;
  std::deque<ScriptedAnswer> script_;
  std::function<std::int64_t()> now_;
  std::vector<ReceivedUpload> uploads_;
  std::vector<StoredSymbolFile> stored_;
};

// Reads a zip archive held in memory with minizip, CRCs checked. Each entry must be an extract
// (or a zip of extracts); `problem` tells the first fault.
std::vector<ReceivedExtract> readExtractArchive(const std::string& bytes, std::string* problem);

}  // namespace qvx::testing
