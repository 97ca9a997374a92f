#include "tables/ErrorTypes.h"

namespace norvane {

int ProtocolErrorType(TErrorType type) {
    switch (type) {
        case etFatal: return 1;
        case etError: return 2;
        case etWarning: return 3;
        case etAddressError: return 3;
        case etAddressFixed: return 4;
    }
    return 0;
}

}  // namespace norvane
