#include "fault/CompanionDoubles.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"

namespace nvfault {
namespace {

struct Companion {
    Seam seam;
    const char* progId;
    const char* doubleClsid;  // the double's class, as CompanionDouble.cpp serves it
};

constexpr Companion kCompanions[] = {
    {Seam::StorageManager, "Brackwell.StorageManager", "{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F01}"},
    {Seam::AddressParser, "Brackwell.AdrParser", "{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F02}"},
    {Seam::BookManager, "Brackwell.BookManager", "{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F03}"},
};

std::mutex g_mutex;
std::map<Seam, com::CLSID> g_real;

}  // namespace

std::optional<com::CLSID> RealClass(Seam seam) {
    std::lock_guard lock(g_mutex);
    auto it = g_real.find(seam);
    if (it == g_real.end()) return std::nullopt;
    return it->second;
}

void InstallCompanionDoubles(const std::string& doubleLibrary) {
    for (const Companion& c : kCompanions) {
        std::optional<com::CLSID> real = com::registry::FindProgID(c.progId);
        if (!real) throw std::runtime_error(std::string(c.progId) + " is not registered");
        com::CLSID mine{};
        com::GuidFromString(c.doubleClsid, mine);
        // Installed twice: the ProgID already names the double.
        if (*real == mine) continue;
        {
            std::lock_guard lock(g_mutex);
            g_real[c.seam] = *real;
        }
        com::registry::ClassEntry e;
        e.clsid = mine;
        e.description = std::string("fault-injecting double of ") + c.progId;
        e.server = doubleLibrary;
        e.threadingModel = "Apartment";
        e.progId = c.progId;
        if (com::FAILED(com::registry::RegisterClass(e)))
            throw std::runtime_error(std::string("cannot register the double of ") + c.progId);
    }
}

void RemoveCompanionDoubles() {
    for (const Companion& c : kCompanions) {
        std::optional<com::CLSID> real = RealClass(c.seam);
        if (!real) continue;
        com::CLSID mine{};
        com::GuidFromString(c.doubleClsid, mine);
        com::registry::UnregisterClass(mine);
        // The real class's ProgID key was taken over by the double: write it again.
        if (auto entry = com::registry::FindClass(*real)) {
            entry->progId = c.progId;
            com::registry::RegisterClass(*entry);
        }
    }
}

}  // namespace nvfault
