// The code-page conversions at the program's edges, where the fast paths (eight-byte ASCII
// steps, direct two-byte sequences) must agree with the character-by-character rules.
#include <gtest/gtest.h>
#include <iconv.h>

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

// The system's converter, which the XML reader used before it had tables of its own.
std::string Iconv(const char* from, const char* to, std::string in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? "<fails at " + std::to_string(in.size() - il) + ">"
                                        : out.substr(0, out.size() - ol);
}

// Converted piece by piece through an output of `room` bytes, as a reader drains it.
std::string Through(nvlocale::Converted (*convert)(std::string_view, char*, size_t),
                    std::string_view in, size_t room, bool* undefined = nullptr) {
    std::string out;
    std::string buffer(room, '\0');
    for (;;) {
        const nvlocale::Converted r = convert(in, buffer.data(), room);
        out.append(buffer, 0, r.written);
        in.remove_prefix(r.read);
        if (undefined) *undefined = r.undefined;
        if (r.undefined || r.read == 0) return out;
    }
}

TEST(CodePage, Windows1251ConvertsAsIconvDoesThroughAnyRoom) {
    // Every byte but 0x98, after ASCII runs long enough for the eight-byte steps.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98) all += std::string(b % 11, 'a') + static_cast<char>(b);
    // Runs of letters between markup, as a certificate file has them, cut at every offset of an
    // eight-byte step.
    for (int k = 0; k < 9; ++k)
        all += std::string(k, '<') + nvlocale::Utf8ToCp1251("СведДох Став=\"13\" №ёЁ€ ДатаДок=") +
               "\"01.02.2007\"/>";
    const std::string utf8 = Iconv("WINDOWS-1251", "UTF-8", all);
    ASSERT_EQ(utf8.find("<fails"), std::string::npos);
    // Whole texts, as protocols and statements convert them.
    EXPECT_EQ(nvlocale::Utf8ToCp1251(utf8), all);
    EXPECT_EQ(nvlocale::KeepRepresentable(utf8, nvlocale::CodePage::Cp1251), utf8);
    for (size_t room : {3u, 7u, 8u, 9u, 64u, 100000u}) {
        SCOPED_TRACE(room);
        EXPECT_EQ(Through(nvlocale::DecodeCp1251, all, room), utf8);
        EXPECT_EQ(Through(nvlocale::EncodeCp1251, utf8, room), all);
    }
    // 0x98 has no character: the conversion stops right before it, where iconv fails.
    const std::string broken = nvlocale::Utf8ToCp1251("Иван") + std::string(9, 'x') + "\x98" +
                               nvlocale::Utf8ToCp1251("ов");
    bool undefined = false;
    // Through a room too small to reach it at once, too: only the call that stands on it says so.
    for (size_t room : {3u, 5u, 64u}) {
        EXPECT_EQ(Through(nvlocale::DecodeCp1251, broken, room, &undefined),
                  Iconv("WINDOWS-1251", "UTF-8", broken.substr(0, 13)));
        EXPECT_TRUE(undefined);
    }
    EXPECT_EQ(Iconv("WINDOWS-1251", "UTF-8", broken), "<fails at 13>");
    // Back into the code page: a character it lacks stops it; a sequence the input cuts short
    // waits for the rest.
    EXPECT_EQ(Through(nvlocale::EncodeCp1251, "ab€漢c", 64, &undefined), "ab\x88");
    EXPECT_TRUE(undefined);
    const std::string cut = "Ж\xD0";
    EXPECT_EQ(Through(nvlocale::EncodeCp1251, cut, 64, &undefined), "\xC6");
    EXPECT_FALSE(undefined);
}

}  // namespace
