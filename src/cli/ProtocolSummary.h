// The summary at the head of a processing protocol (ОбщСвПрот), read back after a run, and
// the number of error records the protocol lists.
//
// The protocol is windows-1251 XML; its head is complete as soon as the run has started, so a
// protocol whose run did not finish it (no footer) is still read, in libxml2's recovery mode.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nvcli {

struct ProtocolSummary {
    // The head's values in document order, element name → text with blanks trimmed (UTF-8).
    std::vector<std::pair<std::string, std::string>> values;
    int errorRecords = 0;  // СвПоОшибке elements
    // The fatal error records (ТипОшибки 1): code and text, in document order.
    std::vector<std::pair<std::string, std::string>> fatalRecords;
    bool finished = false;  // the footer is there
    // The protocol read without a single error of form (so any reader of it sees the same
    // elements), and its СвПоОшибке counted as the error listing counts them (ErrorListing.h):
    // with both, a listing of the first records can stop there and still name the total.
    bool wellFormed = false;
    size_t listedRecords = 0;

    // The value of an element of the head, or "" when absent.
    std::string Value(const std::string& name) const;
};

// A text of the protocol without the blanks (spaces, tabs, line breaks) around it.
std::string TrimProtocolText(const std::string& s);

// Reads the protocol; nullopt with `error` filled when it cannot be read at all.
std::optional<ProtocolSummary> ReadProtocolSummary(const std::string& path, std::string& error);

}  // namespace nvcli
