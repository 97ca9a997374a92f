// Upkeep started from the automation interface or before the first run: the reference-book
// indexes, and KLADR's indexing and conversion. Failures end in a message box and false.
#include <memory>
#include <string>

#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "books/Wait.h"
#include "companions/Companions.h"
#include "controller/NDFL_Controller.h"
#include "platform/vcl/MessageBox.h"
#include "support/Error.h"

namespace norvane {

namespace cmp = companions;

bool TNDFL_Controller::CreateSprIndex() {
    try {
        Books_->CreateIndexes(kAllBooks);
        return true;
    } catch (const std::exception& e) {
        vcl::ShowMessageBox(
            std::string("Ошибка индексации справочников:\r\n\r\n") + e.what() +
                "\r\n\r\nПроверьте настройку каталога справочников или обратитесь к "
                "разработчикам",
            "", vcl::MsgIcon::Error, vcl::MsgButtons::Ok);
        return false;
    }
}

namespace {

// Runs work with a wait window showing `text`, unless the parser shows its own progress.
template <class F>
void WithWait(bool parserShowsProgress, const char* text, F&& work) {
    if (parserShowsProgress) {
        work();
        return;
    }
    TfmWait wait;
    wait.SetText(text);
    wait.ShowWait();
    work();
}

}  // namespace

bool TNDFL_Controller::IndexKLADR() {
    try {
        WithWait(KladrShowProcess_, "Пожалуйста, ждите... Идет процесс индексации КЛАДР",
                 [this] { BuildKLADRIndex(); });
        return true;
    } catch (const std::exception& e) {
        ShowError(std::string("Ошибка индексации КЛАДР:\r\n") + e.what());
        return false;
    }
}

bool TNDFL_Controller::ConvertKLADR() {
    try {
        WithWait(KladrShowProcess_, "Пожалуйста, ждите... Идет процесс конвертации КЛАДР",
                 [this] { ConvertKLADRToAnsi(); });
        return true;
    } catch (const std::exception& e) {
        ShowError(std::string("Ошибка конвертации КЛАДР:\r\n") + e.what());
        return false;
    }
}

void TNDFL_Controller::BuildKLADRIndex() {
    Trace("FAP.KLADRPATH=" + AdrParser_.Call(cmp::kAdrKladrPath).ToUtf8());
    auto index = [this](int32_t option) {
        return AdrParser_.Call(cmp::kAdrCreateIndexEx, {com::Variant::FromI4(option)}).ToBool();
    };
    bool ok = true;
    switch (KladrIndexOption) {
        case 0: ok = index(1); break;
        case 1: ok = index(0) || index(2); break;
        case 2: ok = index(2); break;
        default: return;
    }
    if (!ok) throw Error(AdrParser_.Call(cmp::kAdrErrMessage).ToUtf8());
}

void TNDFL_Controller::ConvertKLADRToAnsi() {
    if (!AdrParser_.Call(cmp::kAdrConvert2Ansi).ToBool())
        throw Error(AdrParser_.Call(cmp::kAdrErrMessage).ToUtf8());
}

}  // namespace norvane
