#include "brackwell/SqlStatement.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"

namespace brackwell {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The cursor over one statement. Errors name the character position, counted the way a reader
// of the statement counts, not in bytes.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    [[noreturn]] void Fail(const std::string& what, size_t at) const {
        const auto pos = static_cast<int32_t>(nvlocale::Utf8Length(s_.substr(0, at)) + 1);
        throw StatementError(what + " (позиция " + std::to_string(pos) + ")", pos);
    }
    [[noreturn]] void Fail(const std::string& what) const { Fail(what, i_); }

    void SkipBlanks() {
        while (i_ < s_.size() && IsBlank(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool AtEnd() const { return i_ >= s_.size(); }
    size_t Pos() const { return i_; }
    void SetPos(size_t at) { i_ = at; }
    char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    // A keyword, followed by a blank or a punctuation character (never by a name character).
    bool TryKeyword(std::string_view kw) {
        SkipBlanks();
        if (s_.size() - i_ < kw.size()) return false;
        for (size_t k = 0; k < kw.size(); ++k)
            if (LowerAscii(s_[i_ + k]) != LowerAscii(kw[k])) return false;
        const size_t after = i_ + kw.size();
        if (after < s_.size() && IsNameChar(after)) return false;
        i_ = after;
        return true;
    }
    void Keyword(std::string_view kw, const char* expected) {
        if (!TryKeyword(kw)) Fail(std::string("Ожидается ") + expected);
    }
    void Punct(char c) {
        SkipBlanks();
        if (Peek() != c) Fail(std::string("Ожидается символ «") + c + "»");
        ++i_;
    }
    bool TryPunct(char c) {
        SkipBlanks();
        if (Peek() != c) return false;
        ++i_;
        return true;
    }

    void Name(std::string& out, const char* what) {
        SkipBlanks();
        const size_t start = i_;
        if (Peek() == '"') {
            QuotedName(out, what);
            return;
        }
        if (AtEnd() || !IsNameStart(i_)) Fail(std::string("Ожидается ") + what);
        size_t chars = 0;
        while (i_ < s_.size() && IsNameChar(i_)) {
            i_ += static_cast<unsigned char>(s_[i_]) < 0x80 ? 1 : 2;
            ++chars;
        }
        if (chars > kMaxSqlNameChars) Fail(std::string("Слишком длинное имя: ") + what, start);
        out.assign(s_.data() + start, i_ - start);
    }

    void Literal(SqlValue& v) {
        SkipBlanks();
        const size_t start = i_;
        const char c = Peek();
        if (c == '\'') {
            ++i_;
            v.kind = SqlValue::Kind::Text;
            v.text.clear();
            for (;;) {
                const size_t q = s_.find('\'', i_);
                if (q == std::string_view::npos) Fail("Не закрыта строка", start);
                v.text.append(s_.data() + i_, q - i_);
                i_ = q + 1;
                if (Peek() != '\'') break;
                v.text.push_back('\'');
                ++i_;
            }
            return;
        }
        if (TryKeyword("NULL")) {
            v.kind = SqlValue::Kind::Null;
            return;
        }
        if (c == '-' || IsDigit(static_cast<unsigned char>(c))) {
            Number(v, start);
            return;
        }
        Fail("Ожидается значение: строка в апострофах, число или NULL");
    }

private:
    // "..." with "" for one quote. The text is valid UTF-8 (checked before the scan), so a
    // character is its lead byte and the continuation bytes after it.
    void QuotedName(std::string& out, const char* what) {
        const size_t start = i_++;
        out.clear();
        size_t chars = 0;
        for (;;) {
            if (AtEnd()) Fail(std::string("Не закрыто имя в кавычках: ") + what, start);
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                if (Peek() != '"') break;
                out.push_back('"');
                ++i_;
                ++chars;
                continue;
            }
            if (IsControl(i_)) Fail(std::string("Недопустимый символ в имени: ") + what);
            size_t len = 1;
            while (i_ + len < s_.size() &&
                   (static_cast<unsigned char>(s_[i_ + len]) & 0xC0) == 0x80)
                ++len;
            out.append(s_.data() + i_, len);
            i_ += len;
            ++chars;
        }
        if (chars == 0) Fail(std::string("Пустое имя: ") + what, start);
        if (chars > kMaxSqlNameChars) Fail(std::string("Слишком длинное имя: ") + what, start);
    }
    // C0 controls, DEL and the C1 controls (U+0080-U+009F: C2 80 to C2 9F).
    bool IsControl(size_t at) const {
        const auto c = static_cast<unsigned char>(s_[at]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c != 0xC2 || at + 1 >= s_.size()) return false;
        const auto n = static_cast<unsigned char>(s_[at + 1]);
        return n >= 0x80 && n <= 0x9F;
    }
    bool IsNameStart(size_t at) const {
        const auto c = static_cast<unsigned char>(s_[at]);
        return IsAsciiLetter(c) || c == '_' || IsCyrillic(at);
    }
    bool IsNameChar(size_t at) const {
        const auto c = static_cast<unsigned char>(s_[at]);
        return IsAsciiLetter(c) || IsDigit(c) || c == '_' || IsCyrillic(at);
    }
    // U+0400-U+04FF: lead byte D0-D3 and one continuation byte.
    bool IsCyrillic(size_t at) const {
        const auto c = static_cast<unsigned char>(s_[at]);
        if (c < 0xD0 || c > 0xD3 || at + 1 >= s_.size()) return false;
        const auto n = static_cast<unsigned char>(s_[at + 1]);
        return n >= 0x80 && n <= 0xBF;
    }

    void Number(SqlValue& v, size_t start) {
        size_t j = i_;
        if (s_[j] == '-') ++j;
        const size_t intStart = j;
        while (j < s_.size() && IsDigit(static_cast<unsigned char>(s_[j]))) ++j;
        if (j == intStart) Fail("Неверная запись числа", start);
        bool real = false;
        if (j < s_.size() && s_[j] == '.') {
            real = true;
            const size_t f = ++j;
            while (j < s_.size() && IsDigit(static_cast<unsigned char>(s_[j]))) ++j;
            if (j == f) Fail("Неверная запись числа", start);
        }
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            real = true;
            ++j;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            const size_t e = j;
            while (j < s_.size() && IsDigit(static_cast<unsigned char>(s_[j]))) ++j;
            if (j == e) Fail("Неверная запись числа", start);
        }
        if (j < s_.size() && IsNameChar(j)) Fail("Неверная запись числа", start);
        const std::string_view text = s_.substr(i_, j - i_);
        if (real) {
            // from_chars reads the C form whatever the process locale says.
            double d = 0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d))
                Fail("Число вне допустимого диапазона", start);
            v.kind = SqlValue::Kind::Real;
            v.real = d;
        } else {
            int64_t n = 0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || p != text.data() + text.size())
                Fail("Число вне допустимого диапазона", start);
            v.kind = SqlValue::Kind::Integer;
            v.integer = n;
        }
        i_ = j;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

bool SameSqlName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

SqlStatement::SqlStatement() = default;
SqlStatement::~SqlStatement() = default;

std::string FoldSqlName(std::string_view name) {
    std::string r(name);
    for (char& c : r) c = LowerAscii(c);
    return r;
}

int SqlStatement::IndexOf(std::string_view column) const {
    for (size_t i = 0; i < count_; ++i)
        if (SameSqlName(shape_->columns[i], column)) return static_cast<int>(i);
    return -1;
}

void SqlStatement::Adopt(SqlStatement& from) {
    kind_ = from.kind_;
    count_ = from.count_;
    values_.swap(from.values_);
    wide_.swap(from.wide_);
    texts_.swap(from.texts_);
    from.texts_.clear();
    whereColumn_ = from.whereColumn_;
    whereValue_ = from.whereValue_;
    if (from.shape_ != &from.scratch_) {
        shape_ = from.shape_;
        return;
    }
    scratch_.table = from.scratch_.table;
    scratch_.columns.assign(
        from.scratch_.columns.begin(),
        from.scratch_.columns.begin() + static_cast<std::ptrdiff_t>(from.count_));
    scratch_.id = 0;
    shape_ = &scratch_;
}

namespace {

// The values of an INSERT, from just after the "(" that follows VALUES to the end.
void ParseValues(Scanner& sc, std::vector<SqlValue>& values, size_t columns) {
    size_t n = 0;
    do {
        if (n >= columns) sc.Fail("Значений больше, чем колонок");
        if (values.size() <= n) values.emplace_back();
        sc.Literal(values[n]);
        ++n;
    } while (sc.TryPunct(','));
    if (n != columns) sc.Fail("Значений меньше, чем колонок");
    sc.Punct(')');
}

}  // namespace

namespace {

// The head of a statement of the component's form: its text up to the first ")" when " VALUES ("
// follows it; 0 when there is none (a quoted column name holding ")" included).
template <typename Char>
size_t HeadLength(std::basic_string_view<Char> sql) {
    static constexpr Char kValues[] = {')', ' ', 'V', 'A', 'L', 'U', 'E', 'S', ' ', '('};
    constexpr size_t n = std::size(kValues);
    const size_t at = sql.find(Char(')'));
    if (at == sql.npos || sql.size() - at < n ||
        !std::equal(kValues, kValues + n, sql.begin() + static_cast<std::ptrdiff_t>(at)))
        return 0;
    return at + n;
}

}  // namespace

SqlStatement::Shape* SqlStatement::KeptHead(std::string_view sql) {
    const size_t length = HeadLength(sql);
    const auto it = byLength_.find(length);
    if (length == 0 || length == sql.size() || it == byLength_.end()) return nullptr;
    for (Shape* sh : it->second)
        if (std::memcmp(sql.data(), sh->head.data(), length) == 0) return sh;
    return nullptr;
}

SqlStatement::Shape* SqlStatement::KeptHead(std::u16string_view sql) {
    auto begins = [&](const Shape* sh) {
        return sql.size() > sh->head16.size() &&
               std::memcmp(sql.data(), sh->head16.data(), sh->head16.size() * sizeof(char16_t)) ==
                   0;
    };
    for (Shape* sh : recent16_)
        if (sh && begins(sh)) return sh;
    const size_t length = HeadLength(sql);
    const auto it = byLength16_.find(length);
    if (length == 0 || it == byLength16_.end()) return nullptr;
    for (Shape* sh : it->second) {
        if (!begins(sh)) continue;
        recent16_[nextRecent16_++ % std::size(recent16_)] = sh;
        return sh;
    }
    return nullptr;
}

void SqlStatement::Parse(std::string_view sql) {
    Scanner sc(sql);
    count_ = 0;
    texts_.clear();
    shape_ = &scratch_;
    if (Shape* sh = KeptHead(sql)) {
        // The head was checked when it was kept.
        if (!nvlocale::IsValidUtf8(sql.substr(sh->head.size())))
            sc.Fail("Текст оператора не в кодировке UTF-8", 0);
        kind_ = Kind::Insert;
        shape_ = sh;
        count_ = sh->columns.size();
        sc.SetPos(sh->head.size());
        ParseValues(sc, values_, count_);
        sc.SkipBlanks();
        if (!sc.AtEnd()) sc.Fail("Лишний текст после оператора");
        return;
    }
    if (!nvlocale::IsValidUtf8(sql)) sc.Fail("Текст оператора не в кодировке UTF-8", 0);
    std::vector<std::string>& columns = scratch_.columns;
    // "(<name>,<name>,...)": the columns of an INSERT or a declaration, each named once.
    auto columnList = [&] {
        sc.Punct('(');
        do {
            if (columns.size() <= count_) columns.emplace_back();
            sc.SkipBlanks();
            const size_t at = sc.Pos();
            sc.Name(columns[count_], "имя колонки");
            for (size_t k = 0; k < count_; ++k)
                if (SameSqlName(columns[k], columns[count_]))
                    sc.Fail("Колонка " + columns[count_] + " указана дважды", at);
            ++count_;
        } while (sc.TryPunct(','));
        sc.Punct(')');
    };
    if (sc.TryKeyword("INSERT")) {
        kind_ = Kind::Insert;
        sc.Keyword("INTO", "INTO");
        sc.Name(scratch_.table, "имя таблицы");
        columnList();
        sc.Keyword("VALUES", "VALUES");
        sc.Punct('(');
        // A head kept already, of a form KeptHead does not find.
        const std::string_view head = sql.substr(0, sc.Pos());
        Shape* known = nullptr;
        for (Shape* sh : byLength_[head.size()])
            if (sh->head == head) known = sh;
        if (known) shape_ = known;
        else if (shapes_.size() < kMaxShapes) {
            auto sh = std::make_unique<Shape>();
            sh->head.assign(sql.substr(0, sc.Pos()));
            sh->table = scratch_.table;
            sh->columns.assign(columns.begin(),
                               columns.begin() + static_cast<std::ptrdiff_t>(count_));
            sh->head16 = com::Utf8ToUtf16(sh->head);
            static std::atomic<uint64_t> lastId{0};
            sh->id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
            shape_ = sh.get();
            byLength_[sh->head.size()].push_back(sh.get());
            byLength16_[sh->head16.size()].push_back(sh.get());
            shapes_.push_back(std::move(sh));
        }
        ParseValues(sc, values_, count_);
    } else if (sc.TryKeyword("DELETE")) {
        kind_ = Kind::Delete;
        sc.Keyword("FROM", "FROM");
        sc.Name(scratch_.table, "имя таблицы");
        sc.Keyword("WHERE", "WHERE");
        sc.Name(whereColumn_, "имя колонки");
        sc.Punct('=');
        sc.SkipBlanks();
        const size_t at = sc.Pos();
        SqlValue v;
        const char c = sc.Peek();
        if (c != '-' && !IsDigit(static_cast<unsigned char>(c))) sc.Fail("Ожидается целое число");
        sc.Literal(v);
        if (v.kind != SqlValue::Kind::Integer) sc.Fail("Ожидается целое число", at);
        whereValue_ = v.integer;
    } else if (sc.TryKeyword("CREATE")) {
        kind_ = Kind::Declare;
        sc.Keyword("TABLE", "TABLE");
        sc.Keyword("IF", "IF NOT EXISTS");
        sc.Keyword("NOT", "NOT EXISTS");
        sc.Keyword("EXISTS", "EXISTS");
        sc.Name(scratch_.table, "имя таблицы");
        columnList();
    } else {
        sc.Fail("Допускаются только операторы INSERT, DELETE и CREATE TABLE IF NOT EXISTS");
    }
    sc.SkipBlanks();
    if (!sc.AtEnd()) sc.Fail("Лишний текст после оператора");
}

namespace {

bool IsBlank16(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The first apostrophe at or after `from`; npos when none. Texts are most of a statement's units:
// they are looked through four units at a time.
size_t FindApostrophe(std::u16string_view s, size_t from) {
    constexpr uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    constexpr uint64_t kApostrophes = kOnes * u'\'';
    const size_t n = s.size();
    for (; from + 4 <= n; from += 4) {
        uint64_t w;
        std::memcpy(&w, s.data() + from, sizeof w);
        const uint64_t x = w ^ kApostrophes;
        // Nonzero when a unit of x is zero (now and then also just after one that is).
        if ((x - kOnes) & ~x & kHigh) break;
    }
    for (; from < n; ++from)
        if (s[from] == u'\'') return from;
    return std::u16string_view::npos;
}

// The values after a kept head (`s` from offset `at` on), read from UTF-16 as the UTF-8 reader
// would read them; false as soon as the text holds anything else than their plain forms (the
// UTF-8 reader then decides). Text values are only found, not converted: `texts` gets where
// each one's content is in `s`.
bool ReadValues16(std::u16string_view s, size_t at, std::vector<SqlValue>& values, size_t columns,
                  std::vector<SqlStatement::TextSpan>& texts) {
    size_t i = at;
    auto blanks = [&] {
        while (i < s.size() && IsBlank16(s[i])) ++i;
    };
    for (size_t n = 0;; ++n) {
        blanks();
        if (i >= s.size() || n >= columns) return false;
        if (values.size() <= n) values.emplace_back();
        SqlValue& v = values[n];
        if (s[i] == u'\'') {
            v.kind = SqlValue::Kind::Text;
            v.text.clear();
            SqlStatement::TextSpan span{n, ++i, 0, false};
            for (;;) {
                const size_t q = FindApostrophe(s, i);
                if (q == std::u16string_view::npos) return false;
                i = q + 1;
                if (i >= s.size() || s[i] != u'\'') {
                    span.length = q - span.from;
                    break;
                }
                span.doubled = true;
                ++i;
            }
            texts.push_back(span);
        } else {
            // NULL or a number: ASCII up to the next blank, comma or parenthesis, read by the
            // UTF-8 reader's own rules.
            char token[64];
            size_t k = 0;
            for (; i < s.size() && !IsBlank16(s[i]) && s[i] != u',' && s[i] != u')'; ++i) {
                if (s[i] >= 0x80 || k == sizeof token) return false;
                token[k++] = static_cast<char>(s[i]);
            }
            Scanner sc(std::string_view(token, k));
            try {
                sc.Literal(v);
            } catch (const StatementError&) {
                return false;
            }
            if (!sc.AtEnd()) return false;
        }
        blanks();
        if (i < s.size() && s[i] == u',') {
            ++i;
            continue;
        }
        if (i >= s.size() || s[i] != u')') return false;
        ++i;
        blanks();
        return i == s.size() && n + 1 == columns;
    }
}

}  // namespace

void SqlStatement::ParseDeferringTexts(std::u16string_view sql) {
    texts_.clear();
    wide_.assign(sql);
    if (Shape* sh = KeptHead(sql)) {
        const std::u16string& head = sh->head16;
        if (ReadValues16(wide_, head.size(), values_, sh->columns.size(), texts_)) {
            kind_ = Kind::Insert;
            shape_ = sh;
            count_ = sh->columns.size();
            return;
        }
        texts_.clear();
    }
    Parse(std::string_view(com::Utf16ToUtf8(sql)));
}

void SqlStatement::Parse(std::u16string_view sql) {
    ParseDeferringTexts(sql);
    ConvertTexts();
}

void SqlStatement::ConvertTexts() {
    const std::u16string_view w(wide_);
    for (const TextSpan& t : texts_) {
        std::string& out = values_[t.value].text;
        std::u16string_view content = w.substr(t.from, t.length);
        if (!t.doubled) {
            com::AppendUtf8(out, content);
            continue;
        }
        // '' stands for one apostrophe.
        for (;;) {
            const size_t q = content.find(u'\'');
            if (q == std::u16string_view::npos) {
                com::AppendUtf8(out, content);
                break;
            }
            com::AppendUtf8(out, content.substr(0, q));
            out.push_back('\'');
            content.remove_prefix(q + 2);
        }
    }
    texts_.clear();
}

}  // namespace brackwell
