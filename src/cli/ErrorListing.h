// The error records of a processing protocol, read back after a run for the command's listing.
//
// What a caller may rely on:
//   - The protocol is streamed (libxml2's reading parser in recovery mode, no tree), so memory
//     grows with the records kept, not with the protocol; a protocol cut short (no footer) gives
//     the records written before the cut.
//   - `total` counts every СвПоОшибке of the protocol; `records` holds the first `limit` of them
//     in document order (all of them when no limit is given), each with its certificate block's
//     ИдДок, НомСпр and ДатаСпр. Texts are UTF-8 with blanks trimmed.
//   - VisitErrorRecords hands each record to a visitor as it is read, so that a listing of every
//     record holds one at a time.
//   - KindText names a protocol ТипОшибки ("1" fatal ... "4" address corrected) in Russian.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nvcli {

struct ErrorRecord {
    std::string docId, nomSpr, dataSpr;  // of the СвОшДок block the record belongs to
    std::string path, value, code, text, type, corrected;
};

struct ErrorListing {
    std::vector<ErrorRecord> records;
    size_t total = 0;
};

// Hands every error record of the protocol to `visit`, in document order; the number of records,
// or nullopt with `error` filled when the protocol cannot be read. With `stopAfter`, reading
// ends once that many records were handed to `visit`, and the number counts those read so far.
std::optional<size_t> VisitErrorRecords(const std::string& path,
                                        const std::function<void(const ErrorRecord&)>& visit,
                                        std::string& error,
                                        std::optional<size_t> stopAfter = std::nullopt);

// Reads the protocol's error records; nullopt with `error` filled when it cannot be read.
std::optional<ErrorListing> ReadErrorListing(const std::string& path, std::optional<size_t> limit,
                                             std::string& error);

// The kind of a record as a user reads it; the protocol writes address errors and warnings
// alike as 3, so a 3 on an address element is named for the address.
std::string KindText(const ErrorRecord& r);

}  // namespace nvcli
