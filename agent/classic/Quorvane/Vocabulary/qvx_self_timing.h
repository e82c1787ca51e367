#pragma once

#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace qvx {

namespace self_timing_detail {
std::string startTiming(std::type_index owner, std::string_view name);
bool endTiming(std::type_index owner, std::string_view token);
}  // namespace self_timing_detail

// Self-timing of named stretches of the classic core's own work. Each class that times itself
// (the template argument) keeps its own table of running timings; one process-wide lock serialises
// both calls.
//
// Starts a timing at the agent time now and answers its token (a new UUID string).
template <class Owner>
std::string qvx_startTiming(std::string_view name) {
  return self_timing_detail::startTiming(typeid(Owner), name);
}

// Completes the timing of the token at the agent time now and hands it to the logger's timing
// records; false, recording nothing, for a token that this class does not know (again).
template <class Owner>
bool qvx_endTiming(std::string_view token) {
  return self_timing_detail::endTiming(typeid(Owner), token);
}

}  // namespace qvx
