// A storage path that names a PostgreSQL server rather than a folder, as the command shows it:
// the command makes no folder for it, and never prints its password (the companion library
// hides it the same way in its own messages).
#pragma once

#include <string>
#include <string_view>

namespace nvcli {

inline bool IsStorageUri(std::string_view path) {
    auto starts = [&](std::string_view scheme) {
        if (path.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i) {
            char c = path[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    return starts("postgresql://") || starts("postgres://");
}

// The URI with the password of its user part and any password= parameter shown as "***", and
// without the "/" the component appends to a folder.
inline std::string ShownStorageUri(std::string uri) {
    const size_t start = uri.find("://") + 3;
    if (uri.size() > start + 1 && uri.back() == '/') uri.pop_back();
    // libpq reads the user part up to the first "@" before any "/", so a "?" or "#" in an
    // unescaped password belongs to it: the host part ends only at "/".
    const size_t end = uri.find('/', start);
    const size_t at = uri.rfind('@', end == std::string::npos ? uri.size() : end);
    if (at != std::string::npos && at >= start) {
        const size_t colon = uri.find(':', start);
        if (colon != std::string::npos && colon < at) uri.replace(colon + 1, at - colon - 1, "***");
    }
    std::string lower = uri;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (size_t p = lower.find("password=", start); p != std::string::npos;
         p = lower.find("password=", p + 1)) {
        const size_t v = p + 9;
        const size_t e = uri.find('&', v);
        const size_t n = (e == std::string::npos ? uri.size() : e) - v;
        uri.replace(v, n, "***");
        lower.replace(v, n, "***");
    }
    return uri;
}

}  // namespace nvcli
