#pragma once

#include "replay/QuorvaneSessionReplay/storage/model/identified_model.h"

namespace qvx::replay {

// A piece of a session cut for upload. Its contents come with the upload's chunking.
class SessionChunk : public IdentifiedModel {};

}  // namespace qvx::replay
