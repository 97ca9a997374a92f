// The companion seams of the fault plan: forwarding doubles of Brackwell.StorageManager,
// Brackwell.AdrParser and Brackwell.BookManager, registered under those ProgIDs in the test's
// registry in front of the real objects. Each call goes to the real object unless the fault
// plan (FaultPlan.h) makes it fail; the rows still land in a real database and the books are
// still real files.
//
// Install before the component creates its companions (a controller made afterwards gets the
// doubles); Remove gives the ProgIDs back to the real classes. The doubles' server is the
// library built from CompanionDouble.cpp.
#pragma once

#include <optional>
#include <string>

#include "fault/FaultPlan.h"
#include "platform/com/com.h"

namespace nvfault {

// Registers the doubles in the current registry (NORVANE_REGISTRY), where the real companions
// must already be registered.
void InstallCompanionDoubles(const std::string& doubleLibrary);
void RemoveCompanionDoubles();

// The real class a double forwards to (set by InstallCompanionDoubles).
std::optional<com::CLSID> RealClass(Seam seam);

}  // namespace nvfault
