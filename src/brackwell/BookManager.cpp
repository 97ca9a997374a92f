#include "brackwell/BookManager.h"

#include <functional>
#include <unordered_map>

#include "dbf/Error.h"
#include "platform/vcl/FileNames.h"

namespace brackwell {

namespace {

// Lets the compiled expressions be looked up by the caller's string_view, without a key string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

}  // namespace

struct BookManager::Open {
    std::string name;  // as the caller spelt it first
    dbf::Book book;
    // By text; the elements stay in place as the map grows (Recent points at them).
    std::unordered_map<std::string, dbf::Expression, TextHash, std::equal_to<>> expressions;
};

BookManager::BookManager() = default;
BookManager::~BookManager() = default;

namespace {

void CheckName(std::string_view file) {
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string_view::npos ||
        file.find('\0') != std::string_view::npos)
        throw BookError("Недопустимое имя справочника: «" + std::string(file) + "»");
}

}  // namespace

void BookManager::SetFolder(std::string folder) {
    error_.clear();
    if (folder != folder_) {
        ForgetRecent();
        books_.clear();
    }
    folder_ = std::move(folder);
}

BookManager::Open* BookManager::Find(std::string_view file) const {
    for (const auto& b : books_)
        if (vcl::SameFileName(b->name, file)) return b.get();
    return nullptr;
}

BookManager::Open& BookManager::Require(std::string_view file) {
    CheckName(file);
    if (Open* b = Find(file)) return *b;
    const std::string path = vcl::FindFileNoCase(folder_, file);
    if (path.empty()) {
        std::string where = folder_.empty()
                                ? std::string(file)
                                : folder_ + (folder_.back() == '/' ? "" : "/") + std::string(file);
        throw BookError("Не найден файл справочника " + where);
    }
    try {
        // Mapped: records are read from the file as searches reach them. No code page is given
        // for an unmarked book whose text does not show one: it is refused rather than guessed.
        auto open = std::make_unique<Open>(Open{std::string(file), dbf::Book::Open(path), {}});
        books_.push_back(std::move(open));
    } catch (const dbf::Error& e) {
        throw BookError(e.what());
    }
    return *books_.back();
}

bool BookManager::OpenBook(std::string_view file) {
    error_.clear();
    try {
        Require(file);
        return true;
    } catch (const std::exception& e) {
        error_ = e.what();
        return false;
    }
}

bool BookManager::IsBookOpen(std::string_view file) const { return Find(file) != nullptr; }

void BookManager::CloseBook(std::string_view file) {
    error_.clear();
    for (auto it = books_.begin(); it != books_.end(); ++it)
        if (vcl::SameFileName((*it)->name, file)) {
            ForgetRecent();
            books_.erase(it);
            return;
        }
}

bool BookManager::CreateBookIndex(std::string_view file, std::string_view tag,
                                  std::string_view keyExpression) {
    error_.clear();
    try {
        Open& b = Require(file);
        ForgetRecent();
        b.book.BuildTag(
            dbf::TagDefinition{std::string(tag), std::string(keyExpression), "", false, false});
        return true;
    } catch (const std::exception& e) {
        error_ = "Ошибка построения индекса " + std::string(tag) + " справочника " +
                 std::string(file) + ": " + e.what();
        return false;
    }
}

const dbf::Expression& BookManager::Compiled(Open& b, std::string_view text) {
    auto it = b.expressions.find(text);
    if (it != b.expressions.end()) return it->second;
    return b.expressions
        .emplace(std::string(text), dbf::Expression::Compile(text, b.book.GetTable()))
        .first->second;
}

std::optional<BookManager::Hit> BookManager::Search(std::string_view file, std::string_view tag,
                                                    std::string_view key,
                                                    std::string_view condition, bool exact,
                                                    std::string_view expression) {
    error_.clear();
    try {
        if (!recent_.book || file != recent_.file) {
            ForgetRecent();
            Open& opened = Require(file);
            recent_.file.assign(file);
            recent_.book = &opened;
        }
        Open& b = *recent_.book;
        const dbf::Expression* cond = nullptr;
        if (!condition.empty()) {
            if (recent_.condition && condition == recent_.conditionText) {
                cond = recent_.condition;
            } else {
                cond = &Compiled(b, condition);
                if (cond->Type() != dbf::ValueType::Logical)
                    throw BookError("Условие поиска «" + std::string(condition) +
                                    "» не является логическим выражением");
                recent_.conditionText.assign(condition);
                recent_.condition = cond;
            }
        }
        const dbf::Expression* expr = nullptr;
        if (!expression.empty()) {
            if (recent_.expression && expression == recent_.expressionText) {
                expr = recent_.expression;
            } else {
                expr = &Compiled(b, expression);
                recent_.expressionText.assign(expression);
                recent_.expression = expr;
            }
        }
        const std::optional<uint32_t> rec =
            b.book.Find(tag, key, cond, exact ? dbf::SeekMode::Exact : dbf::SeekMode::Prefix);
        if (!rec) return std::nullopt;
        const dbf::Table& t = b.book.GetTable();
        return Hit{*rec, expr ? &expr->Evaluate(t, *rec) : nullptr, t.CodePage()};
    } catch (const std::exception& e) {
        error_ = "Ошибка поиска в справочнике " + std::string(file) + " по тегу " +
                 std::string(tag) + ": " + e.what();
        throw BookError(error_);
    }
}

std::optional<SearchResult> BookManager::IndexSearch(std::string_view file, std::string_view tag,
                                                     std::string_view key,
                                                     std::string_view condition, bool exact,
                                                     std::string_view expression) {
    const std::optional<Hit> hit = Search(file, tag, key, condition, exact, expression);
    if (!hit) return std::nullopt;
    SearchResult r;
    r.recno = hit->recno;
    if (hit->value) {
        const dbf::Value& v = *hit->value;
        BookValue out;
        out.type = v.type;
        switch (v.type) {
            case dbf::ValueType::Numeric: out.number = v.number; break;
            case dbf::ValueType::Logical: out.logical = v.logical; break;
            default: out.text = v.ToUtf8(hit->codePage); break;
        }
        r.value = std::move(out);
    }
    return r;
}

}  // namespace brackwell
