// TLog: a writer of text lines into one file that is opened, written and closed for every line,
// so that several writers on one file interleave in call order and the file may be read or
// removed between lines.
//
// Callers hand UTF-8; the file receives windows-1251 bytes (a character the code page lacks
// becomes "?"), each line ended by CR LF, without a byte-order mark. With the TimeStamp option
// a line starts with the local date and time "DD.MM.YYYY HH:NN:SS" (the colons being the
// regional time separator) and " -> ".
//
// Write raises norvane::Error naming the file when it cannot be created, opened or written;
// the object stays usable. No lock, no handle kept between calls.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace norvane {

enum class TLogOption : unsigned { TimeStamp = 1u };

// A set of TLogOption (only TimeStamp today).
class TLogOptions {
public:
    TLogOptions() = default;
    TLogOptions(TLogOption o) : bits_(static_cast<unsigned>(o)) {}  // NOLINT: a set of one
    bool Contains(TLogOption o) const { return bits_ & static_cast<unsigned>(o); }
    void Include(TLogOption o) { bits_ |= static_cast<unsigned>(o); }
    void Exclude(TLogOption o) { bits_ &= ~static_cast<unsigned>(o); }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const TLogOptions&) const = default;

private:
    unsigned bits_ = 0;
};

class TLog {
public:
    // Where Write puts the line: 0 = over the first bytes of the file (the rest stays as it
    // was), 2 = after its end. Any other value is taken as 0.
    static constexpr uint16_t kFromBeginning = 0;
    static constexpr uint16_t kFromEnd = 2;

    // Stores the name; the file is not touched.
    explicit TLog(std::string fileName);
    virtual ~TLog() = default;

    const std::string& FileName() const { return fileName_; }

    // Empty by default.
    TLogOptions Options;

    // Writes `text` + CR LF (prefixed by the time stamp when Options has TimeStamp) at `origin`;
    // a missing file is created.
    virtual void Write(std::string_view text, uint16_t origin = kFromEnd);

    // The time-stamp prefix for a moment: "DD.MM.YYYY HH:NN:SS -> " with the given time
    // separator (UTF-8).
    static std::string StampPrefix(const std::tm& local, std::string_view timeSeparator);

protected:
    // Writes raw bytes at `origin` (the file created when missing); the same errors as Write.
    void WriteBytes(std::string_view bytes, uint16_t origin);

private:
    std::string fileName_;
};

}  // namespace norvane
