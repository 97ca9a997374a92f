// The failure type of the DBF library. Every message is Russian text (UTF-8) and names the file
// concerned, so that a caller can show it as it is. Nothing in the library reports a broken file
// any other way: no read goes past the end of a file, and no fault of a file ends in a crash.
#pragma once

#include <stdexcept>
#include <string>

namespace dbf {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace dbf
