// The code-page conversions at the program's edges, where the fast paths (eight-byte ASCII
// steps, direct two-byte sequences) must agree with the character-by-character rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/locale/CodePage.h"

namespace {

TEST(CodePage, ValidUtf8IsToldFromBrokenAtAnyOffset) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII text longer than eight bytes", true},
        {"abcdefgЖзийклмно", true},
        {"€ and 😀 after Cyrillic Ж", true},
        {"abcdefgh\xD0", false},             // cut after an ASCII run
        {"abcdefg\xC1\x81zzzzzzzz", false},  // overlong two-byte form
        {"abcdefgh\xD0"
         "A",
         false},                          // lead byte without its continuation
        {"\x80zzzzzzzzzzzzzzz", false},   // a lone continuation byte
        {"zzzzzzzz\xED\xA0\x80", false},  // an encoded surrogate
        {"\xD0\x96\xD0", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(nvlocale::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(CodePage, AppendingAutomationTextKeepsWhatTheCodePageHas) {
    std::u16string out = u"x=";
    const char16_t text[] = {u'Ж', u'€', u'ü', 0xD83D, 0xDE00, u'!', 0xDC00, u'№'};
    nvlocale::AppendRepresentable(out, std::u16string_view(text, std::size(text)),
                                  nvlocale::CodePage::Cp1251);
    EXPECT_EQ(out,
              u"x=Ж€?"
              u"?!?№");  // a surrogate pair is one character, a lone half another
    std::u16string dos;
    nvlocale::AppendRepresentable(dos, u"Ж€", nvlocale::CodePage::Cp866);
    EXPECT_EQ(dos, u"Ж?");
}

}  // namespace
