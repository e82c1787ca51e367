/*
 * Answers the requests a test peer receives as a small symbol-file store would, and unpacks
 * uploaded zips to check them. Each request runs through `answer`: first the token, then the
 * route, then for a PUT the body, then a queued scripted answer, and last the store itself.
 * Archives are read by minizip through callbacks over an in-memory string, so nothing touches the
 * disk. The script, clock, upload log and stored files are shared by the peer's threads and the
 * test, and are used under `lock_`.
 */
#include "tests/support/symbol_service.h"

#include <minizip/unzip.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qvx::testing {
namespace {

constexpr const char* kBasePath = "/api/config/v1/symfiles";
constexpr const char* kExtractMagic = "###QVXLLDB###";
constexpr std::int64_t kStorageQuota = 1024ll * 1024 * 1024;

// minizip reads the archive from memory through these.
struct MemoryStream {
  // Borrowed, not copied: the string must outlive the open archive.
  const std::string* bytes;
  // Stays between 0 and the string's size, which readMemory's subtraction relies on.
  std::uint64_t position = 0;
};

// The file name is ignored; `opaque` is the string put into the function table by readArchive.
// closeMemory frees the stream made here.
voidpf openMemory(voidpf opaque, const void*, int) {
  return new MemoryStream{static_cast<const std::string*>(opaque)};
}

// Copies no more than is left, so a short count marks the end: with 10 bytes, position 8 and a
// size of 4, it returns 2 and leaves the position at 10.
uLong readMemory(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* memory = static_cast<MemoryStream*>(stream);
  const std::uint64_t left = memory->bytes->size() - memory->position;
  const uLong count = static_cast<uLong>(std::min<std::uint64_t>(size, left));
  std::memcpy(buffer, memory->bytes->data() + memory->position, count);
  memory->position += count;
  return count;
}

uLong writeMemory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellMemory(voidpf, voidpf stream) {
  return static_cast<MemoryStream*>(stream)->position;
}

// An origin other than current or end counts from 0. Landing exactly on the size is allowed; a
// target beyond it returns -1 and leaves the position as it was.
long seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* memory = static_cast<MemoryStream*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = memory->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = memory->bytes->size();
  if (base + offset > memory->bytes->size()) return -1;
  memory->position = base + offset;
  return 0;
}

int closeMemory(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}

int errorMemory(voidpf, voidpf) { return 0; }

// This is the signature of a local file header, so a zip without entries, which starts with a
// different record, does not match.
bool isZip(const std::string& bytes) { return bytes.rfind(std::string("PK\x03\x04", 4), 0) == 0; }

// Appends one extract for each good entry and stops at the first problem, keeping the extracts
// read so far. `problem` must be empty on entry, because the loop runs only while it is.
void readArchive(const std::string& bytes, int depth, std::vector<ReceivedExtract>* extracts,
                 std::string* problem) {
  zlib_filefunc64_def io{openMemory, readMemory, writeMemory, tellMemory, seekMemory,
                         closeMemory, errorMemory, const_cast<std::string*>(&bytes)};
  unzFile archive = unzOpen2_64("memory", &io);
  if (archive == nullptr) {
    *problem = "The body is not a zip archive.";
    return;
  }
  int status = unzGoToFirstFile(archive);
  if (status == UNZ_END_OF_LIST_OF_FILE) *problem = "The archive is empty.";
  while (status == UNZ_OK && problem->empty()) {
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        unzOpenCurrentFile(archive) != UNZ_OK) {
      *problem = "An archive entry cannot be read.";
      break;
    }
    std::string content;
    char buffer[16384];
    int count = 0;
    // The last count is kept for the check below: 0 means the entry's end, a negative value a read
    // error.
    while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) {
      content.append(buffer, static_cast<std::size_t>(count));
    }
    // minizip reports a CRC mismatch only on closing an entry that was read to its end, so this
    // status matters as much as the read's.
    const int closed = unzCloseCurrentFile(archive);
    if (count < 0 || closed != UNZ_OK) {
      *problem = std::string("The entry '") + name + "' is damaged (" +
                 (closed == UNZ_CRCERROR ? "CRC" : "data") + ").";
      break;
    }
    if (content.size() != info.uncompressed_size) {
      *problem = std::string("The entry '") + name + "' has the wrong size.";
      break;
    }
    // Nesting goes one level deep: a zip inside a nested zip falls through to the magic test and
    // is refused. A problem found in the nested archive also ends this loop.
    if (depth == 0 && isZip(content)) {
      readArchive(content, depth + 1, extracts, problem);
    } else if (content.rfind(kExtractMagic, 0) != 0) {
      *problem = std::string("The entry '") + name + "' is not a symbol extract.";
    } else {
      // The last argument turns exceptions off; malformed JSON then yields a discarded value,
      // which is_object() rejects.
      const auto json = nlohmann::json::parse(content.substr(std::strlen(kExtractMagic)), nullptr,
                                              false);
      if (!json.is_object() || !json.contains("meta") || !json["meta"].is_object()) {
        *problem = std::string("The entry '") + name + "' holds no JSON object with a meta.";
      } else {
        extracts->push_back({name, info.uncompressed_size, json["meta"].dump()});
      }
    }
    if (problem->empty()) status = unzGoToNextFile(archive);
  }
  // Reaching the end of the list is the one regular way out; another status without a problem
  // means the walk itself failed.
  if (problem->empty() && status != UNZ_END_OF_LIST_OF_FILE) {
    *problem = "The archive's directory cannot be read.";
  }
  // The breaks above land here too, so the archive and its MemoryStream are released after a
  // problem.
  unzClose(archive);
}

// The segments after the service's base path; none when the target is not below it or a segment
// is empty or badly escaped.
std::optional<std::vector<std::string>> segmentsOf(const std::string& target) {
  const std::string path = target.substr(0, target.find_first_of("?#"));
  // The added slash keeps a longer sibling name from matching the base path.
  const std::string base = std::string(kBasePath) + "/";
  if (path.rfind(base, 0) != 0) return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = base.size();
  while (true) {
    const auto end = std::min(path.find('/', start), path.size());
    bool broken = false;
    // Decoding follows splitting, so an escaped slash stays inside its segment: "a%2Fb/c" gives
    // "a/b" and "c". A trailing slash leaves an empty last segment, which refuses the whole
    // target.
    const auto segment = percentDecoded(path.substr(start, end - start), &broken);
    if (broken || segment.empty()) return std::nullopt;
    segments.push_back(segment);
    if (end == path.size()) break;
    start = end + 1;
  }
  return segments;
}

ScriptedAnswer failure(int status, const std::string& message) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.contentType = "application/json";
  answer.body = nlohmann::json{{"error", {{"message", message}}}}.dump();
  return answer;
}

ScriptedAnswer jsonAnswer(int status, const nlohmann::json& body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.contentType = "application/json";
  answer.body = body.dump();
  return answer;
}

}  // namespace

std::vector<ReceivedExtract> readExtractArchive(const std::string& bytes, std::string* problem) {
  std::vector<ReceivedExtract> extracts;
  problem->clear();
  readArchive(bytes, 0, &extracts, problem);
  return extracts;
}

SymbolService::SymbolService(std::unique_ptr<TestPeer> peer, std::string token)
    : peer_(std::move(peer)), token_(std::move(token)), now_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      }) {
  // The responder captures `this`, so it is installed only once the members it uses are
  // initialised.
  peer_->setResponder([this](const RecordedRequest& request) { return answer(request); });
}

std::unique_ptr<SymbolService> SymbolService::http(std::string token) {
  return std::unique_ptr<SymbolService>(new SymbolService(TestPeer::http(), std::move(token)));
}

std::unique_ptr<SymbolService> SymbolService::https(std::string token,
                                                    const std::string& chainPem,
                                                    const std::string& keyPem) {
  return std::unique_ptr<SymbolService>(
      new SymbolService(TestPeer::https(chainPem, keyPem), std::move(token)));
}

// The peer's server threads call `answer`; stop them before the service goes.
SymbolService::~SymbolService() { peer_->stop(); }

void SymbolService::enqueue(ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  script_.push_back(std::move(answer));
}

// `now` is called while `lock_` is held, so it must not call back into this service's locking
// methods, or it would deadlock.
void SymbolService::setNow(std::function<std::int64_t()> now) {
  std::lock_guard guard(lock_);
  now_ = std::move(now);
}

std::vector<ReceivedUpload> SymbolService::uploads() const {
  std::lock_guard guard(lock_);
  return uploads_;
}

std::vector<StoredSymbolFile> SymbolService::stored() const {
  std::lock_guard guard(lock_);
  return stored_;
}

// Runs on the peer's threads. The order of the checks decides the status when several fail: a
// wrong token on an unknown route gets 401, not 404.
ScriptedAnswer SymbolService::answer(const RecordedRequest& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization || *authorization != "Api-Token " + token_) {
    return failure(401, "Token Authentication failed");
  }
  const auto segments = segmentsOf(request.target);
  const std::size_t count = segments ? segments->size() : 0;
  const bool isInfo = count == 1 && (*segments)[0] == "info";
  const bool known = (request.method == "GET" && count == 1) ||
                     ((request.method == "PUT" || request.method == "DELETE") && count == 5);
  if (!known) return failure(404, "No such resource: " + request.method + " " + request.target);

  // Stays empty for GET and DELETE, so the 400 check below lets them pass.
  ReceivedUpload upload;
  if (request.method == "PUT") {
    upload.target = request.target;
    upload.segments = *segments;
    upload.contentType = request.header("Content-Type").value_or("");
    upload.body = request.body;
    std::vector<std::string> lengths;
    for (const auto& [name, value] : request.headers) {
      if (::strcasecmp(name.c_str(), "Content-Length") == 0) lengths.push_back(value);
    }
    // The first failing check names the problem. Lengths are compared as text, so "007" is refused
    // for a 7-byte body. A text/plain body is accepted without a look at its content.
    if (lengths.size() != 1) {
      upload.problem = "Exactly one Content-Length is needed.";
    } else if (lengths[0] != std::to_string(request.body.size())) {
      upload.problem = "The Content-Length is not the body's size.";
    } else if (upload.contentType == "application/zip") {
      upload.extracts = readExtractArchive(request.body, &upload.problem);
    } else if (upload.contentType != "text/plain") {
      upload.problem = "Unsupported content type '" + upload.contentType + "'.";
    }
    upload.contentLength = request.body.size();
    // This guard ends with the block, before the same non-recursive mutex is locked again below.
    // Refused uploads are logged as well, with their problem.
    std::lock_guard guard(lock_);
    uploads_.push_back(upload);
  }
  if (!upload.problem.empty()) return failure(400, upload.problem);

  // Held until the return, so checking the script and changing the store form one step for
  // concurrent requests.
  std::lock_guard guard(lock_);
  if (!script_.empty()) {
    auto scripted = std::move(script_.front());
    script_.pop_front();
    return scripted;
  }
  if (request.method == "GET" && isInfo) {
    std::int64_t used = 0;
    for (const auto& file : stored_) used += static_cast<std::int64_t>(file.size);
    // Files of 300 and 200 bytes give 500 used and 1073741324 available. The quota is only
    // reported; a PUT is not measured against it.
    return jsonAnswer(200, {{"fileCount", stored_.size()},
                            {"storageQuota", kStorageQuota},
                            {"usedStorage", used},
                            {"availableStorage", kStorageQuota - used}});
  }
  if (request.method == "GET") {
    auto files = nlohmann::json::array();
    for (const auto& file : stored_) {
      // Indexes 0 to 4 exist in each stored file, since only a PUT with exactly five segments
      // stores one.
      if (file.segments[0] != (*segments)[0]) continue;
      files.push_back({{"appId",
                        {{"id", file.segments[0]},
                         {"packageName", file.segments[1]},
                         {"os", file.segments[2]},
                         {"versionCode", file.segments[3]},
                         {"versionName", file.segments[4]}}},
                       {"size", file.size},
                       {"uploadTimestamp", file.uploadTimestamp}});
    }
    return jsonAnswer(200, {{"symbolFiles", files}});
  }
  const auto same = [&](const StoredSymbolFile& file) { return file.segments == *segments; };
  const auto before = stored_.size();
  // Shared by PUT and DELETE: removing first makes a PUT replace the file at the same path, so a
  // path holds at most one. For DELETE, an unchanged count means nothing was there.
  std::erase_if(stored_, same);
  if (request.method == "DELETE") {
    if (stored_.size() == before) return failure(404, "No symbol files stored there.");
    ScriptedAnswer deleted;
    deleted.status = 204;
    return deleted;
  }
  stored_.push_back({*segments, upload.contentLength, now_()});
  ScriptedAnswer created;
  created.status = 201;
  return created;
}

}  // namespace qvx::testing
