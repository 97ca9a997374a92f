#include "books/BooksShell.h"

#include <cstring>
#include <exception>

#include "books/BookTable.h"
#include "books/Wait.h"
#include "companions/Companions.h"
#include "platform/vcl/FileNames.h"
#include "support/Error.h"
#include "support/Tools.h"

namespace norvane {

namespace cmp = companions;
using com::Variant;

namespace {

Variant Text(std::string_view s) { return Variant::FromUtf8(s); }

}  // namespace

TBooksShell::TBooksShell() : manager_(com::LateBound::Create(cmp::kBookManagerProgId)) {}

TBooksShell::~TBooksShell() = default;

std::string TBooksShell::ErrMessage() { return manager_.Call(cmp::kBookErrMessage).ToUtf8(); }

void TBooksShell::SetSprPath(std::string_view folder) {
    std::string path(TrimBlanks(folder));
    if (path.empty() || path.back() != '/') path += '/';
    sprPath_ = path;
    Variant v = Text(sprPath_);
    manager_.Put(cmp::kBookSprPath, Variant::RefTo(&v));
}

bool TBooksShell::CheckIndexFiles(std::string& message) {
    try {
        for (int book = 0; book < kBookCount; ++book) {
            const std::string path = sprPath_ + IndexFileName(book);
            if (!vcl::FileExistsNoCase(path)) {
                message = "Не найден индексный файл " + path;
                return false;
            }
        }
        return true;
    } catch (...) {
        // A folder that cannot even be listed lacks the index files as much as an empty one.
        return false;
    }
}

void TBooksShell::CreateIndexes(int book) {
    TfmWait wait;
    wait.ShowWait();
    for (const TBookIndex& index : IndexTable) {
        if (index.Index == kNoIndex) break;
        if (book != kAllBooks && index.Book != book) continue;
        Variant file = Text(BookFile(index.Book));
        Variant tag = Text(index.Tag);
        Variant key = Text(index.Key);
        const bool built =
            manager_
                .Call(cmp::kBookCreateIndex,
                      {Variant::RefTo(&file), Variant::RefTo(&tag), Variant::RefTo(&key)})
                .ToBool();
        if (!built) {
            wait.HideWait();
            throw Error("Ошибка индексации справочников:\r\n" + ErrMessage());
        }
    }
}

bool TBooksShell::OpenBook(int book) {
    if (!IsBook(book)) return false;
    return manager_.Call(cmp::kBookOpen, {Text(BookFile(book))}).ToBool();
}

void TBooksShell::OpenBookChecked(int book) {
    if (!IsBook(book)) return;
    if (!OpenBook(book))
        throw Error("Ошибка открытия справочника " + std::string(BookFile(book)) + ": \r\n" +
                    ErrMessage());
}

void TBooksShell::OpenBooks() {
    for (int book = 0; book < kBookCount; ++book)
        if (!OpenBook(book)) throw Error("Ошибка открытия справочников:\r\n" + ErrMessage());
}

bool TBooksShell::BooksOpen() {
    for (int book = 0; book < kBookCount; ++book)
        if (!manager_.Call(cmp::kBookIsOpen, {Text(BookFile(book))}).ToBool()) return false;
    return true;
}

void TBooksShell::CloseBook(int book) {
    if (!IsBook(book)) return;
    manager_.Call(cmp::kBookClose, {Text(BookFile(book))});
}

bool TBooksShell::CloseBooks(std::string& message) {
    for (int book = 0; book < kBookCount; ++book) {
        try {
            CloseBook(book);
        } catch (const std::exception& e) {
            message = std::string("Ошибка закрытия справочников:\r\n") + e.what();
            return false;
        } catch (...) {
            // Reported by the result and the message, as the callers expect of a close.
            message = "Ошибка закрытия справочников:\r\n";
            return false;
        }
    }
    return true;
}

namespace {

bool SameUnits(com::BSTR b, std::u16string_view units) {
    return SysStringLen(b) == units.size() &&
           (units.empty() || std::memcmp(b, units.data(), units.size() * sizeof(char16_t)) == 0);
}

// True when `held` already is a copy of `v`'s value: the same string, or the same plain value.
bool SameValue(const Variant& held, const Variant& v) {
    const com::VARIANT& a = held;
    const com::VARIANT& b = v.Deref();
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case com::VT_EMPTY:
        case com::VT_NULL: return true;
        case com::VT_BSTR: return SameUnits(a.bstrVal, {b.bstrVal, SysStringLen(b.bstrVal)});
        default: return false;
    }
}

}  // namespace

void TBooksShell::HeldText::Set(std::string_view utf8) {
    if (value.vt == com::VT_BSTR && utf8 == text && SameUnits(value.bstrVal, units)) return;
    value = Text(utf8);
    text.assign(utf8);
    units.assign(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
}

bool TBooksShell::IndexSearch(int book, std::string_view tag, std::string_view key,
                              std::string_view condition, bool flag, Variant& expression) {
    searchFailure_.clear();
    if (!IsBook(book)) return false;
    try {
        if (searchId_ == com::DISPID_UNKNOWN) searchId_ = manager_.IdOf(cmp::kBookIndexSearch);
        file_.Set(BookFile(book));
        tag_.Set(tag);
        key_.Set(key);
        condition_.Set(condition);
        flag_ = Variant::FromBool(flag);
        // A value of its own in the last slot: even a caller's reference is never written
        // through, so a search that finds nothing leaves the caller's expression as it was.
        // The copy stays for the next search while searches find nothing.
        if (!SameValue(result_, expression))
            com::Check(VariantCopyInd(&result_, &expression), "VariantCopyInd");
        const Variant args[6] = {Variant::RefTo(&file_.value), Variant::RefTo(&tag_.value),
                                 Variant::RefTo(&key_.value),  Variant::RefTo(&condition_.value),
                                 Variant::RefTo(&flag_),       Variant::RefTo(&result_)};
        const bool found =
            manager_
                .InvokeId(searchId_, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, args,
                          cmp::kBookIndexSearch)
                .ToBool();
        if (!found) return false;
        // The caller gets a value it owns: the slot's own, or a copy when the callee left a
        // reference there.
        if (result_.vt & com::VT_BYREF) {
            Variant value;
            com::Check(VariantCopyInd(&value, &result_), "VariantCopyInd");
            result_.Clear();
            expression = std::move(value);
        } else {
            expression = std::move(result_);
            result_.Clear();
        }
        return true;
    } catch (const std::exception& e) {
        // A search that fails counts as not found; the slot may hold whatever the callee left.
        result_.Clear();
        searchFailure_ = e.what();
        return false;
    } catch (...) {
        result_.Clear();
        searchFailure_ = "неизвестная ошибка";
        return false;
    }
}

}  // namespace norvane
