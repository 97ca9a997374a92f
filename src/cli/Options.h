// The command line of the norvane command: the command, its options and its files.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nvcli {

// A mistake in the command line (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string
        command;  // check, index-books, index-kladr, convert-kladr, register, unregister, info
    bool help = false;

    std::optional<std::string> ini, books, kladr, storage, protocolDir, protocol, logDir;
    bool noStorage = false, noProtocol = false, noSchema = false;
    std::vector<std::string> schemas;
    std::optional<long> progress;                           // ShowCount when --progress was given
    std::vector<std::pair<std::string, std::string>> sets;  // --set NAME=VALUE, in order
    bool json = false;
    std::optional<long> kladrOption;  // index-kladr --option N
    long jobs = 1;                    // check -j N: files checked at once (0: one per core)
    // check --errors: error records listed per file (nullopt: all of them); --json lists all.
    std::optional<size_t> errorLimit = 20;
    std::optional<std::string> locale;  // --locale NAME: the regional settings of that locale
    // Not an option: the Norvane.log a worker's summary names (the command's, not its own).
    std::optional<std::string> shownLog;
    // Not an option: whether the listing is coloured, decided by the command for its workers,
    // whose output is a pipe (nullopt: a terminal gets colours).
    std::optional<bool> colour;
    std::vector<std::string> files;
};

// The known commands, in the order the help lists them.
const std::vector<std::string>& Commands();

// Parses argv (without the program name). Raises UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// The help of the program, or of one command.
std::string HelpText(const std::string& command = {});

// Whether two --set names are one property's: the object takes names with Latin letters in
// either case.
bool SameSettingName(const std::string& a, const std::string& b);

// The name the component gives the protocol of `file` when XMLLogName is not set: PROT_ and the
// part of its path after the last "/".
std::string ProtocolNameOf(const std::string& file);

}  // namespace nvcli
