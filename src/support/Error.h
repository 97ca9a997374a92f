// The component's own failure: an exception that carries the Russian text of the system
// (UTF-8 inside). Automation members turn it into E_UNEXPECTED plus error information; a
// failure that carries a COM code is raised as com::ComError instead.
#pragma once

#include <stdexcept>
#include <string>

namespace norvane {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace norvane
