#pragma once

// Standard output lives with the host foundation, which command-line programs use without a
// simulated device.
#include "platform/foundation/host/standard_output.h"
