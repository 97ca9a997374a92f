// The two exported functions of libtarnwick.so: the C boundary over RequisiteRules.h and
// DocumentPattern.h. Nothing escapes it but the result: a null pointer reads as an empty text or
// is not written, every buffer written ends with NUL within its size, and a message that does
// not fit is cut at a character boundary.
#include <exception>
#include <string_view>

#include "companions/Tarnwick.h"
#include "tarnwick/DocumentPattern.h"
#include "tarnwick/RequisiteRules.h"
#include "tarnwick/Utf8Text.h"

namespace {

namespace cmp = norvane::companions;

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

void Put(char* buffer, int size, std::string_view text) {
    if (!buffer || size <= 0) return;
    const std::string_view fit = tarnwick::CutToFit(text, static_cast<size_t>(size) - 1);
    std::char_traits<char>::copy(buffer, fit.data(), fit.size());
    buffer[fit.size()] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t _CheckNumDoc(const char* number,
                                                                       const char* pattern,
                                                                       char* buffer25,
                                                                       char* buffer128) {
    try {
        const bool fits = tarnwick::FitsPattern(Text(number), Text(pattern));
        // The working texts: the pattern applied, and what the check found.
        Put(buffer25, cmp::kCheckNumDocBuf1Size, Text(pattern));
        Put(buffer128, cmp::kCheckNumDocBuf2Size,
            fits ? std::string_view()
                 : std::string_view("Серия и номер документа не соответствуют шаблону"));
        return fits ? 1 : 0;
    } catch (const std::exception&) {
        Put(buffer25, cmp::kCheckNumDocBuf1Size, {});
        Put(buffer128, cmp::kCheckNumDocBuf2Size, "Проверка шаблона не выполнена: нет памяти");
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int32_t _CheckMonoRek(char* message254,
                                                                        int32_t* kind,
                                                                        const char* elementName,
                                                                        const char* value,
                                                                        const char* context) {
    try {
        const tarnwick::Finding f =
            tarnwick::CheckRequisite(Text(elementName), Text(value), Text(context));
        Put(message254, cmp::kCheckMonoRekMessageSize, f.message);
        if (f.code > 0 && kind) *kind = f.kind;
        return f.code;
    } catch (const std::exception&) {
        // Only memory can run out here; the value is left unjudged rather than rejected.
        Put(message254, cmp::kCheckMonoRekMessageSize,
            "Проверка реквизита не выполнена: нет памяти");
        return tarnwick::kNotice;
    }
}
