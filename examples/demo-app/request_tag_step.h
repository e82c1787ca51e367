#pragma once

namespace demo {

// Inside an action, asks the public request-tag call for an allowed URL and for one that the
// Info.plist's QVXURLFilters exclude, and prints both answers. False when the allowed URL gets no
// tag naming the current session or the excluded one gets a tag.
bool printRequestTags();

}  // namespace demo
