// BSTR and VARIANT as a host written from the COM conventions sees them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/com/Bstr.h"
#include "platform/com/Utf.h"
#include "platform/com/Variant.h"

using namespace com;

TEST(Bstr, LayoutIsLengthPrefixedUtf16FromTheCAllocator) {
    const char16_t text[] = u"Аб\0c";  // an embedded NUL counts as a character
    BSTR b = SysAllocStringLen(text, 4);
    ASSERT_NE(b, nullptr);
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(b[4], u'\0');
    EXPECT_EQ(b[0], u'А');
    EXPECT_EQ(b[2], u'\0');
    SysFreeString(b);

    // A BSTR made by a host with malloc is freed by the runtime, and the other way round.
    auto* block = static_cast<char*>(std::malloc(4 + 4 + 2));
    uint32_t two = 4;
    std::memcpy(block, &two, 4);
    std::memcpy(block + 4, u"ok", 6);
    BSTR hostMade = reinterpret_cast<BSTR>(block + 4);
    EXPECT_EQ(BstrToUtf8(hostMade), "ok");
    SysFreeString(hostMade);
    BSTR ours = AllocBstr("x");
    std::free(reinterpret_cast<char*>(ours) - 4);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
}

TEST(Utf, RoundTripsAndRepairs) {
    struct Case {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"ASCII", u"ASCII"},
        {"Справка №5", u"Справка №5"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
        // Runs longer than the eight-byte steps, with a non-ASCII character at each offset.
        {"abcdefghЖ", u"abcdefghЖ"},
        {"abcdefgЖhijklmnop", u"abcdefgЖhijklmnop"},
        {"Жabcdefghijklmnop€x", u"Жabcdefghijklmnop€x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // Broken input never throws and never loses the rest of the text.
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xD0"), u"\uFFFD");            // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(Utf8ToUtf16("abcdefg\xC1\x81zzzzzzzz"), u"abcdefg\uFFFD\uFFFDzzzzzzzz");
    EXPECT_EQ(Utf8ToUtf16("abcdefgh\xD0"), u"abcdefgh\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(Variant, LayoutMatchesOleAutomation) {
    EXPECT_EQ(sizeof(VARIANT), 24u);
    EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    EXPECT_EQ(sizeof(DISPPARAMS), 24u);
    EXPECT_EQ(offsetof(DISPPARAMS, cArgs), 16u);
    EXPECT_EQ(offsetof(EXCEPINFO, bstrSource), 8u);
    EXPECT_EQ(offsetof(EXCEPINFO, dwHelpContext), 32u);
    EXPECT_EQ(offsetof(EXCEPINFO, scode), 56u);
    EXPECT_EQ(sizeof(EXCEPINFO), 64u);
    EXPECT_EQ(sizeof(GUID), 16u);
}

TEST(Variant, ChangeTypeTable) {
    struct Case {
        Variant from;
        VARTYPE to;
        HRESULT hr;
        const char* text;  // the result's text form when hr is S_OK
    } cases[] = {
        {Variant::FromUtf8("42"), VT_I4, S_OK, "42"},
        {Variant::FromUtf8(" 7 "), VT_UI2, S_OK, "7"},
        {Variant::FromUtf8("1.5"), VT_R8, S_OK, "1.5"},
        {Variant::FromUtf8("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Variant::FromUtf8(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Variant::FromUtf8("True"), VT_BOOL, S_OK, "True"},
        {Variant::FromUtf8("false"), VT_BOOL, S_OK, "False"},
        {Variant::FromUtf8("0"), VT_BOOL, S_OK, "False"},
        {Variant::FromI4(70000), VT_UI2, DISP_E_OVERFLOW, ""},
        {Variant::FromI4(-1), VT_UI2, DISP_E_OVERFLOW, ""},
        {Variant::FromI4(5), VT_BOOL, S_OK, "True"},
        {Variant::FromBool(true), VT_I4, S_OK, "-1"},
        {Variant::FromI4(12), VT_BSTR, S_OK, "12"},
        {Variant::FromCurrency(15005000), VT_BSTR, S_OK, "1500.5"},
        {Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
        {Variant::Empty(), VT_BSTR, S_OK, ""},
    };
    for (auto& c : cases) {
        Variant out;
        HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
        EXPECT_EQ(hr, c.hr) << c.from.ToUtf8() << " -> " << c.to;
        if (hr == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(out.ToUtf8(), c.text);
        }
    }
}

TEST(Variant, NumbersIgnoreTheProcessLocale) {
    // Under Russian settings strtod and printf would use a comma; the VARIANT text form must not.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) GTEST_SKIP() << "ru_RU.UTF-8 not installed";
    Variant out;
    Variant in = Variant::FromUtf8("2.25");
    EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_R8), S_OK);
    EXPECT_DOUBLE_EQ(out.dblVal, 2.25);
    EXPECT_EQ(Variant::FromDouble(0.5).ToUtf8(), "0.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Variant, ReferencesAreFollowedAndCopiedByValue) {
    Variant target = Variant::FromUtf8("за ссылкой");
    Variant ref = Variant::RefTo(&target);
    EXPECT_TRUE(ref.IsString());
    EXPECT_EQ(ref.ToUtf8(), "за ссылкой");

    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, target.bstrVal);  // a copy, not the referenced string

    // A typed reference (VT_BYREF|VT_I4) reads through as well.
    LONG n = 17;
    VARIANT typed;
    VariantInit(&typed);
    typed.vt = VT_BYREF | VT_I4;
    typed.plVal = &n;
    Variant v;
    ASSERT_EQ(VariantCopyInd(&v, &typed), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 17);
    // Clearing a reference frees nothing it points at.
    VariantClear(&ref);
    EXPECT_EQ(target.ToUtf8(), "за ссылкой");
}
