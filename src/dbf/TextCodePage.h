// Telling CP866 from windows-1251 by the text alone, for tables that carry no code-page mark.
//
// The two code pages keep Russian letters in different places. CP866 has them at 0x80-0xAF and
// 0xE0-0xF1, where windows-1251 has punctuation and the letters of other languages; windows-1251
// has them at 0xC0-0xFF (and Ё, ё at 0xA8, 0xB8), where CP866 has box-drawing characters
// (0xB0-0xDF) and signs. So the right reading of a Russian text is the one that finds more of
// what Russian text is made of in it (its letters and the signs № « » – —, "letters" below), and
// a text of one code page read as the other shows bytes that no text of that code page holds:
// box drawing in CP866, 0x98 (a byte windows-1251 leaves undefined) in windows-1251.
//
// What a caller may rely on:
// - Add() counts the bytes of one text (a field's value); Verdict() reads the counts so far:
//     Same       no byte above 0x7F: either reading gives the same text;
//     Cp866,
//     Cp1251     the reading with more letters, when the text holds no byte foreign to it;
//     Undecided  both readings find as many letters (every byte above 0x7F is a letter either
//                way: "юэр" against "она", "№" against "ь");
//     Neither    the reading with more letters holds bytes foreign to it, or every text with bytes
//                above 0x7F is well-formed UTF-8 (a book saved in UTF-8).
// - A Russian text of a few words in either code page gets its own code page: its capitals, and
//   its letters т-я in windows-1251, are box drawing and Ukrainian letters in CP866, and its most
//   frequent letters in CP866 (а, е, и, н, о) are signs and foreign letters in windows-1251.
// - Enough() is true once kEnoughHighBytes bytes above 0x7F have been counted: hundreds of
//   Russian words, more than any real text needs to show its code page.
// - Cheap: one table increment per byte above 0x7F, a UTF-8 check per text that has such bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

class TextCodePage {
public:
    enum class Result { Same, Cp866, Cp1251, Undecided, Neither };
    static constexpr uint64_t kEnoughHighBytes = 4096;

    void Add(std::string_view text);
    bool Enough() const { return highBytes_ >= kEnoughHighBytes; }
    Result Verdict() const;
    // Why the verdict is Undecided or Neither, in Russian, for an error message ("" otherwise).
    std::string Reason() const;

    uint64_t HighBytes() const { return highBytes_; }

private:
    uint64_t LettersCp866() const;
    uint64_t LettersCp1251() const;
    uint64_t ForeignCp866() const;
    uint64_t ForeignCp1251() const { return counts_[0x98 - 0x80]; }
    bool AllUtf8() const { return textsWithHighBytes_ > 0 && utf8Texts_ == textsWithHighBytes_; }

    std::array<uint64_t, 128> counts_{};  // of each byte 0x80-0xFF
    uint64_t highBytes_ = 0;
    uint64_t textsWithHighBytes_ = 0;
    uint64_t utf8Texts_ = 0;
};

}  // namespace dbf
