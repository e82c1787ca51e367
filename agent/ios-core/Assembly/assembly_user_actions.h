#pragma once

#include <memory>

namespace qvx {

class Assembly;
class UserActionController;
class UserActionInterface;

// The factories of the user-action services, in their steps' order; each asks the assembly for
// what it needs. Called only from the registry's factories of the accessors.
std::shared_ptr<UserActionController> makeUserActionController(Assembly& assembly);
std::shared_ptr<UserActionInterface> makeUserActionInterface(Assembly& assembly);

}  // namespace qvx
