// Converts the tables of a KLADR folder from CP866, as the classifier is distributed, to
// windows-1251 (what Convert2ANSI does).
//
// Each of KLADR, STREET, DOMA, SOCRBASE and ALTNAMES present is rewritten whole: the same header
// and records with every character field recoded and the language-driver byte set to 0xC9
// (windows-1251), written as a new file and renamed over the table through the file-system seam.
//
// What a caller may rely on:
//   - A table already marked windows-1251 is left alone, so converting twice changes nothing. An
//     unmarked table is recoded from the code page it is read in (KladrFiles: CP866 unless its
//     text shows windows-1251, in which case it only gets the mark).
//   - A table holding a character that windows-1251 lacks is not converted (the conversion fails
//     naming the table, the record and the field) rather than losing the character.
//   - A failure, or a process killed at any moment, leaves every table whole: the old one or the
//     converted one, each readable; running the conversion again finishes the job, removing the
//     temporary files the interrupted run left.
//   - Afterwards the parser's index files of the tables are rebuilt, or removed where that fails:
//     none is left describing a table that has changed.
//   - Every failure throws dbf::Error with a Russian text naming the file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kladr/Progress.h"

namespace kladr {

struct ConversionReport {
    std::vector<std::string> converted;       // rewritten in windows-1251
    std::vector<std::string> marked;          // windows-1251 text without the mark: marked
    std::vector<std::string> alreadyAnsi;     // left alone
    std::vector<std::string> indexesRebuilt;  // index files written afterwards
};

// Tests only: called after each table has been put in place (with its path), so that a test can
// stop the process between two steps.
using ConversionStepHook = std::function<void(const std::string& replaced)>;

ConversionReport ConvertToAnsi(const std::filesystem::path& folder, const Progress& progress = {},
                               const ConversionStepHook& afterEachTable = {});

}  // namespace kladr
