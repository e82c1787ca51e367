#pragma once

#include "agent/ios-core/Configuration/beacon_response_v3.h"

namespace qvx {

// The classic core's model of the configuration response: the version 3 document as the
// configuration manager keeps it (limits in zazozaVozivConfig, the replay switch in
// appConfig.replayConfig, the server id in dynamicConfig, and the document's time stamp).
using QVXBeaconResponse = BeaconResponseV3;

}  // namespace qvx
