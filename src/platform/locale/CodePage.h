// The 8-bit code pages at the program's edges: windows-1251 (protocol, text log, "Ошибка.sql",
// INI files, DBF after conversion) and CP866 (DBF files, KLADR as distributed).
// Inside, text is UTF-8. A character that the target code page lacks becomes `replacement`;
// invalid UTF-8 bytes become `replacement` too. Never throws.
#pragma once

#include <string>
#include <string_view>

namespace nvlocale {

enum class CodePage { Cp1251, Cp866 };

std::string Utf8ToCp1251(std::string_view utf8, char replacement = '?');
std::string Cp1251ToUtf8(std::string_view bytes);
std::string Utf8ToCp866(std::string_view utf8, char replacement = '?');
std::string Cp866ToUtf8(std::string_view bytes);
std::string FromUtf8(std::string_view utf8, CodePage cp, char replacement = '?');
std::string ToUtf8(std::string_view bytes, CodePage cp);

// The UTF-8 text as a round trip through the code page would leave it: every character the
// code page lacks, and every invalid byte, becomes `replacement`. One pass, one allocation.
std::string KeepRepresentable(std::string_view utf8, CodePage cp, char replacement = '?');
// The same text as UTF-16 units, made in the same one pass.
std::u16string KeepRepresentableUtf16(std::string_view utf8, CodePage cp,
                                      char16_t replacement = u'?');

// A piece of text converted between windows-1251 and UTF-8 into a buffer of fixed room, for a
// converter that is fed and drained piece by piece (the XML reader's input).
struct Converted {
    size_t read = 0;         // bytes of the input converted
    size_t written = 0;      // bytes of the output they gave
    bool undefined = false;  // stopped before an input that has no form in the other encoding
};
// windows-1251 into UTF-8, as far as `room` allows; stops before a byte without a character
// (0x98). The bytes of `out` past `written`, within `room`, may be overwritten.
Converted DecodeCp1251(std::string_view bytes, char* out, size_t room);
// UTF-8 into windows-1251, as far as `room` allows; stops before a character the code page lacks
// or an invalid sequence (undefined), and before a sequence the input ends inside of (not
// undefined: the rest is still to come).
Converted EncodeCp1251(std::string_view utf8, char* out, size_t room);

// True when the bytes are well-formed UTF-8 (ASCII counts).
bool IsValidUtf8(std::string_view bytes);

// Number of characters (code points) of UTF-8 text; invalid bytes count one each.
size_t Utf8Length(std::string_view utf8);
// Byte offset of the character with index `chars` (or the size when the text is shorter);
// never inside a character.
size_t Utf8Offset(std::string_view utf8, size_t chars);

}  // namespace nvlocale
