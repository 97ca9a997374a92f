// Test helpers for the SAX reader: handlers that write down what they receive, and a
// temporary folder for fixture files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/msxml/msxml.h"

namespace nvtest {

// A folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nv-msxml-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` as they are into a file of the folder; returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

// Writes every event as one line: "start R", "chars [text]", "end R", "pi t d", "doc+", "doc-".
// `failWhen` lets a test make one event fail.
class RecordingContent : public msxml::ISAXContentHandler {
public:
    std::vector<std::string> events;
    std::vector<int> charsLines;  // locator line at each characters call
    msxml::ISAXLocator* locator = nullptr;
    std::function<com::HRESULT(const std::string& event)> failWhen;
    bool recordWhitespace = false;  // runs of blanks only are left out unless set

    com::HRESULT putDocumentLocator(msxml::ISAXLocator* l) override {
        locator = l;
        return com::S_OK;
    }
    com::HRESULT startDocument() override { return Record("doc+"); }
    com::HRESULT endDocument() override { return Record("doc-"); }
    com::HRESULT startPrefixMapping(std::string_view p, std::string_view u) override {
        return Record("ns+ " + std::string(p) + "=" + std::string(u));
    }
    com::HRESULT endPrefixMapping(std::string_view p) override {
        return Record("ns- " + std::string(p));
    }
    com::HRESULT startElement(std::string_view uri, std::string_view local, std::string_view qname,
                              const msxml::ISAXAttributes& attrs) override {
        std::string e = "start " + std::string(local);
        if (qname != local) e += " (" + std::string(qname) + ")";
        if (!uri.empty()) e += " {" + std::string(uri) + "}";
        for (int i = 0; i < attrs.length(); ++i)
            e += " " + std::string(attrs.getQName(i)) + "=[" + std::string(attrs.getValue(i)) + "]";
        return Record(e);
    }
    com::HRESULT endElement(std::string_view, std::string_view local, std::string_view) override {
        return Record("end " + std::string(local));
    }
    com::HRESULT characters(std::string_view text) override {
        if (locator) charsLines.push_back(locator->lineNumber());
        if (!recordWhitespace && text.find_first_not_of(" \t\r\n") == std::string_view::npos)
            return com::S_OK;
        return Record("chars [" + std::string(text) + "]");
    }
    com::HRESULT ignorableWhitespace(std::string_view) override { return Record("ignorable"); }
    com::HRESULT processingInstruction(std::string_view t, std::string_view d) override {
        return Record("pi " + std::string(t) + " " + std::string(d));
    }
    com::HRESULT skippedEntity(std::string_view n) override {
        return Record("skipped " + std::string(n));
    }

    // The text of every characters call, whitespace runs included.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("chars [", 0) == 0) out.push_back(e.substr(7, e.size() - 8));
        return out;
    }

private:
    com::HRESULT Record(const std::string& e) {
        events.push_back(e);
        return failWhen ? failWhen(e) : com::S_OK;
    }
};

struct ReportedError {
    std::string kind;  // "error", "fatal", "warning"
    com::HRESULT code;
    std::string message;
    int line, column;
};

// Keeps every error; optionally shares one event list with a RecordingContent so the order of
// errors among events can be checked.
class RecordingErrors : public msxml::ISAXErrorHandler {
public:
    std::vector<ReportedError> errors;
    std::vector<std::string>* sharedEvents = nullptr;
    com::HRESULT answer = com::S_OK;

    com::HRESULT error(msxml::ISAXLocator* l, std::string& m, com::HRESULT c) override {
        return Add("error", l, m, c);
    }
    com::HRESULT fatalError(msxml::ISAXLocator* l, std::string& m, com::HRESULT c) override {
        return Add("fatal", l, m, c);
    }
    com::HRESULT ignorableWarning(msxml::ISAXLocator* l, std::string& m, com::HRESULT c) override {
        return Add("warning", l, m, c);
    }
    int Count(const std::string& kind) const {
        int n = 0;
        for (const auto& e : errors) n += e.kind == kind;
        return n;
    }

private:
    com::HRESULT Add(const char* kind, msxml::ISAXLocator* l, const std::string& m,
                     com::HRESULT c) {
        errors.push_back({kind, c, m, l ? l->lineNumber() : -1, l ? l->columnNumber() : -1});
        if (sharedEvents) sharedEvents->push_back(std::string(kind) + " " + m);
        return answer;
    }
};

}  // namespace nvtest
