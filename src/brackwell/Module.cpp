#include "brackwell/Server.h"

namespace brackwell {

com::ServerModule& Module() {
    // A function-local object: the class factories, built during the library's static
    // initialisation, may ask for it before any other namespace-scope object exists.
    static com::ServerModule module;
    return module;
}

}  // namespace brackwell
