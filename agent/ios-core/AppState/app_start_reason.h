#pragma once

namespace qvx {

// Why the app is starting again, from the record of its previous run.
enum class AppStartReason { appUpgrade, exit, crash, osUpgrade, boom, foom, noData };

}  // namespace qvx
