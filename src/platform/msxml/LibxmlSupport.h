// What the reader and the schema collection share about libxml2: one-time set-up, the capture
// of libxml2's error reports on the calling thread, and the reading of schema locations.
// Internal to the MSXML stand-in.
#pragma once

#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

namespace msxml::detail {

// Initialises libxml2 once per process and makes its default entity loader refuse the
// network, so that no schema include, DTD or entity is ever fetched from outside the machine.
// windows-1251 is converted by our own tables from then on, with the results iconv gives.
void InitLibxml();

// While alive, libxml2 errors raised on this thread that have no handler of their own (parser
// errors, encoding errors) go to `sink` instead of stderr, and generic messages are dropped.
// The previous handlers are restored on destruction, so captures may nest.
class ErrorCapture {
public:
    ErrorCapture(void* data, xmlStructuredErrorFunc sink);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Hands an error that is not the capturer's to whatever handler was in place before.
    void Forward(const xmlError* error) const;

private:
    xmlStructuredErrorFunc savedStructured_;
    void* savedStructuredData_;
    xmlGenericErrorFunc savedGeneric_;
    void* savedGenericData_;
};

// The message of a libxml2 error without its trailing line breaks and blanks.
std::string MessageOf(const xmlError* error);

// A schema or input location as a local path: a "file:" prefix is removed (and a file: URL's
// %-escapes decoded), and every run of "/" becomes one "/" (the component doubles them).
std::string LocalPath(std::string_view location);

// At most `maxChars` characters of UTF-8 `text`, cut between characters, "..." appended when cut.
std::string Abbreviate(std::string_view text, size_t maxChars);

}  // namespace msxml::detail
