// The SAX error handler of a parse run.
//
// TCustomSaxErrorHandler is the general handler: it accepts every report and does nothing.
// TParseSaxErrorHandler does the work of a run: for every report that is new within the
// current certificate it turns the reader's code and English message into the system's code
// (41, 43, 45 or 48) and Russian text, takes the position from the locator, and notifies the
// controller, which reads the six fields ErrorCode to ErrorSource.
//
// What a caller may rely on:
//   - A report whose reader code, reader message (Latin letters compared without case) and
//     level equal those of a report passed on since the last ClearReported raises nothing and
//     changes no field. Errors and warnings share level 2, so they count as the same report.
//     The test costs the same however many reports came before.
//   - error and ignorableWarning are translated (level 2); fatalError keeps the reader's code
//     and message (level 0).
//   - With TranslateMessages the Russian text also replaces the reader's in-out message.
//   - Every callback answers S_OK, except when a notification throws: then E_UNEXPECTED
//     (E_OUTOFMEMORY for std::bad_alloc), which stops the reader. The handler itself throws
//     nothing on any message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/msxml/msxml.h"

namespace norvane {

class TCustomSaxErrorHandler : public msxml::ISAXErrorHandler {
public:
    com::HRESULT error(msxml::ISAXLocator* locator, std::string& message,
                       com::HRESULT code) override;
    com::HRESULT fatalError(msxml::ISAXLocator* locator, std::string& message,
                            com::HRESULT code) override;
    com::HRESULT ignorableWarning(msxml::ISAXLocator* locator, std::string& message,
                                  com::HRESULT code) override;
};

class TParseSaxErrorHandler : public TCustomSaxErrorHandler {
public:
    // A notification whose only argument is the sender.
    using TNotifyEvent = std::function<void(TParseSaxErrorHandler& sender)>;

    // One report passed on: the reader's code and message, and the level.
    struct TReportedError {
        int32_t Code = 0;
        std::string Text;
        uint8_t ErrType = 0;
    };

    // The system's codes.
    static constexpr int32_t kInvalidLength = 41;  // "Недопустимая длина элемента"
    static constexpr int32_t kInvalidValue = 43;  // "Недопустимое значение элемента"
    static constexpr int32_t kMissingElement = 45;  // "Отсутствует обязательный элемент: " + name
    static constexpr int32_t kUnknownElement = 48;  // "Неизвестный реквизит: " + name

    TNotifyEvent OnError;
    TNotifyEvent OnFatalError;
    TNotifyEvent OnWarning;
    int32_t ErrorCode =
        0;  // the system's code for errors and warnings, the reader's for fatal ones
    std::string ErrorText;   // the Russian text when translated, otherwise the reader's message
    uint8_t ErrorLevel = 0;  // 0 (etFatal) for fatal errors, 2 (etWarning) for errors and warnings
    int32_t ErrorLine = 0;
    int32_t ErrorColumn = 0;
    uint8_t ErrorSource = 0;  // 1 fatal error, 2 error, 3 warning
    bool TranslateMessages = false;
    // The reports passed on since the last ClearReported, in order.
    const std::vector<TReportedError>& ReportedErrors() const { return ReportedErrors_; }

    com::HRESULT error(msxml::ISAXLocator* locator, std::string& message,
                       com::HRESULT code) override;
    com::HRESULT fatalError(msxml::ISAXLocator* locator, std::string& message,
                            com::HRESULT code) override;
    com::HRESULT ignorableWarning(msxml::ISAXLocator* locator, std::string& message,
                                  com::HRESULT code) override;

    // Forgets the reports passed on, so that they are passed on again (the controller calls
    // it at the end of every certificate).
    void ClearReported();

    // The system's code and text for a reader code and message (the text stays the reader's
    // when TranslateMessages is off).
    void TranslateError(int32_t& code, std::string& message) const;

private:
    com::HRESULT Handle(msxml::ISAXLocator* locator, std::string& message, com::HRESULT code,
                        uint8_t level, uint8_t source, const TNotifyEvent& event);
    // True when the report was passed on already; otherwise remembers it and answers false.
    bool CheckAndRemember(int32_t code, const std::string& text, uint8_t level);

    // A report as the duplicate test sees it: the text with the Latin letters folded, so that a
    // hash finds what SameString would, and a certificate with a hundred thousand distinct
    // errors is not compared with every earlier one each time.
    struct Key {
        int32_t Code;
        uint8_t Level;
        std::string FoldedText;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };

    std::vector<TReportedError> ReportedErrors_;
    std::unordered_set<Key, KeyHash> Seen_;
};

}  // namespace norvane
