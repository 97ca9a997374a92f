// A look at the raw bytes of a document before libxml2 parses them, to find the first start tag
// with more attributes than the reader accepts. libxml2 checks every attribute of a start tag
// against every earlier one of the same tag, so one tag with a hundred thousand attributes costs
// seconds and two hundred thousand four times as much; the reader refuses such a tag before
// libxml2 sees it. Internal to the MSXML stand-in.
//
// What a caller may rely on:
//   - Feed takes the document's bytes in order, in pieces of any size (the first one holding
//     the document's first four bytes, unless the document is shorter), and answers where in
//     the piece the first start tag with more than the limit begins (its "<"; 0 when it began
//     in an earlier piece), or npos. Once it has answered an offset it answers npos for
//     everything after.
//   - An attribute is an "=" outside quotes inside a start tag; namespace declarations count.
//     Comments, CDATA sections, processing instructions, end tags and the DOCTYPE with its
//     internal subset are stepped over, quotes inside them included, so a well-formed document
//     whose tags stay within the limit is never refused.
//   - The document's encoding is told by its first bytes as libxml2 tells it: UTF-16 (with or
//     without a byte-order mark before "<?") is read in two-byte units; every other encoding
//     libxml2 reads without a declaration-driven switch of unit size is read byte by byte
//     (UTF-8, windows-1251 and any other ASCII-based code). Encodings of four-byte units and
//     EBCDIC are not looked at: the scanner never answers for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace msxml::detail {

class StartTagScanner {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit StartTagScanner(std::size_t maxAttributes) : max_(maxAttributes) {}

    std::size_t Feed(std::string_view bytes);

private:
    enum class Unit : uint8_t { Unknown, Byte, Utf16Le, Utf16Be, None };
    enum class State : uint8_t {
        Text,
        Open,           // after "<"
        Bang,           // after "<!"
        BangDash,       // after "<!-"
        CdataOpen,      // inside "<![CDATA["
        Comment,        // inside "<!-- ... -->"
        Cdata,          // inside "<![CDATA[ ... ]]>"
        Pi,             // inside "<? ... ?>"
        Decl,           // inside "<!DOCTYPE ...>" or another declaration
        EndTag,         // inside "</ ... >"
        StartTag,       // inside "<name ... >"
        SubsetOpen,     // after "<" inside the internal subset
        SubsetBang,     // after "<!" inside the internal subset
        SubsetDash,     // after "<!-" inside the internal subset
        SubsetComment,  // a comment inside the internal subset
        SubsetPi,       // a processing instruction inside the internal subset
    };

    // Steps over one character (its code, or 0x100 for anything outside ASCII); true when it
    // is the "=" that takes a start tag past the limit.
    // Hidden, so that the library calls them directly: they run for every byte of a document.
    [[gnu::visibility("hidden")]] bool Step(uint32_t c);
    // Feed for a document read byte by byte.
    [[gnu::visibility("hidden")]] std::size_t FeedBytes(std::string_view bytes);
    // Where in `bytes`, from `i` on, the next byte that can change the state is (byte units).
    [[gnu::visibility("hidden")]] std::size_t Skip(std::string_view bytes, std::size_t i);
    void DetectUnit();

    std::size_t max_;
    Unit unit_ = Unit::Unknown;
    // The first bytes, kept until the unit is known; then the odd byte of a two-byte unit.
    unsigned char head_[4] = {};
    std::size_t headLength_ = 0;
    bool refused_ = false;

    State state_ = State::Text;
    char quote_ = 0;         // the quote a literal or an attribute value is open with
    std::size_t run_ = 0;    // "-" or "]" just seen (comment and CDATA ends), letters matched
    std::size_t depth_ = 0;  // "[" open in a declaration (the internal subset)
    std::size_t attributes_ = 0;
    std::size_t tagStart_ = 0;     // offset of the current tag's "<" in the piece being fed
    bool tagInThisPiece_ = false;  // that "<" lies in the piece being fed
};

}  // namespace msxml::detail
