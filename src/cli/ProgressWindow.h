// The command's progress display (--progress): the component's wait window, with the rate and
// the time the file has taken added to its count of certificates.
//
// What a caller may rely on:
//   - InstallProgressWindow puts the window's factory in place before the object is created;
//     StartProgressClock marks the start of each file's run.
//   - A text "Количество обработанных справок: N" is shown as
//     "Количество обработанных справок: N (R в секунду, прошло M:SS)"; any other text as it is.
//     No percentage and no time left: how many certificates a file holds is not known before
//     it has been read.
//   - On a terminal the line is rewritten in place, at most ten times a second (the last count
//     of a file may thus be skipped; the summary follows at once); otherwise each count the
//     component shows (every ShowCount certificates) is one plain line on standard error.
#pragma once

#include <chrono>
#include <string>

namespace nvcli {

void InstallProgressWindow();
void StartProgressClock();

// The decorated text for `text` after `elapsed` of the file's run.
std::string ProgressText(const std::string& text, std::chrono::steady_clock::duration elapsed);

}  // namespace nvcli
