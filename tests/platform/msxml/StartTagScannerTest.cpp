// The scanner that finds a start tag with too many attributes before libxml2 parses it: where
// it answers, however the bytes are cut into pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/msxml/StartTagScanner.h"

namespace {

using msxml::detail::StartTagScanner;

// Feeds `bytes` in pieces of `piece` bytes (the first four bytes first, as the reader does) and
// answers the absolute offset the scanner points at, or npos.
std::size_t RefusedAt(const std::string& bytes, std::size_t piece, std::size_t limit = 3) {
    StartTagScanner scanner(limit);
    std::size_t start = 0;
    std::vector<std::size_t> cuts = {std::min(bytes.size(), std::max<std::size_t>(4, piece))};
    while (cuts.back() < bytes.size()) cuts.push_back(std::min(bytes.size(), cuts.back() + piece));
    for (std::size_t end : cuts) {
        const std::size_t at = scanner.Feed(std::string_view(bytes).substr(start, end - start));
        if (at != StartTagScanner::npos) return start + at;
        start = end;
    }
    return StartTagScanner::npos;
}

std::string Utf16(const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

TEST(StartTagScanner, PointsAtTheTagThatPassesTheLimit) {
    constexpr std::size_t none = StartTagScanner::npos;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t at;  // offset of the refused tag's "<"; in a whole piece
    } cases[] = {
        {"within the limit", "<R a='1' b='2' c='3'/>", none},
        {"past the limit", "<R><S/><T a='1' b='2' c='3' d='4'/></R>", 7},
        {"each tag counts alone", "<R a='1' b='2' c='3'><S a='1' b='2' c='3'/></R>", none},
        {"blanks around the sign", "<R><T a = '1' b\t=\"2\" c\n=\n'3' d='4'/></R>", 3},
        {"signs and brackets inside values", "<R a='=>=' b=\"'='\" c='3'/>", none},
        {"signs in text and end tags", "<R>a=1 b=2 c=3 d=4 ' e=5</R>", none},
        {"signs in a comment", "<R><!-- ' a=1 b=2 c=3 d=4 --></R>", none},
        {"dashes ending a comment", "<R><!-- a=1 ---><T a='1' b='2' c='3' d='4'/></R>", 16},
        {"signs in CDATA", "<R><![CDATA[<T a='1' b='2' c='3' d='4'>]]></R>", none},
        {"signs in a processing instruction", "<?p a='1' b='2' c='3' d='4'?><R/>", none},
        {"signs in the internal subset",
         "<!DOCTYPE R [<!-- ' --><!ENTITY e 'a=1 b=2 c=3 d=4 >'><?p \" ?>]><R/>", none},
        {"a tag after the internal subset",
         "<!DOCTYPE R [<!ENTITY e '>'>]><R a='1' b='2' c='3' d='4'/>", 30},
        {"UTF-16 little-endian", Utf16("<R><T a='1' b='2' c='3' d='4'/></R>", true), 8},
        {"UTF-16 big-endian", Utf16("<R><T a='1' b='2' c='3' d='4'/></R>", false), 8},
        // Four-byte units are not looked at: their bytes are no guide to the markup.
        {"UCS-4", std::string("\0\0\0<\0\0\0T", 8) + "a='1' b='2' c='3' d='4'", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RefusedAt(c.bytes, c.bytes.size()), c.at);
        // Cut into pieces, the answer points at the same tag, or at the start of the piece
        // that passes the limit when the tag began in an earlier one.
        for (std::size_t piece : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const std::size_t at = RefusedAt(c.bytes, piece);
            if (c.at == none) {
                EXPECT_EQ(at, none);
                continue;
            }
            // Never before the refused tag, never past its fourth sign (the end of its two-byte
            // unit in UTF-16): what libxml2 gets stops inside the tag.
            std::size_t fourth = c.at;
            for (int n = 0; n < 4; ++n) fourth = c.bytes.find('=', fourth + 1);
            EXPECT_GE(at, c.at);
            EXPECT_LE(at, fourth + 1);
        }
    }
}

TEST(StartTagScanner, AnswersOnceAndThenNoMore) {
    StartTagScanner scanner(1);
    EXPECT_EQ(scanner.Feed("<R a='1' b='2'/>"), 0u);
    EXPECT_EQ(scanner.Feed("<S a='1' b='2'/>"), StartTagScanner::npos);
}

}  // namespace
