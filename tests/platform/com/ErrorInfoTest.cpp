// Per-thread error information and the conversion of exceptions into HRESULTs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "support/Error.h"

using namespace com;

namespace {
HRESULT Report(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (...) {
        return ReportCurrentException("Test.Source");
    }
}
}  // namespace

TEST(ErrorInfo, ExceptionsBecomeCodesAndTexts) {
    struct Case {
        std::exception_ptr error;
        HRESULT hr;
        const char* text;
    } cases[] = {
        {std::make_exception_ptr(norvane::Error("Не найден файл схемы: a.xsd")), E_UNEXPECTED,
         "Не найден файл схемы: a.xsd"},
        {std::make_exception_ptr(ComError(E_ACCESSDENIED, "нет доступа")), E_ACCESSDENIED,
         "нет доступа"},
        // A "failure" carrying a success code must not report success.
        {std::make_exception_ptr(ComError(S_FALSE, "странно")), E_UNEXPECTED, "странно"},
        {std::make_exception_ptr(std::runtime_error("plain")), E_UNEXPECTED, "plain"},
        {std::make_exception_ptr(42), E_UNEXPECTED, "Неизвестная ошибка"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Report(c.error), c.hr) << c.text;
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, info.out()), S_OK);
        Bstr d, s;
        info->GetDescription(d.out());
        info->GetSource(s.out());
        EXPECT_EQ(d.utf8(), c.text);
        EXPECT_EQ(s.utf8(), "Test.Source");
        // Taking the information empties the slot.
        ComPtr<IErrorInfo> again;
        EXPECT_EQ(GetErrorInfo(0, again.out()), S_FALSE);
    }
}

TEST(ErrorInfo, IsPerThread) {
    SetErrorText("главный поток", "A");
    std::string seen = "unset";
    // The other thread leaves information of its own behind: it is released when the thread
    // ends (a leak check sees it otherwise) and never reaches this one.
    std::thread([&] {
        seen = TakeErrorText();
        SetErrorText("другой поток", "B");
    }).join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(TakeErrorText(), "главный поток");
    EXPECT_EQ(TakeErrorText(), "");
}

TEST(ErrorInfo, CheckUsesTheCalleesTextOrTheCode) {
    EXPECT_NO_THROW(Check(S_FALSE));
    SetErrorText("описание вызываемого", "B");
    try {
        Check(E_FAIL, "Вызов");
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.hr(), E_FAIL);
        EXPECT_STREQ(e.what(), "описание вызываемого");
    }
    try {
        Check(E_INVALIDARG, "Вызов");
        FAIL();
    } catch (const ComError& e) {
        EXPECT_STREQ(e.what(), "Вызов: ошибка 0x80070057");
    }
}
