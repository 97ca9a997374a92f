// Storage writes: records as INSERT statements, rejected certificates deleted again, and the
// fatal-error path that brings a run to a consistent end.
#include <string>

#include "companions/Companions.h"
#include "controller/NDFL_Controller.h"
#include "platform/vcl/AppPaths.h"
#include "platform/vcl/MessageBox.h"
#include "support/Error.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"
#include "tables/SqlNames.h"

namespace norvane {

namespace cmp = companions;

void TNDFL_Controller::WriteRecord(int tableIndex) {
    TCustomTable& table = *Tables_->Items(tableIndex);
    if ((SprWorst_ <= etError || Fatal_) && tableIndex != SpTable_ && tableIndex != ErrTable_)
        return;
    if (tableIndex == SpTable_) {
        table.SetValue("КолДокОбр", com::Variant::FromI4(Summary_.DocCount));
        table.SetValue("КолДокОш", com::Variant::FromI4(Summary_.ErrDocCount));
    } else if (tableIndex == SprTable_ && SprWorst_ == etWarning) {
        table.SetValue("ПрПред", com::Variant::FromUtf8("1"));
    }
    if (tableIndex != SpTable_)
        table.SetValueByIndex(table.NumDocPosition(), com::Variant::FromI4(SprNo_));

    // Built as the automation string it travels in; the UTF-8 text only when someone reads it.
    com::Bstr text = table.BuildInsertStatement();
    if (text.length() == 0) return;
    if (DebugMode_) SaveTextToFile(text.utf8(), vcl::LogDir() + "Ошибка.sql");
    // The statement goes by reference and is handed over as it is, not copied: whatever the
    // storage does to it, the message names the statement as built again from the record,
    // which the call leaves as it was.
    com::Variant statement;
    statement.vt = com::VT_BSTR;
    statement.bstrVal = text.Detach();
    if (!Storage_.Call(cmp::kStorageExecSql, {com::Variant::RefTo(&statement)}).ToBool())
        throw Error("Ошибка записи документа в хранилище\r\nСодержание запроса:" +
                    FailedStatement(table.BuildInsertSQL()));
}

void TNDFL_Controller::DeleteSpr() {
    for (int i = 0; i < Tables_->Count(); ++i) {
        const std::string& name = Tables_->Items(i)->Name();
        if (SameString(name, "TMP_ERR") || SameString(name, "TMP_SP")) continue;
        // Quoted as the run's INSERTs name it, so that any configured name reaches its table.
        std::string sql =
            "DELETE FROM " + SqlName(name) + " WHERE NUMDOC=" + std::to_string(SprNo_);
        com::Variant statement = com::Variant::FromUtf8(sql);
        if (!Storage_.Call(cmp::kStorageExecSql, {com::Variant::RefTo(&statement)}).ToBool())
            throw Error("Ошибка при попытке удалить документ из хранилища\r\nСодержание запроса:" +
                        FailedStatement(sql));
    }
}

std::string TNDFL_Controller::StorageErrorText() {
    // The first label has a Latin capital C and no blank after its colon; hosts parse it so.
    return "Cообщение:" + Storage_.Call(cmp::kStorageErrMessage).ToUtf8() +
           "\r\nОшибка: " + Storage_.Call(cmp::kStorageErrNo).ToUtf8() +
           "\r\nНомер строки: " + Storage_.Call(cmp::kStorageErrLine).ToUtf8() +
           "\r\nСтрока: " + Storage_.Call(cmp::kStorageErrString).ToUtf8() +
           "\r\nМетод: " + Storage_.Call(cmp::kStorageErrMethod).ToUtf8();
}

std::string TNDFL_Controller::WithStorageDetails(const std::string& text) {
    try {
        return text + "\r\n" + StorageErrorText();
    } catch (...) {
        // The storage manager cannot even say what went wrong: the text stands alone.
        return text;
    }
}

std::string TNDFL_Controller::FailedStatement(const std::string& own) {
    // Most statements are written behind the component: when one of them has failed, the
    // storage refuses the next call and names the one that failed.
    try {
        if (SameString(Storage_.Call(cmp::kStorageErrMethod).ToUtf8(), "execsql")) {
            std::string failed = Storage_.Call(cmp::kStorageErrString).ToUtf8();
            if (!failed.empty()) return failed;
        }
    } catch (...) {
        // The storage cannot say which statement failed: the refused write is still reported
        // as such, with the statement it was given.
    }
    return own;
}

void TNDFL_Controller::FatalError(const std::string& message) {
    Trace("Фатальная ошибка: " + message);
    try {
        WriteLog(message, false);
    } catch (...) {
        // The log cannot be written: the fatal record below still reaches the protocol.
    }
    try {
        if (!Fatal_) {
            Fatal_ = true;
            TErrorInfo info;
            info.Code = 99;
            try {
                FillErrorInfo(info);
            } catch (...) {
                // The error book cannot be searched (perhaps the very failure): the record
                // needs nothing of it but the context.
                FillErrorContext(info);
            }
            info.Text = message;
            info.ErrType = etFatal;
            RegisterError(info);
        }
    } catch (...) {
        // A sink that fails (the protocol's disk, the storage) loses this record; Fatal is set.
    }
    try {
        if (!SprInfo_.Ended) SaxEndSpr();
    } catch (...) {
        // The certificate is counted before anything can fail; only its deletion may be lost.
    }
    try {
        // The file-level record is kept for the end of the run and stored once there, with the
        // counters as they stand then (see StoreFileRecord).
        if (CreateStorage && Tables_ && Tables_->Count() > 0 && !Tables_->Items(0)->Written()) {
            if (0 == SpTable_) FileRecordPending_ = true;
            else WriteRecord(0);
        }
    } catch (...) {
        // The run is already fatal; a file-level row that cannot be written is not stored.
    }
}

void TNDFL_Controller::RememberFileRecord(int tableIndex) {
    // The record element of the file-level table ends with the file; its values are cleared
    // right after this event, so keep them for StoreFileRecord.
    TCustomTable& table = *Tables_->Items(tableIndex);
    FileRecordSnapshot_.clear();
    for (int i = 0; i < table.FieldCount(); ++i)
        FileRecordSnapshot_.push_back(table.Field(i)->Value());
    FileRecordPending_ = true;
}

void TNDFL_Controller::StoreFileRecord() {
    // One attempt per run: a refused write ends in FatalError, which must not ask again.
    if (FileRecordStored_ || !FileRecordPending_ || !CreateStorage || !StorageOpened_ ||
        SpTable_ < 0)
        return;
    FileRecordStored_ = true;
    FileRecordPending_ = false;
    TCustomTable& table = *Tables_->Items(SpTable_);
    if (!FileRecordSnapshot_.empty()) {
        for (int i = 0; i < table.FieldCount() && i < static_cast<int>(FileRecordSnapshot_.size());
             ++i)
            table.SetValueByIndex(i, FileRecordSnapshot_[i]);
        FileRecordSnapshot_.clear();
    }
    try {
        WriteRecord(SpTable_);
        table.SetWritten(true);
    } catch (const std::exception& e) {
        FatalError(
            WithStorageDetails(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what()));
    }
}

void TNDFL_Controller::ShowError(const std::string& message) {
    vcl::ShowMessageBox(message, "", vcl::MsgIcon::Error, vcl::MsgButtons::Ok);
}

}  // namespace norvane
