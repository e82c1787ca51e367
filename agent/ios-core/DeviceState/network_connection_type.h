/*
 * Defines the connection kinds that the network protocol manager hands out.
 */
#pragma once

namespace qvx {

enum class NetworkConnectionType { cellular, wired, wifi, unavailable, unknown };

}  // namespace qvx
