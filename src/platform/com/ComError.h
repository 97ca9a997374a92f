// The exception that carries a failing HRESULT and its text through C++ code.
// Every automation member turns it back into an HRESULT plus error information.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/com.h"

namespace com {

class ComError : public std::runtime_error {
public:
    ComError(HRESULT hr, const std::string& utf8Text, std::string source = {})
        : std::runtime_error(utf8Text), hr_(hr), source_(std::move(source)) {}
    HRESULT hr() const { return hr_; }
    const std::string& source() const { return source_; }

private:
    HRESULT hr_;
    std::string source_;
};

// Raises ComError when hr failed. The text is the thread's error information when a callee
// left one, else "what" and the code in hex.
void Check(HRESULT hr, const char* what = nullptr);

// Sets the thread's error information (description and source, UTF-8).
void SetErrorText(const std::string& description, const std::string& source,
                  const IID& iid = IID_NULL);
// Takes the thread's error information (description), or "" when none is set.
std::string TakeErrorText();

// For an automation member: turns the current exception into an HRESULT, setting the error
// information with `source` as source. ComError keeps its code; any other error is E_UNEXPECTED.
// Call only from inside a catch block.
HRESULT ReportCurrentException(const std::string& source, const IID& iid = IID_NULL);

}  // namespace com
