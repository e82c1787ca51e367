// "NSURLSessionUploadTask": a data task with a body from data, a file or the request's stream.

#include <sys/stat.h>

#include "platform/foundation/url/url_session_internal.h"

namespace platform {

// Creates upload tasks and collects streamed bodies, adding no messages to those of the data task;
// `uploadTask` fills in the shared state of a new task and returns it without resuming it.
QVX_DEFINE_CLASS(NSURLSessionUploadTask, "NSURLSessionUploadTask", NSURLSessionDataTask) {
  (void)builder;
}

namespace {

std::int64_t fileSize(const std::string& path) {
  struct stat info {};
  // A file that cannot be examined counts as 0 bytes, not as an unknown length.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::optional<Bytes> url_session_detail::readStream(const std::shared_ptr<NSInputStream>& stream) {
  if (!stream) return std::nullopt;
  Bytes all;
  // Joins chunks of up to 64 KiB until an empty one. An empty stream gives empty Bytes, a null one
  // gives none.
  for (;;) {
    Bytes chunk = stream->read(64 * 1024);
    if (chunk.empty()) break;
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

Id url_session_detail::uploadTask(NSURLSession& self, const Id& request,
                                  NSURLSessionDataCompletion completion, UploadBody body) {
  auto task = newTask<NSURLSessionUploadTask>(self, URLSessionEngine::engineOf(self),
                                              requestArgument(request), TaskKind::upload);
  auto& state = URLSessionEngine::stateOf(*task);
  // Must run before the moves below empty `body`. Data takes precedence over a file; with neither,
  // -1 is recorded.
  state->expectedToSend = body.data   ? static_cast<std::int64_t>(body.data->size())
                          : body.file ? fileSize(*body.file)
                                      : -1;
  state->uploadData = std::move(body.data);
  state->uploadFile = std::move(body.file);
  state->streamedBody = body.streamed;
  state->dataCompletion = std::move(completion);
  return task;
}

}  // namespace platform
