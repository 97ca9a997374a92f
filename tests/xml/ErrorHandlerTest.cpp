// The error handler on its own: translation of the reader's codes and messages, the duplicate
// test within a certificate, the fields the controller reads, and failures of its events.
#include <gtest/gtest.h>

#include <stdexcept>

#include "xml/ParseSaxErrorHandler.h"

namespace {

using norvane::TParseSaxErrorHandler;

struct FixedLocator : msxml::ISAXLocator {
    int line = 7, column = 12;
    int lineNumber() const override { return line; }
    int columnNumber() const override { return column; }
};

constexpr com::HRESULT kValue = static_cast<com::HRESULT>(0xC00CE183u);
constexpr com::HRESULT kFacet = static_cast<com::HRESULT>(0xC00CE184u);

TEST(ErrorHandlerTranslation, MapsEachReaderCaseToTheSystemsCodeAndText) {
    struct Case {
        const char* name;
        com::HRESULT code;
        std::string message;
        int32_t expectedCode;
        std::string expectedText;
    } cases[] = {
        {"expected name", com::E_FAIL, "Element 'Б' is unexpected. Expecting: А.", 45,
         "Отсутствует обязательный элемент: А"},
        // Only the last piece of a list remains, with the blank that followed the comma.
        {"expected list", com::E_FAIL, "Element 'В' is unexpected. Expecting: А, Б.", 45,
         "Отсутствует обязательный элемент:  Б"},
        {"Expecting wins over The element", com::E_FAIL, "The element 'X' is odd. Expecting: Y.",
         45, "Отсутствует обязательный элемент: Y"},
        {"nothing after Expecting", com::E_FAIL, "Expecting:", 45,
         "Отсутствует обязательный элемент: "},
        {"unknown element", com::E_FAIL,
         "The element 'Пол' is used but not declared in the DTD/Schema.", 48,
         "Неизвестный реквизит: Пол"},
        {"unclosed element name", com::E_FAIL, "The element 'Пол is used", 45,
         "Отсутствует обязательный элемент: "},
        {"neither wording", com::E_FAIL, "Something else.", 45,
         "Отсутствует обязательный элемент: "},
        {"invalid value", kValue, "anything", 43, "Недопустимое значение элемента"},
        {"minLength", kFacet, "violates the minLength constraint", 41,
         "Недопустимая длина элемента"},
        {"maxLength", kFacet, "violates the maxLength constraint", 41,
         "Недопустимая длина элемента"},
        {"other facet", kFacet, "violates the pattern constraint", 43,
         "Недопустимое значение элемента"},
        {"other code", com::E_INVALIDARG, "odd", 43, "Недопустимое значение элемента"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TParseSaxErrorHandler translating;
        translating.TranslateMessages = true;
        int32_t code = c.code;
        std::string text = c.message;
        translating.TranslateError(code, text);
        EXPECT_EQ(code, c.expectedCode);
        EXPECT_EQ(text, c.expectedText);

        // Without translation the codes map alike and the message stays.
        TParseSaxErrorHandler plain;
        code = c.code;
        text = c.message;
        plain.TranslateError(code, text);
        EXPECT_EQ(code, c.expectedCode);
        EXPECT_EQ(text, c.message);
    }
}

class ErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler.TranslateMessages = true;
        auto record = [this](const char* kind) {
            return [this, kind](TParseSaxErrorHandler& h) {
                events.push_back(std::string(kind) + " " + std::to_string(h.ErrorCode) + " " +
                                 h.ErrorText);
            };
        };
        handler.OnError = record("error");
        handler.OnFatalError = record("fatal");
        handler.OnWarning = record("warning");
    }
    com::HRESULT Error(const std::string& message, com::HRESULT code = kValue) {
        std::string m = message;
        return handler.error(&locator, m, code);
    }

    TParseSaxErrorHandler handler;
    FixedLocator locator;
    std::vector<std::string> events;
};

TEST_F(ErrorHandlerTest, AnErrorSetsTheFieldsAndReplacesTheReadersMessage) {
    std::string message = "The element 'Пол' is used but not declared in the DTD/Schema.";
    EXPECT_EQ(handler.error(&locator, message, com::E_FAIL), com::S_OK);
    EXPECT_EQ(message, "Неизвестный реквизит: Пол");
    EXPECT_EQ(handler.ErrorCode, 48);
    EXPECT_EQ(handler.ErrorText, "Неизвестный реквизит: Пол");
    EXPECT_EQ(handler.ErrorLevel, 2);
    EXPECT_EQ(handler.ErrorSource, 2);
    EXPECT_EQ(handler.ErrorLine, 7);
    EXPECT_EQ(handler.ErrorColumn, 12);
    ASSERT_EQ(handler.ReportedErrors().size(), 1u);
    // The record keeps the reader's code and message, not the translation.
    EXPECT_EQ(handler.ReportedErrors()[0].Code, com::E_FAIL);
    EXPECT_EQ(handler.ReportedErrors()[0].Text,
              "The element 'Пол' is used but not declared in the DTD/Schema.");
    EXPECT_EQ(handler.ReportedErrors()[0].ErrType, 2);
}

TEST_F(ErrorHandlerTest, AFatalErrorKeepsTheReadersCodeAndMessage) {
    std::string message = "Premature end of data";
    EXPECT_EQ(handler.fatalError(&locator, message, kValue), com::S_OK);
    EXPECT_EQ(message, "Premature end of data");
    EXPECT_EQ(handler.ErrorCode, kValue);
    EXPECT_EQ(handler.ErrorText, "Premature end of data");
    EXPECT_EQ(handler.ErrorLevel, 0);
    EXPECT_EQ(handler.ErrorSource, 1);
    EXPECT_EQ(events, std::vector<std::string>{"fatal " + std::to_string(kValue) +
                                               " Premature end of data"});
}

TEST_F(ErrorHandlerTest, TheSameReportIsPassedOnOncePerCertificate) {
    Error("bad value 'x'");
    locator.line = 99;
    Error("BAD VALUE 'x'");  // Latin letters compare without case
    std::string same = "bad value 'x'";
    handler.ignorableWarning(&locator, same, kValue);  // a warning has the level of an error
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(handler.ErrorLine, 7);  // untouched by the duplicates

    Error("bad value 'x'", kFacet);  // another code is another report
    std::string fatal = "bad value 'x'";
    handler.fatalError(&locator, fatal, kValue);  // another level too
    EXPECT_EQ(events.size(), 3u);

    handler.ClearReported();  // the next certificate
    Error("bad value 'x'");
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), "error 43 Недопустимое значение элемента");
}

TEST_F(ErrorHandlerTest, ACyrillicMessageDiffersByCase) {
    Error("значение");
    Error("ЗНАЧЕНИЕ");
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ErrorHandlerTest, AnEventThatThrowsGivesEUnexpected) {
    handler.OnError = [](TParseSaxErrorHandler&) { throw std::runtime_error("storage failed"); };
    EXPECT_EQ(Error("bad"), com::E_UNEXPECTED);
    handler.OnError = nullptr;  // an unassigned event is skipped
    EXPECT_EQ(Error("other"), com::S_OK);
    EXPECT_EQ(handler.ErrorText, "Недопустимое значение элемента");
}

TEST_F(ErrorHandlerTest, TheBaseHandlerAcceptsEverythingQuietly) {
    norvane::TCustomSaxErrorHandler base;
    std::string m = "x";
    EXPECT_EQ(base.error(&locator, m, kValue), com::S_OK);
    EXPECT_EQ(base.fatalError(nullptr, m, kValue), com::S_OK);
    EXPECT_EQ(base.ignorableWarning(&locator, m, kValue), com::S_OK);
    EXPECT_EQ(m, "x");
}

}  // namespace
