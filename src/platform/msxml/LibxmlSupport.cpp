#include "platform/msxml/LibxmlSupport.h"

#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>

#include <mutex>
#include <string_view>

#include "platform/locale/CodePage.h"

namespace msxml::detail {

namespace {
void DropGeneric(void*, const char*, ...) {}

// windows-1251 for libxml2 by table rather than through iconv: every byte of such a file passes
// here. libxml2's contract: convert as far as both buffers go and say how far (the lengths are
// in and out arguments); -2 for input that has no form in the other encoding, with the lengths
// at the offending input, so that libxml2 names the bytes that broke the text as it does for
// iconv.
int Cp1251ToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    const nvlocale::Converted r = nvlocale::DecodeCp1251(
        std::string_view(reinterpret_cast<const char*>(in), static_cast<size_t>(*inlen)),
        reinterpret_cast<char*>(out), static_cast<size_t>(*outlen));
    *inlen = static_cast<int>(r.read);
    *outlen = static_cast<int>(r.written);
    return r.undefined ? -2 : *outlen;
}

int Utf8ToCp1251(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    const nvlocale::Converted r = nvlocale::EncodeCp1251(
        std::string_view(reinterpret_cast<const char*>(in), static_cast<size_t>(*inlen)),
        reinterpret_cast<char*>(out), static_cast<size_t>(*outlen));
    *inlen = static_cast<int>(r.read);
    *outlen = static_cast<int>(r.written);
    return r.undefined ? -2 : *outlen;
}
}  // namespace

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // The loader libxml2 uses for schema includes and imports: local files only.
        xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
        // Looked up by name before iconv is asked; libxml2 keeps the handlers it is given.
        xmlNewCharEncodingHandler("WINDOWS-1251", Cp1251ToUtf8, Utf8ToCp1251);
        xmlNewCharEncodingHandler("CP1251", Cp1251ToUtf8, Utf8ToCp1251);
    });
}

ErrorCapture::ErrorCapture(void* data, xmlStructuredErrorFunc sink)
    : savedStructured_(xmlStructuredError),
      savedStructuredData_(xmlStructuredErrorContext),
      savedGeneric_(xmlGenericError),
      savedGenericData_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(data, sink);
    xmlSetGenericErrorFunc(nullptr, DropGeneric);
}

ErrorCapture::~ErrorCapture() {
    xmlSetStructuredErrorFunc(savedStructuredData_, savedStructured_);
    xmlSetGenericErrorFunc(savedGenericData_, savedGeneric_);
}

void ErrorCapture::Forward(const xmlError* error) const {
    if (savedStructured_) savedStructured_(savedStructuredData_, const_cast<xmlError*>(error));
}

std::string MessageOf(const xmlError* error) {
    if (!error || !error->message) return {};
    std::string text(error->message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string LocalPath(std::string_view location) {
    std::string path(location);
    if (path.size() >= 5 &&
        (path.compare(0, 5, "file:") == 0 || path.compare(0, 5, "FILE:") == 0)) {
        path.erase(0, 5);
        if (path.rfind("//localhost/", 0) == 0) path.erase(0, 11);
        if (char* unescaped = xmlURIUnescapeString(path.c_str(), 0, nullptr)) {
            path = unescaped;
            xmlFree(unescaped);
        }
    }
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

std::string Abbreviate(std::string_view text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == maxChars) return std::string(text.substr(0, i)) + "...";
        ++chars;
    }
    return std::string(text);
}

}  // namespace msxml::detail
