#include "platform/msxml/StartTagScanner.h"

#include <array>
#include <cstring>

namespace msxml::detail {

namespace {

constexpr uint32_t kOther = 0x100;  // any character outside ASCII
constexpr char kCdataOpen[] = "CDATA[";

// The bytes that matter inside a start tag outside quotes.
constexpr auto kTagMarks = [] {
    std::array<bool, 256> marks{};
    for (unsigned char c : {'"', '\'', '=', '>', '<'}) marks[c] = true;
    return marks;
}();

}  // namespace

void StartTagScanner::DetectUnit() {
    const unsigned char* h = head_;
    auto is = [&](int a, int b, int c, int d) {
        return headLength_ >= 4 && h[0] == a && h[1] == b && h[2] == c && h[3] == d;
    };
    if (is(0, 0, 0, 0x3C) || is(0x3C, 0, 0, 0) || is(0, 0, 0x3C, 0) || is(0, 0x3C, 0, 0) ||
        is(0x4C, 0x6F, 0xA7, 0x94))
        unit_ = Unit::None;  // four-byte units or EBCDIC
    else if (is(0x3C, 0, 0x3F, 0) || (headLength_ >= 2 && h[0] == 0xFF && h[1] == 0xFE))
        unit_ = Unit::Utf16Le;
    else if (is(0, 0x3C, 0, 0x3F) || (headLength_ >= 2 && h[0] == 0xFE && h[1] == 0xFF))
        unit_ = Unit::Utf16Be;
    else unit_ = Unit::Byte;
}

std::size_t StartTagScanner::Skip(std::string_view bytes, std::size_t i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    unsigned char wanted;
    switch (state_) {
        case State::Text: wanted = '<'; break;
        case State::EndTag: wanted = '>'; break;
        case State::StartTag:
        case State::Decl:
            if (!quote_) {
                if (state_ == State::Decl) return i;
                while (i < n && !kTagMarks[p[i]]) ++i;
                return i;
            }
            wanted = static_cast<unsigned char>(quote_);
            break;
        // After "-", "]" or "?" the next byte may end the construct: no jump until the run
        // is broken.
        case State::Comment:
        case State::SubsetComment:
            if (run_) return i;
            wanted = '-';
            break;
        case State::Cdata:
            if (run_) return i;
            wanted = ']';
            break;
        case State::Pi:
        case State::SubsetPi:
            if (run_) return i;
            wanted = '?';
            break;
        default: return i;
    }
    while (i < n && p[i] != wanted) ++i;
    return i;
}

std::size_t StartTagScanner::FeedBytes(std::string_view bytes) {
    // Most of a document is text, names and values: the loop jumps over them to the few bytes
    // that change the state, and handles text, tags and end tags itself.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        switch (state_) {
            case State::Text: {
                const void* lt = std::memchr(p + i, '<', n - i);
                if (!lt) return npos;
                i = static_cast<const unsigned char*>(lt) - p;
                tagStart_ = i++;
                tagInThisPiece_ = true;
                state_ = State::Open;
                continue;
            }
            case State::Open: {
                // After "<": an end tag, or a start tag whose name begins here, without the
                // general step; "!", "?" and a mark right after "<" take it.
                const unsigned char c = p[i];
                if (c == '/') {
                    ++i;
                    state_ = State::EndTag;
                    continue;
                }
                if (c != '!' && c != '?' && !kTagMarks[c]) {
                    ++i;
                    state_ = State::StartTag;
                    attributes_ = 0;
                    quote_ = 0;
                    continue;
                }
                break;
            }
            case State::EndTag: {
                // A "<" inside an end tag is an error libxml2 stops at; no tag can hide there.
                const void* gt = std::memchr(p + i, '>', n - i);
                if (!gt) return npos;
                i = static_cast<const unsigned char*>(gt) - p + 1;
                state_ = State::Text;
                continue;
            }
            case State::StartTag: {
                if (quote_) {
                    const void* q = std::memchr(p + i, quote_, n - i);
                    if (!q) return npos;
                    i = static_cast<const unsigned char*>(q) - p + 1;
                    quote_ = 0;
                    continue;
                }
                while (i < n && !kTagMarks[p[i]]) ++i;
                if (i == n) return npos;
                const unsigned char c = p[i++];
                if (c == '=') {
                    if (++attributes_ > max_) {
                        refused_ = true;
                        return tagInThisPiece_ ? tagStart_ : 0;
                    }
                } else if (c == '>') {
                    state_ = State::Text;
                } else if (c == '<') {
                    tagStart_ = i - 1;
                    tagInThisPiece_ = true;
                    state_ = State::Open;
                } else {
                    quote_ = static_cast<char>(c);
                }
                continue;
            }
            default: break;
        }
        i = Skip(bytes, i);
        if (i == n) return npos;
        const std::size_t at = i;
        uint32_t c = p[i++];
        if (c > 0x7F) c = kOther;
        if (Step(c)) {
            refused_ = true;
            return tagInThisPiece_ ? tagStart_ : 0;
        }
        if (c == '<' && state_ == State::Open) {
            tagInThisPiece_ = true;
            tagStart_ = at;
        }
    }
    return npos;
}

std::size_t StartTagScanner::Feed(std::string_view bytes) {
    if (refused_ || bytes.empty()) return npos;
    if (unit_ == Unit::Unknown) {
        while (headLength_ < 4 && headLength_ < bytes.size()) {
            head_[headLength_] = static_cast<unsigned char>(bytes[headLength_]);
            ++headLength_;
        }
        DetectUnit();
        headLength_ = 0;
    }
    if (unit_ == Unit::None) return npos;
    tagInThisPiece_ = false;
    if (unit_ == Unit::Byte) return FeedBytes(bytes);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t at = i;
        bool startedBefore = false;
        uint32_t c;
        {
            // A unit may begin in the previous piece; its first byte waits in head_.
            unsigned char first;
            if (headLength_ == 1) {
                first = head_[0];
                headLength_ = 0;
                startedBefore = true;
            } else {
                first = static_cast<unsigned char>(bytes[i++]);
                if (i == bytes.size()) {
                    head_[0] = first;
                    headLength_ = 1;
                    break;
                }
            }
            const unsigned char second = static_cast<unsigned char>(bytes[i++]);
            c = unit_ == Unit::Utf16Le ? (first | (second << 8)) : ((first << 8) | second);
        }
        if (c > 0x7F) c = kOther;
        if (Step(c)) {
            refused_ = true;
            return tagInThisPiece_ ? tagStart_ : 0;
        }
        if (c == '<' && state_ == State::Open) {
            tagInThisPiece_ = !startedBefore;
            tagStart_ = startedBefore ? 0 : at;
        }
    }
    return npos;
}

bool StartTagScanner::Step(uint32_t c) {
    switch (state_) {
        case State::Text:
            if (c == '<') state_ = State::Open;
            return false;
        case State::Open:
            if (c == '!') {
                state_ = State::Bang;
            } else if (c == '?') {
                state_ = State::Pi;
                run_ = 0;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::StartTag;
                attributes_ = 0;
                quote_ = 0;
                return Step(c);
            }
            return false;
        case State::Bang:
            if (c == '-') {
                state_ = State::BangDash;
            } else if (c == '[') {
                state_ = State::CdataOpen;
                run_ = 0;
            } else {
                state_ = State::Decl;
                depth_ = 0;
                quote_ = 0;
                return Step(c);
            }
            return false;
        case State::BangDash:
            if (c == '-') {
                state_ = State::Comment;
                run_ = 0;
                return false;
            }
            state_ = State::Decl;
            depth_ = 0;
            quote_ = 0;
            return Step(c);
        case State::CdataOpen:
            if (c == static_cast<unsigned char>(kCdataOpen[run_])) {
                if (++run_ == sizeof kCdataOpen - 1) {
                    state_ = State::Cdata;
                    run_ = 0;
                }
                return false;
            }
            state_ = State::Decl;
            depth_ = 0;
            quote_ = 0;
            return Step(c);
        case State::Comment:
        case State::SubsetComment:
            if (c == '-') {
                ++run_;
            } else {
                if (c == '>' && run_ >= 2)
                    state_ = state_ == State::Comment ? State::Text : State::Decl;
                run_ = 0;
            }
            return false;
        case State::Cdata:
            if (c == ']') {
                ++run_;
            } else {
                if (c == '>' && run_ >= 2) state_ = State::Text;
                run_ = 0;
            }
            return false;
        case State::Pi:
        case State::SubsetPi:
            if (c == '>' && run_ == 1) state_ = state_ == State::Pi ? State::Text : State::Decl;
            run_ = c == '?' ? 1 : 0;
            return false;
        case State::EndTag:
            if (c == '>') state_ = State::Text;
            else if (c == '<') state_ = State::Open;
            return false;
        case State::StartTag:
            if (quote_) {
                if (c == static_cast<uint32_t>(quote_)) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = static_cast<char>(c);
            } else if (c == '=') {
                return ++attributes_ > max_;
            } else if (c == '>') {
                state_ = State::Text;
            } else if (c == '<') {
                state_ = State::Open;  // not well-formed; libxml2 says so
            }
            return false;
        case State::Decl:
            if (quote_) {
                if (c == static_cast<uint32_t>(quote_)) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = static_cast<char>(c);
            } else if (c == '[') {
                ++depth_;
            } else if (c == ']') {
                if (depth_ > 0) --depth_;
            } else if (c == '>') {
                if (depth_ == 0) state_ = State::Text;
            } else if (c == '<' && depth_ > 0) {
                state_ = State::SubsetOpen;
            }
            return false;
        case State::SubsetOpen:
            if (c == '!') {
                state_ = State::SubsetBang;
                return false;
            }
            if (c == '?') {
                state_ = State::SubsetPi;
                run_ = 0;
                return false;
            }
            state_ = State::Decl;
            return Step(c);
        case State::SubsetBang:
            if (c == '-') {
                state_ = State::SubsetDash;
                return false;
            }
            state_ = State::Decl;
            return Step(c);
        case State::SubsetDash:
            if (c == '-') {
                state_ = State::SubsetComment;
                run_ = 0;
                return false;
            }
            state_ = State::Decl;
            return Step(c);
    }
    return false;
}

}  // namespace msxml::detail
