// "NSURLSessionDownloadTask": writes the answer's body to a file in the app's tmp; also what a
// data task becomes when its delegate answers the response with "become download".

#include <sstream>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/url/url_session_internal.h"

namespace platform {

using namespace url_session_detail;

// Builds download tasks from a request or from resume data, and turns a running data task into a
// download. Resume data is plain text that describes only the request: the writer and the parser
// here must agree on its line order, and neither received bytes nor an offset is recorded. A
// converted task takes over the data task's state object instead of copying it, so its identifier,
// counters and queued messages carry on unbroken.
QVX_DEFINE_CLASS(NSURLSessionDownloadTask, "NSURLSessionDownloadTask", NSURLSessionTask) {
  builder.method("resume",
                 [](NSURLSessionDownloadTask& self) { superSend<void>(self, QVX_SEL("resume")); });
}

namespace {

constexpr const char* kResumeDataMagic = "QVXRESUMEDATA1";

}  // namespace

Bytes NSURLSessionDownloadTask::resumeDataForRequest(const NSURLRequestObject& request) {
  // Each item takes one line: magic, method, URL, then the headers, so a request with one header
  // gives four lines. The request's body is not written.
  std::string text = std::string(kResumeDataMagic) + "\n" + request.httpMethod() + "\n";
  auto url = request.url();
  text += (url ? url->absoluteString() : std::string()) + "\n";
  const HTTPHeaderFields fields = request.allHTTPHeaderFields();
  for (const auto& [name, value] : fields.all()) text += name + ": " + value + "\n";
  return Bytes(text.begin(), text.end());
}

namespace {

// The request that resume data encodes, or none when it cannot be read.
std::shared_ptr<NSMutableURLRequestObject> requestFromResumeData(const Bytes& data) {
  std::istringstream in(std::string(data.begin(), data.end()));
  std::string magic;
  std::string method;
  std::string urlText;
  // The first three lines are required. A null result from here reaches downloadTask(), which
  // records it as unreadableResumeData.
  if (!std::getline(in, magic) || magic != kResumeDataMagic || !std::getline(in, method) ||
      !std::getline(in, urlText)) {
    return nullptr;
  }
  auto url = URL::string(urlText);
  if (!url) return nullptr;
  auto request = makeMutableURLRequest(*url);
  if (!request) return nullptr;
  request->setHTTPMethod(method);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first ": ", so a value may contain that pair itself. For "Range:
    // bytes=5-" the colon is at 5, the name is the first 5 characters and the value starts at 7.
    const auto colon = line.find(": ");
    if (colon == std::string::npos) return nullptr;
    request->setValue(line.substr(colon + 2), line.substr(0, colon));
  }
  return request;
}

}  // namespace

Id url_session_detail::downloadTask(NSURLSession& self, std::shared_ptr<NSURLRequestObject> request,
                                    NSURLSessionDownloadCompletion completion,
                                    const Bytes* resumeData) {
  if (resumeData != nullptr) request = requestFromResumeData(*resumeData);
  auto task = newTask<NSURLSessionDownloadTask>(self, URLSessionEngine::engineOf(self), request,
                                                TaskKind::download);
  auto& state = URLSessionEngine::stateOf(*task);
  // Unreadable data still yields a task; the engine ends it with an error when it runs, so the
  // caller learns of it the same way as of a failed transfer.
  state->unreadableResumeData = resumeData != nullptr && request == nullptr;
  state->downloadCompletion = std::move(completion);
  return task;
}

void url_session_detail::openDownloadFile(URLTaskState& state) {
  if (state.downloadFile != nullptr) return;
  state.downloadPath = AppSandbox::temporaryDirectory() + "CFNetworkDownload_" +
                       std::to_string(state.identifier) + ".tmp";
  state.downloadFile = std::fopen(state.downloadPath.c_str(), "wb");
  // An empty path tells deliverEnd() that there is no file to hand over or to remove.
  if (state.downloadFile == nullptr) state.downloadPath.clear();
}

void url_session_detail::becomeDownload(URLLocalSessionConnection& self, URLSessionEngine& engine,
                                        const std::shared_ptr<URLTaskState>& state) {
  auto dataTask = URLSessionEngine::taskOf(self);
  auto download = create<NSURLSessionDownloadTask>();
  URLSessionEngine::stateOf(*download) = state;
  {
    // Kind and file change under one lock because deliverEnd() reads both under it and must not
    // see a download without its path.
    std::lock_guard guard(state->lock);
    state->kind = TaskKind::download;
    openDownloadFile(*state);
  }
  // From here on the connection speaks for the download task. The posted block keeps the old data
  // task alive until the delegate has been told.
  URLSessionEngine::taskOf(self) = download;
  const Sel sel = Sel::named(url_session_delegate::DidBecomeDownloadTask::selector);
  if (Id target = engine.targetFor(*state, sel)) {
    engine.post(state, [target, sel, state, dataTask, download] {
      msgSend<void>(target, sel, sessionOf(*state), Id(dataTask), Id(download));
    });
  }
}

}  // namespace platform
