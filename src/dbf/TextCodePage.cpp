#include "dbf/TextCodePage.h"

#include <cstring>

#include "platform/locale/CodePage.h"

namespace dbf {

namespace {

uint64_t Sum(const std::array<uint64_t, 128>& counts, int from, int to) {
    uint64_t n = 0;
    for (int b = from; b <= to; ++b) n += counts[static_cast<size_t>(b - 0x80)];
    return n;
}

}  // namespace

void TextCodePage::Add(std::string_view text) {
    uint64_t high = 0;
    size_t i = 0;
    // Most text is ASCII: eight bytes at a time until one has its high bit set.
    for (uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    for (; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            ++counts_[b - 0x80];
            ++high;
        }
    }
    if (high == 0) return;
    highBytes_ += high;
    ++textsWithHighBytes_;
    if (nvlocale::IsValidUtf8(text)) ++utf8Texts_;
}

// А-Я а-п (0x80-0xAF), р-я (0xE0-0xEF), Ё ё (0xF0, 0xF1), № (0xFC).
uint64_t TextCodePage::LettersCp866() const {
    return Sum(counts_, 0x80, 0xAF) + Sum(counts_, 0xE0, 0xF1) + counts_[0xFC - 0x80];
}

// А-я (0xC0-0xFF), Ё (0xA8), ё (0xB8), № (0xB9), « » (0xAB, 0xBB), – — (0x96, 0x97).
uint64_t TextCodePage::LettersCp1251() const {
    uint64_t n = Sum(counts_, 0xC0, 0xFF);
    for (int b : {0xA8, 0xB8, 0xB9, 0xAB, 0xBB, 0x96, 0x97})
        n += counts_[static_cast<size_t>(b - 0x80)];
    return n;
}

// Box drawing and shading, which no text holds.
uint64_t TextCodePage::ForeignCp866() const { return Sum(counts_, 0xB0, 0xDF); }

TextCodePage::Result TextCodePage::Verdict() const {
    if (highBytes_ == 0) return Result::Same;
    if (AllUtf8()) return Result::Neither;
    const uint64_t l866 = LettersCp866(), l1251 = LettersCp1251();
    if (l866 == l1251) return Result::Undecided;
    if (l866 > l1251) return ForeignCp866() == 0 ? Result::Cp866 : Result::Neither;
    return ForeignCp1251() == 0 ? Result::Cp1251 : Result::Neither;
}

std::string TextCodePage::Reason() const {
    switch (Verdict()) {
        case Result::Undecided: return "его буквы читаются как русские и в CP866, и в windows-1251";
        case Result::Neither:
            if (AllUtf8()) return "его текст записан в UTF-8, а не в CP866 или windows-1251";
            if (LettersCp866() > LettersCp1251())
                return "по буквам его текст в CP866, но в нём " + std::to_string(ForeignCp866()) +
                       " символов псевдографики, которых в тексте не бывает";
            return "по буквам его текст в windows-1251, но в нём " +
                   std::to_string(ForeignCp1251()) + " байтов 0x98, которых в ней нет";
        default: return {};
    }
}

}  // namespace dbf
