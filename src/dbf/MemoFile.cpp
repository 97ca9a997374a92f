#include "dbf/MemoFile.h"

#include <cstring>

#include "dbf/Error.h"

namespace dbf {

namespace {

constexpr size_t kHeader = 512;

uint32_t Be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string_view UpToEndMark(const unsigned char* p, size_t n) {
    const void* end = std::memchr(p, 0x1A, n);
    const size_t len = end ? static_cast<size_t>(static_cast<const unsigned char*>(end) - p) : n;
    return {reinterpret_cast<const char*>(p), len};
}

}  // namespace

void MemoFile::Fail(const std::string& what) const {
    throw Error("Файл мемо-полей " + path_.string() + " повреждён: " + what);
}

MemoFile MemoFile::Open(const std::filesystem::path& path, Kind kind) {
    MemoFile m;
    m.path_ = path;
    m.kind_ = kind;
    m.file_ = MappedFile(path, false);
    const unsigned char* d = m.file_.Data();
    if (m.file_.Size() < kHeader)
        m.Fail("файл короче заголовка (" + std::to_string(m.file_.Size()) + " байт из 512)");
    switch (kind) {
        case Kind::FoxPro:
            m.blockSize_ = static_cast<uint32_t>((d[6] << 8) | d[7]);
            if (m.blockSize_ == 0) m.Fail("размер блока в заголовке равен нулю");
            break;
        case Kind::DBase4:
            m.blockSize_ = static_cast<uint32_t>(d[20] | (d[21] << 8));
            if (m.blockSize_ == 0) m.blockSize_ = 512;
            break;
        case Kind::DBase3: m.blockSize_ = 512; break;
    }
    return m;
}

std::string_view MemoFile::Read(uint32_t block) const {
    if (block == 0) return {};
    const size_t size = file_.Size();
    const uint64_t at = static_cast<uint64_t>(block) * blockSize_;
    const std::string where = "блок " + std::to_string(block);
    if (at < kHeader) Fail(where + " лежит в заголовке файла");
    if (at >= size) Fail(where + " за концом файла (" + std::to_string(size) + " байт)");
    const unsigned char* p = file_.Data() + at;
    const size_t left = size - static_cast<size_t>(at);
    if (kind_ == Kind::FoxPro) {
        if (left < 8) Fail(where + ": заголовок блока обрезан концом файла");
        const uint32_t length = Be32(p + 4);
        if (length > left - 8)
            Fail(where + ": длина " + std::to_string(length) + " выходит за конец файла");
        return {reinterpret_cast<const char*>(p + 8), length};
    }
    if (left >= 8 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00) {
        const uint32_t length = Le32(p + 4);  // counts the 8 bytes of the block header
        if (length < 8) Fail(where + ": длина " + std::to_string(length) + " меньше заголовка");
        if (length > left)
            Fail(where + ": длина " + std::to_string(length) + " выходит за конец файла");
        return UpToEndMark(p + 8, length - 8);
    }
    return UpToEndMark(p, left);
}

std::optional<uint32_t> ParseMemoBlock(std::string_view bytes, bool binary) {
    if (binary) {
        if (bytes.size() != 4) return std::nullopt;
        const uint32_t b = Le32(reinterpret_cast<const unsigned char*>(bytes.data()));
        return b ? std::optional<uint32_t>(b) : std::nullopt;
    }
    size_t b = 0, e = bytes.size();
    while (b < e && (bytes[b] == ' ' || bytes[b] == '\0')) ++b;
    while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == '\0')) --e;
    uint64_t v = 0;
    const bool digits = b < e;
    for (size_t i = b; i < e; ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (!digits || v == 0) return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace dbf
