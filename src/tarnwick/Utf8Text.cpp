#include "tarnwick/Utf8Text.h"

namespace tarnwick {

char32_t NextChar(std::string_view text, size_t& at) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) {
        ++at;
        return b0;
    }
    size_t length = 0;
    char32_t c = 0, least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2, c = b0 & 0x1F, least = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, c = b0 & 0x0F, least = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, c = b0 & 0x07, least = 0x10000;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return kInvalidChar;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80) {
            ++at;
            return kInvalidChar;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF are no characters.
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        ++at;
        return kInvalidChar;
    }
    at += length;
    return c;
}

size_t CharCount(std::string_view text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); ++n) NextChar(text, at);
    return n;
}

std::string_view CutToFit(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = 0;
    for (size_t at = 0; at < text.size();) {
        NextChar(text, at);
        if (at > maxBytes) break;
        end = at;
    }
    return text.substr(0, end);
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const char32_t c = NextChar(text, at);
        if (c >= U'a' && c <= U'z') {
            out.push_back(static_cast<char>(c - U'a' + U'A'));
        } else if (c >= 0x0430 && c <= 0x044F) {  // а-я to А-Я
            const char32_t u = c - 0x20;
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (c >= 0x0450 && c <= 0x045F) {  // ѐ-џ (ё among them) to Ѐ-Џ
            const char32_t u = c - 0x50;
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.append(text.substr(start, at - start));
        }
    }
    return out;
}

}  // namespace tarnwick
