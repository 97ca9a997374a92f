// Telling CP866 from windows-1251 by the text: Russian text of either code page gets its own,
// text that reads as letters either way is undecided, and text of neither is recognised.
#include <gtest/gtest.h>

#include "dbf/TextCodePage.h"
#include "platform/locale/CodePage.h"

namespace {

using Result = dbf::TextCodePage::Result;
using nvlocale::CodePage;

std::string In(CodePage cp, const char* utf8) { return nvlocale::FromUtf8(utf8, cp); }

}  // namespace

TEST(TextCodePage, VerdictOnTexts) {
    const std::string utf8 = "Привет, мир";
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        Result verdict;
    } cases[] = {
        {"name in CP866", {In(CodePage::Cp866, "Иванов Иван Иванович")}, Result::Cp866},
        {"name in windows-1251", {In(CodePage::Cp1251, "Иванов Иван Иванович")}, Result::Cp1251},
        // An error book's kind letters alone.
        {"kind letters in CP866",
         {In(CodePage::Cp866, "О"), In(CodePage::Cp866, "П"), In(CodePage::Cp866, "Ф")},
         Result::Cp866},
        {"kind letters in windows-1251",
         {In(CodePage::Cp1251, "О"), In(CodePage::Cp1251, "П"), In(CodePage::Cp1251, "Ф")},
         Result::Cp1251},
        {"lower case in CP866", {In(CodePage::Cp866, "налоговый орган")}, Result::Cp866},
        {"lower case in windows-1251", {In(CodePage::Cp1251, "налоговый орган")}, Result::Cp1251},
        {"signs in windows-1251", {In(CodePage::Cp1251, "«Ромашка» – № 5")}, Result::Cp1251},
        {"a tax office in CP866",
         {In(CodePage::Cp866, "Инспекция ФНС России № 1 по г. Москве")},
         Result::Cp866},
        {"a tax office in windows-1251",
         {In(CodePage::Cp1251, "Инспекция ФНС России № 1 по г. Москве")},
         Result::Cp1251},
        {"ASCII", {"KOD 0104", "12.50"}, Result::Same},
        {"nothing", {}, Result::Same},
        {"letters either way", {In(CodePage::Cp1251, "она")}, Result::Undecided},
        {"the number sign of CP866 alone", {In(CodePage::Cp866, "№ 5")}, Result::Undecided},
        {"UTF-8", {utf8, "KOD"}, Result::Neither},
        {"box drawing amid CP866 letters", {In(CodePage::Cp866, "Итого ─ 5")}, Result::Neither},
        {"0x98 amid windows-1251 letters",
         {In(CodePage::Cp1251, "Итого") + "\x98"},
         Result::Neither},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dbf::TextCodePage t;
        for (const std::string& text : c.texts) t.Add(text);
        EXPECT_EQ(t.Verdict(), c.verdict);
        const bool explained = c.verdict == Result::Undecided || c.verdict == Result::Neither;
        EXPECT_EQ(t.Reason().empty(), !explained) << t.Reason();
    }
}
