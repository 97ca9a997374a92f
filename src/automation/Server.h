// The in-process server of the component: its module counter and class factory.
#pragma once

#include "platform/com/Dispatch.h"

namespace norvane {

// Live objects of this library (automation objects and type-information objects) and factory
// locks; DllCanUnloadNow answers from it.
com::ServerModule& NorvaneModule();

}  // namespace norvane
