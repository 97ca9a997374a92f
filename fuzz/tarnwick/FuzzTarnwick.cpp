// _CheckMonoRek and _CheckNumDoc on any input. The buffers are exactly as large as the contract
// says and live on the heap, so that AddressSanitizer sees a write past them; after each call the
// target checks what the contract promises: a NUL inside every buffer, a result the error book
// knows, with the kind the error book gives it.
//
// Input: one byte of flags, then up to three texts separated by NUL bytes.
//   flags bit 0   0: _CheckMonoRek(name, value, context); 1: _CheckNumDoc(number, pattern)
//   flags bit 1   the context starts with the bundled books' folder and "|" (the deduction
//                 rules read the book there)
//   flags bit 2   the name is not the first text but the element that the next byte picks from
//                 those the rules know (so that every rule is reached without guessing its name)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "companions/Tarnwick.h"
#include "tarnwick/RequisiteRules.h"

namespace {

namespace cmp = norvane::companions;

constexpr const char* kElements[] = {
    "ИдФайл",    "ВерсФорм", "ГодДох",   "НомСпр",  "ДатаСпр",   "ДатаУвед", "ДатаРожд",
    "КодРегион", "СумДоход", "СумВычет", "СГДСумм", "НИОблСумм", "Ставка",   "ИННЮЛ",
    "ИННФЛ",     "ОКАТО",    "КодВычет", "Фамилия", "Имя",       "Отчество", "ВзыскИФНС"};

std::unique_ptr<char[]> Buffer(int size) {
    auto b = std::make_unique<char[]>(static_cast<size_t>(size));
    std::memset(b.get(), 'x', static_cast<size_t>(size));
    return b;
}

void RequireNul(const char* buffer, int size) {
    if (!std::memchr(buffer, '\0', static_cast<size_t>(size))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string pick;
    if ((flags & 4) && !rest.empty()) {
        pick = kElements[static_cast<uint8_t>(rest[0]) % std::size(kElements)];
        rest.remove_prefix(1);
    }
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        const size_t nul = rest.find('\0');
        texts.emplace_back(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }

    if (flags & 1) {
        auto b25 = Buffer(cmp::kCheckNumDocBuf1Size);
        auto b128 = Buffer(cmp::kCheckNumDocBuf2Size);
        _CheckNumDoc(texts[0].c_str(), texts[1].c_str(), b25.get(), b128.get());
        RequireNul(b25.get(), cmp::kCheckNumDocBuf1Size);
        RequireNul(b128.get(), cmp::kCheckNumDocBuf2Size);
        return 0;
    }
    const std::string name = pick.empty() ? texts[0] : pick;
    const std::string& value = pick.empty() ? texts[1] : texts[0];
    std::string context = pick.empty() ? texts[2] : texts[1];
    if (flags & 2) context = std::string(NV_DATA_DIR) + "/books/|" + context;
    auto message = Buffer(cmp::kCheckMonoRekMessageSize);
    int32_t kind = 0;
    const int32_t code =
        _CheckMonoRek(message.get(), &kind, name.c_str(), value.c_str(), context.c_str());
    RequireNul(message.get(), cmp::kCheckMonoRekMessageSize);
    if (code > 0) {
        bool known = false;
        for (tarnwick::Code c : tarnwick::kFindingCodes)
            if (c == code) known = kind == (tarnwick::IsWarning(c) ? 3 : 2);
        if (!known) std::abort();
    } else if (code != 0 && code != -1) {
        std::abort();
    } else if (kind != 0) {
        std::abort();
    }
    return 0;
}
