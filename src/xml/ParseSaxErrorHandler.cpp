#include "xml/ParseSaxErrorHandler.h"

#include <new>

#include "xml/SaxTools.h"

namespace norvane {

namespace {

constexpr uint8_t kLevelFatal = 0;
constexpr uint8_t kLevelWarning = 2;
constexpr uint8_t kSourceFatal = 1;
constexpr uint8_t kSourceError = 2;
constexpr uint8_t kSourceWarning = 3;

// The expected name of "... Expecting: A, B.": from the second character after the colon to
// the first ".", and of a list only its last piece, untrimmed (" B").
std::string ExpectedName(const std::string& message, size_t expectingAt) {
    const size_t begin = expectingAt + std::string_view("Expecting:").size() + 1;
    if (begin >= message.size()) return {};
    std::string name = message.substr(begin);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    if (name.find(',') != std::string::npos)
        name = GetDelimitedItem(name, ',', CountDelimitedItems(name, ','));
    return name;
}

}  // namespace

com::HRESULT TCustomSaxErrorHandler::error(msxml::ISAXLocator*, std::string&, com::HRESULT) {
    return com::S_OK;
}
com::HRESULT TCustomSaxErrorHandler::fatalError(msxml::ISAXLocator*, std::string&, com::HRESULT) {
    return com::S_OK;
}
com::HRESULT TCustomSaxErrorHandler::ignorableWarning(msxml::ISAXLocator*, std::string&,
                                                      com::HRESULT) {
    return com::S_OK;
}

com::HRESULT TParseSaxErrorHandler::error(msxml::ISAXLocator* locator, std::string& message,
                                          com::HRESULT code) {
    return Handle(locator, message, code, kLevelWarning, kSourceError, OnError);
}

com::HRESULT TParseSaxErrorHandler::fatalError(msxml::ISAXLocator* locator, std::string& message,
                                               com::HRESULT code) {
    return Handle(locator, message, code, kLevelFatal, kSourceFatal, OnFatalError);
}

com::HRESULT TParseSaxErrorHandler::ignorableWarning(msxml::ISAXLocator* locator,
                                                     std::string& message, com::HRESULT code) {
    return Handle(locator, message, code, kLevelWarning, kSourceWarning, OnWarning);
}

std::size_t TParseSaxErrorHandler::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.FoldedText);
    return h ^ (std::hash<int64_t>{}((int64_t{k.Code} << 8) | k.Level) + 0x9E3779B97F4A7C15ull +
                (h << 6) + (h >> 2));
}

void TParseSaxErrorHandler::ClearReported() {
    ReportedErrors_.clear();
    Seen_.clear();
}

bool TParseSaxErrorHandler::CheckAndRemember(int32_t code, const std::string& text, uint8_t level) {
    // Folded as SameString compares without the case flag: only a-z, to upper case.
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!Seen_.insert(Key{code, level, std::move(folded)}).second) return true;
    ReportedErrors_.push_back({code, text, level});
    return false;
}

com::HRESULT TParseSaxErrorHandler::Handle(msxml::ISAXLocator* locator, std::string& message,
                                           com::HRESULT code, uint8_t level, uint8_t source,
                                           const TNotifyEvent& event) {
    try {
        // Duplicates are judged on the reader's code and text, before translation.
        if (CheckAndRemember(code, message, level)) return com::S_OK;

        int32_t newCode = code;
        std::string text = message;
        if (level == kLevelWarning) {
            TranslateError(newCode, text);
            message = text;
        }
        ErrorCode = newCode;
        ErrorText = std::move(text);
        ErrorLine = locator ? locator->lineNumber() : 0;
        ErrorColumn = locator ? locator->columnNumber() : 0;
        ErrorLevel = level;
        ErrorSource = source;
        if (event) event(*this);
        return com::S_OK;
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    } catch (...) {
        // Nothing may cross the reader's boundary: the failure stops the reader instead.
        return com::E_UNEXPECTED;
    }
}

void TParseSaxErrorHandler::TranslateError(int32_t& code, std::string& message) const {
    std::string text;
    if (code == com::E_FAIL) {
        const size_t expecting = message.find("Expecting:");
        const size_t element = message.find("The element '");
        size_t close = std::string::npos;
        if (element != std::string::npos)
            close = message.find('\'', element + std::string_view("The element '").size());
        if (expecting != std::string::npos) {
            code = kMissingElement;
            text = "Отсутствует обязательный элемент: " + ExpectedName(message, expecting);
        } else if (close != std::string::npos) {
            const size_t begin = element + std::string_view("The element '").size();
            code = kUnknownElement;
            text = "Неизвестный реквизит: " + message.substr(begin, close - begin);
        } else {
            code = kMissingElement;
            text = "Отсутствует обязательный элемент: ";
        }
    } else if (code == msxml::kErrFacetViolation &&
               (message.find("minLength") != std::string::npos ||
                message.find("maxLength") != std::string::npos)) {
        code = kInvalidLength;
        text = "Недопустимая длина элемента";
    } else {
        // 0xC00CE183, any other facet and any other code: an invalid value.
        code = kInvalidValue;
        text = "Недопустимое значение элемента";
    }
    if (TranslateMessages) message = std::move(text);
}

}  // namespace norvane
