#include "dbf/Expression.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dbf/Error.h"
#include "dbf/Table.h"

namespace dbf {

namespace detail {

struct Ctx {
    const char* rec;
    uint32_t recno;
};

// One node of the compiled tree. Each node owns the value it computes, so that an evaluation
// allocates nothing for field references, trims and substrings (they are views) and reuses the
// node's buffer for concatenations.
struct Node {
    ValueType type = ValueType::Character;
    int width = -1;
    int depth = 1;  // of the tree below and including this node: evaluation recurses as deep
    Value out;
    virtual ~Node() = default;
    virtual const Value& Eval(const Ctx& c) = 0;
    virtual bool IsConstant() const { return false; }
};

}  // namespace detail

namespace {

using detail::Ctx;
using detail::Node;
using NodePtr = std::unique_ptr<Node>;

// ---- case tables ---------------------------------------------------------------------------

struct CaseTables {
    std::array<unsigned char, 256> upper{}, lower{};
    explicit CaseTables(nvlocale::CodePage cp) {
        for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
        auto pair = [&](int lo, int up) {
            upper[lo] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(lo);
        };
        for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
        if (cp == nvlocale::CodePage::Cp866) {
            for (int i = 0; i < 16; ++i) pair(0xA0 + i, 0x80 + i);  // а..п
            for (int i = 0; i < 16; ++i) pair(0xE0 + i, 0x90 + i);  // р..я
            pair(0xF1, 0xF0);                                       // ё
            pair(0xF3, 0xF2);
            pair(0xF5, 0xF4);
            pair(0xF7, 0xF6);
        } else {
            for (int i = 0; i < 32; ++i) pair(0xE0 + i, 0xC0 + i);  // а..я
            pair(0xB8, 0xA8);                                       // ё
            pair(0x90, 0x80);
            pair(0x83, 0x81);
            pair(0x9A, 0x8A);
            pair(0x9C, 0x8C);
            pair(0x9D, 0x8D);
            pair(0x9E, 0x8E);
            pair(0x9F, 0x8F);
            pair(0xA2, 0xA1);
            pair(0xBC, 0xA3);
            pair(0xB4, 0xA5);
            pair(0xBA, 0xAA);
            pair(0xBF, 0xAF);
            pair(0xB3, 0xB2);
            pair(0xBE, 0xBD);
        }
    }
};

const CaseTables& CaseOf(nvlocale::CodePage cp) {
    static const CaseTables t866(nvlocale::CodePage::Cp866);
    static const CaseTables t1251(nvlocale::CodePage::Cp1251);
    return cp == nvlocale::CodePage::Cp1251 ? t1251 : t866;
}

// The integer arguments of the functions (positions, lengths, counts, decimals) are ints.
constexpr double kMaxIntArg = 2147483647.0;

// `d` truncated to an int, clamped to int's range first (NaN gives 0): no out-of-range value is
// ever converted.
int ClampToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d <= -kMaxIntArg) return -2147483647;
    if (d >= kMaxIntArg) return 2147483647;
    return static_cast<int>(d);
}

bool IsBlankByte(char c) { return c == ' ' || c == '\0'; }

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlankByte(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlankByte(s.front())) s.remove_prefix(1);
    return s;
}

bool AllBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ') return false;
    return true;
}

// Byte order with the shorter operand padded with blanks.
int ComparePadded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (r != 0) return r < 0 ? -1 : 1;
    for (size_t i = n; i < a.size(); ++i)
        if (a[i] != ' ') return static_cast<unsigned char>(a[i]) < ' ' ? -1 : 1;
    for (size_t i = n; i < b.size(); ++i)
        if (b[i] != ' ') return static_cast<unsigned char>(b[i]) < ' ' ? 1 : -1;
    return 0;
}

// SET EXACT OFF: true when a begins with b; a shorter a counts as padded with blanks.
bool BeginsWith(std::string_view a, std::string_view b) {
    if (a.size() >= b.size()) return b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0;
    return (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) &&
           AllBlank(b.substr(a.size()));
}

// ---- leaves --------------------------------------------------------------------------------

struct TextLiteral : Node {
    explicit TextLiteral(std::string bytes) {
        type = ValueType::Character;
        out.SetOwnedText(bytes);
        width = static_cast<int>(out.text.size());
    }
    const Value& Eval(const Ctx&) override { return out; }
    bool IsConstant() const override { return true; }
};

struct NumberLiteral : Node {
    explicit NumberLiteral(double v) {
        type = ValueType::Numeric;
        out.type = type;
        out.number = v;
    }
    const Value& Eval(const Ctx&) override { return out; }
    bool IsConstant() const override { return true; }
};

struct LogicalLiteral : Node {
    explicit LogicalLiteral(bool v) {
        type = ValueType::Logical;
        out.type = type;
        out.logical = v;
    }
    const Value& Eval(const Ctx&) override { return out; }
    bool IsConstant() const override { return true; }
};

struct FieldNode : Node {
    uint32_t offset;
    uint32_t length;
    char kind;  // field type letter after mapping ('C' also for memo and unknown types)
    // Memo fields: the memo file their records point into, and whether the pointer is binary.
    const MemoFile* memo = nullptr;
    bool binaryBlock = false;
    FieldNode(const Field& f, bool vfp, const MemoFile* memoFile)
        : offset(f.offset), length(f.length), kind(f.type) {
        switch (f.type) {
            case FieldType::Numeric:
            case FieldType::Float:
            case FieldType::Integer:
            case FieldType::Currency: type = ValueType::Numeric; break;
            case FieldType::Double:
                if (vfp) type = ValueType::Numeric;
                break;
            case FieldType::Date: type = ValueType::Date; break;
            case FieldType::Logical: type = ValueType::Logical; break;
            default: break;
        }
        if (f.IsMemo(vfp)) {
            memo = memoFile;
            binaryBlock = vfp && f.length == 4;
            type = ValueType::Character;
            width = -1;  // a memo's text is as long as it is
        } else if (type == ValueType::Character) {
            width = static_cast<int>(length);
        }
        out.type = type;
    }
    const Value& Eval(const Ctx& c) override {
        std::string_view raw(c.rec + offset, length);
        switch (type) {
            case ValueType::Character:
                if (memo) {
                    const auto block = ParseMemoBlock(raw, binaryBlock);
                    out.text = block ? memo->Read(*block) : std::string_view();
                } else {
                    out.text = raw;
                }
                break;
            case ValueType::Numeric: {
                std::optional<double> v;
                switch (kind) {
                    case FieldType::Integer:
                        if (auto i = ParseInteger(raw)) v = *i;
                        break;
                    case FieldType::Currency: v = ParseCurrency(raw); break;
                    case FieldType::Double: v = ParseDouble(raw); break;
                    default: v = ParseNumber(raw); break;
                }
                out.number = v.value_or(0);
                break;
            }
            case ValueType::Date: out.date = Date::ParseDtos(raw).value_or(Date{}); break;
            case ValueType::Logical: out.logical = ParseLogical(raw).value_or(false); break;
        }
        return out;
    }
};

// ---- operators -----------------------------------------------------------------------------

struct Concat : Node {
    NodePtr a, b;
    bool moveBlanks;  // the "-" form
    Concat(NodePtr x, NodePtr y, bool minus) : a(std::move(x)), b(std::move(y)), moveBlanks(minus) {
        type = ValueType::Character;
        depth = 1 + std::max(a->depth, b->depth);
        width = a->width >= 0 && b->width >= 0 ? a->width + b->width : -1;
    }
    const Value& Eval(const Ctx& c) override {
        const Value& x = a->Eval(c);
        const Value& y = b->Eval(c);
        if (!moveBlanks) {
            out.storage.assign(x.text.data(), x.text.size());
            out.storage.append(y.text.data(), y.text.size());
        } else {
            std::string_view left = x.text;
            size_t blanks = 0;
            while (!left.empty() && left.back() == ' ') {
                left.remove_suffix(1);
                ++blanks;
            }
            out.storage.assign(left.data(), left.size());
            out.storage.append(y.text.data(), y.text.size());
            out.storage.append(blanks, ' ');
        }
        out.text = out.storage;
        return out;
    }
};

struct Arith : Node {
    NodePtr a, b;
    char op;
    Arith(NodePtr x, NodePtr y, char o, ValueType t) : a(std::move(x)), b(std::move(y)), op(o) {
        type = t;
        depth = 1 + std::max(a->depth, b->depth);
        out.type = t;
    }
    static double Num(const Value& v) {
        return v.type == ValueType::Date ? v.date.julian : v.number;
    }
    const Value& Eval(const Ctx& c) override {
        const Value& x = a->Eval(c);
        const Value& y = b->Eval(c);
        const double l = Num(x), r = Num(y);
        double res = 0;
        switch (op) {
            case '+': res = l + r; break;
            case '-': res = l - r; break;
            case '*': res = l * r; break;
            case '/':
                if (r == 0) throw Error("деление на ноль");
                res = l / r;
                break;
            case '%':
                if (r == 0) throw Error("деление на ноль");
                res = std::fmod(l, r);
                if (res != 0 && (res < 0) != (r < 0))
                    res += r;  // xBase MOD takes the divisor's sign
                break;
            case '^': res = std::pow(l, r); break;
        }
        if (type == ValueType::Date) {
            // An empty date stays empty whatever is added to it.
            if ((x.type == ValueType::Date && x.date.Empty()) ||
                (y.type == ValueType::Date && y.date.Empty())) {
                out.date.julian = 0;
            } else {
                static const double first = Date::FromYmd(1, 1, 1)->julian;
                static const double last = Date::FromYmd(9999, 12, 31)->julian;
                if (!(res >= first && res < last + 1))
                    throw Error("дата вне допустимых пределов (годы с 1 по 9999)");
                out.date.julian = static_cast<int32_t>(res);
            }
        } else {
            out.number = res;
        }
        return out;
    }
};

struct Negate : Node {
    NodePtr a;
    explicit Negate(NodePtr x) : a(std::move(x)) {
        type = ValueType::Numeric;
        depth = 1 + a->depth;
        out.type = type;
    }
    const Value& Eval(const Ctx& c) override {
        out.number = -a->Eval(c).number;
        return out;
    }
};

enum class Rel { Eq, Exact, Ne, Lt, Le, Gt, Ge, Contains };

struct Compare : Node {
    NodePtr a, b;
    Rel rel;
    Compare(NodePtr x, NodePtr y, Rel r) : a(std::move(x)), b(std::move(y)), rel(r) {
        type = ValueType::Logical;
        depth = 1 + std::max(a->depth, b->depth);
        out.type = type;
    }
    const Value& Eval(const Ctx& c) override {
        const Value& x = a->Eval(c);
        const Value& y = b->Eval(c);
        bool res = false;
        if (x.type == ValueType::Character) {
            switch (rel) {
                case Rel::Eq: res = BeginsWith(x.text, y.text); break;
                case Rel::Ne: res = !BeginsWith(x.text, y.text); break;
                case Rel::Exact: res = ComparePadded(x.text, y.text) == 0; break;
                case Rel::Lt: res = ComparePadded(x.text, y.text) < 0; break;
                case Rel::Le: res = ComparePadded(x.text, y.text) <= 0; break;
                case Rel::Gt: res = ComparePadded(x.text, y.text) > 0; break;
                case Rel::Ge: res = ComparePadded(x.text, y.text) >= 0; break;
                case Rel::Contains:
                    res = !x.text.empty() && y.text.find(x.text) != std::string_view::npos;
                    break;
            }
        } else {
            double l, r;
            if (x.type == ValueType::Numeric) {
                l = x.number;
                r = y.number;
            } else if (x.type == ValueType::Date) {
                l = x.date.julian;
                r = y.date.julian;
            } else {
                l = x.logical;
                r = y.logical;
            }
            switch (rel) {
                case Rel::Eq:
                case Rel::Exact: res = l == r; break;
                case Rel::Ne: res = l != r; break;
                case Rel::Lt: res = l < r; break;
                case Rel::Le: res = l <= r; break;
                case Rel::Gt: res = l > r; break;
                case Rel::Ge: res = l >= r; break;
                case Rel::Contains: break;
            }
        }
        out.logical = res;
        return out;
    }
};

struct Logic : Node {
    NodePtr a, b;
    bool isAnd;
    Logic(NodePtr x, NodePtr y, bool andOp) : a(std::move(x)), b(std::move(y)), isAnd(andOp) {
        type = ValueType::Logical;
        depth = 1 + std::max(a->depth, b->depth);
        out.type = type;
    }
    const Value& Eval(const Ctx& c) override {
        bool l = a->Eval(c).logical;
        out.logical = isAnd ? (l && b->Eval(c).logical) : (l || b->Eval(c).logical);
        return out;
    }
};

struct Not : Node {
    NodePtr a;
    explicit Not(NodePtr x) : a(std::move(x)) {
        type = ValueType::Logical;
        depth = 1 + a->depth;
        out.type = type;
    }
    const Value& Eval(const Ctx& c) override {
        out.logical = !a->Eval(c).logical;
        return out;
    }
};

// ---- functions -----------------------------------------------------------------------------

enum class Fn {
    Alltrim,
    Trim,
    Ltrim,
    Upper,
    Lower,
    Substr,
    Left,
    Right,
    Str,
    Val,
    Dtos,
    Empty,
    Iif,
    Len,
    Int,
    Deleted,
    Recno
};

struct FnInfo {
    const char* name;
    Fn fn;
    int minArgs, maxArgs;
};

constexpr FnInfo kFunctions[] = {
    {"ALLTRIM", Fn::Alltrim, 1, 1}, {"TRIM", Fn::Trim, 1, 1},       {"RTRIM", Fn::Trim, 1, 1},
    {"LTRIM", Fn::Ltrim, 1, 1},     {"UPPER", Fn::Upper, 1, 1},     {"LOWER", Fn::Lower, 1, 1},
    {"SUBSTR", Fn::Substr, 2, 3},   {"LEFT", Fn::Left, 2, 2},       {"RIGHT", Fn::Right, 2, 2},
    {"STR", Fn::Str, 1, 3},         {"VAL", Fn::Val, 1, 1},         {"DTOS", Fn::Dtos, 1, 1},
    {"EMPTY", Fn::Empty, 1, 1},     {"IIF", Fn::Iif, 3, 3},         {"LEN", Fn::Len, 1, 1},
    {"INT", Fn::Int, 1, 1},         {"DELETED", Fn::Deleted, 0, 0}, {"RECNO", Fn::Recno, 0, 0},
};

// xBase accepts a function name cut to four letters or more.
const FnInfo* FindFunction(std::string_view upperName) {
    for (const auto& f : kFunctions) {
        std::string_view full(f.name);
        if (upperName == full) return &f;
    }
    if (upperName.size() >= 4)
        for (const auto& f : kFunctions) {
            std::string_view full(f.name);
            if (full.size() > upperName.size() && full.substr(0, upperName.size()) == upperName)
                return &f;
        }
    return nullptr;
}

// STR(n, len, dec) as xBase writes it: right-aligned; fewer decimals when the whole part fits
// but the decimals do not; asterisks when the whole part does not fit.
std::string StrOf(double v, int len, int dec) {
    if (len <= 0) return {};
    if (!std::isfinite(v)) return std::string(static_cast<size_t>(len), '*');
    if (dec < 0) dec = 0;
    std::string s = FormatFixed(v, dec);
    if (static_cast<int>(s.size()) > len) {
        std::string whole = FormatFixed(v, 0);
        if (static_cast<int>(whole.size()) > len) return std::string(static_cast<size_t>(len), '*');
        int room = len - static_cast<int>(whole.size()) - 1;
        s = room > 0 ? FormatFixed(v, std::min(room, dec)) : whole;
        if (static_cast<int>(s.size()) > len) s = whole;
    }
    return std::string(static_cast<size_t>(len) - s.size(), ' ') + s;
}

double ValOf(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\0')) ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    bool digits = false, point = false;
    while (i < s.size()) {
        if (s[i] >= '0' && s[i] <= '9') {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++i;
    }
    if (!digits) return 0;
    // from_chars refuses a leading plus; a number too large for a double is as large as one goes.
    const char* from = s.data() + start + (s[start] == '+' ? 1 : 0);
    double v = 0;
    auto r = std::from_chars(from, s.data() + i, v);
    if (r.ec == std::errc::result_out_of_range && std::fabs(v) >= 1)
        return s[start] == '-' ? -HUGE_VAL : HUGE_VAL;
    return r.ec == std::errc() ? v : 0;
}

struct Call : Node {
    Fn fn;
    std::vector<NodePtr> args;
    const CaseTables* cases;

    Call(Fn f, std::vector<NodePtr> a, nvlocale::CodePage cp)
        : fn(f), args(std::move(a)), cases(&CaseOf(cp)) {
        for (const NodePtr& arg : args) depth = std::max(depth, 1 + arg->depth);
    }

    // A position, length or count computed from a record: clamped to the range of int before it
    // is converted (a constant out of that range is refused at compile time).
    static int IntArg(const Value& v) { return ClampToInt(v.number); }

    const Value& Eval(const Ctx& c) override {
        switch (fn) {
            case Fn::Alltrim: out.text = TrimLeft(TrimRight(args[0]->Eval(c).text)); break;
            case Fn::Trim: out.text = TrimRight(args[0]->Eval(c).text); break;
            case Fn::Ltrim: out.text = TrimLeft(args[0]->Eval(c).text); break;
            case Fn::Upper:
            case Fn::Lower: {
                std::string_view s = args[0]->Eval(c).text;
                const auto& table = fn == Fn::Upper ? cases->upper : cases->lower;
                out.storage.resize(s.size());
                for (size_t i = 0; i < s.size(); ++i)
                    out.storage[i] = static_cast<char>(table[static_cast<unsigned char>(s[i])]);
                out.text = out.storage;
                break;
            }
            case Fn::Substr: {
                std::string_view s = args[0]->Eval(c).text;
                int start = IntArg(args[1]->Eval(c));
                if (start < 1) start = 1;
                if (static_cast<size_t>(start) > s.size()) {
                    out.text = {};
                    break;
                }
                size_t from = static_cast<size_t>(start - 1);
                size_t n = s.size() - from;
                if (args.size() > 2) {
                    int len = IntArg(args[2]->Eval(c));
                    n = len <= 0 ? 0 : std::min(n, static_cast<size_t>(len));
                }
                out.text = s.substr(from, n);
                break;
            }
            case Fn::Left:
            case Fn::Right: {
                std::string_view s = args[0]->Eval(c).text;
                int n = IntArg(args[1]->Eval(c));
                size_t k = n <= 0 ? 0 : std::min(s.size(), static_cast<size_t>(n));
                out.text = fn == Fn::Left ? s.substr(0, k) : s.substr(s.size() - k);
                break;
            }
            case Fn::Str: {
                double v = args[0]->Eval(c).number;
                int len = args.size() > 1 ? IntArg(args[1]->Eval(c)) : 10;
                int dec = args.size() > 2 ? IntArg(args[2]->Eval(c)) : 0;
                if (len > 255) len = 255;
                out.storage = StrOf(v, len, dec);
                out.text = out.storage;
                break;
            }
            case Fn::Val: out.number = ValOf(args[0]->Eval(c).text); break;
            case Fn::Dtos: {
                out.storage = args[0]->Eval(c).date.ToDtos();
                out.text = out.storage;
                break;
            }
            case Fn::Empty: out.logical = args[0]->Eval(c).IsEmpty(); break;
            case Fn::Iif: return args[0]->Eval(c).logical ? args[1]->Eval(c) : args[2]->Eval(c);
            case Fn::Len: out.number = static_cast<double>(args[0]->Eval(c).text.size()); break;
            case Fn::Int: out.number = std::trunc(args[0]->Eval(c).number); break;
            case Fn::Deleted: out.logical = c.rec[0] == '*'; break;
            case Fn::Recno: out.number = c.recno; break;
        }
        return out;
    }
};

// ---- parser --------------------------------------------------------------------------------

enum class Tok { End, Ident, Number, Text, Logical, Op, LParen, RParen, Comma };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier (upper case), operator, or literal bytes (UTF-8)
    double number = 0;
    bool logical = false;
    size_t pos = 0;  // byte offset in the source
};

class Parser {
public:
    Parser(std::string_view src, const std::vector<Field>& fields, nvlocale::CodePage cp, bool vfp,
           const MemoFile* memo)
        : src_(src), fields_(fields), cp_(cp), vfp_(vfp), memo_(memo) {
        Advance();
    }

    NodePtr ParseAll() {
        if (tok_.kind == Tok::End) Fail("пустое выражение", 0);
        NodePtr n = ParseOr();
        if (tok_.kind != Tok::End) Fail("лишний текст «" + tok_.text + "»", tok_.pos);
        return n;
    }

    uint32_t minRecordLength = 1;

private:
    [[noreturn]] void Fail(const std::string& what, size_t pos) const {
        size_t chars = nvlocale::Utf8Length(src_.substr(0, std::min(pos, src_.size()))) + 1;
        throw Error("Ошибка в выражении «" + std::string(src_) + "»: " + what + " (позиция " +
                    std::to_string(chars) + ")");
    }

    static bool IsIdentStart(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    static bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
    static char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

    void Advance() {
        size_t i = pos_;
        while (i < src_.size() &&
               (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\r' || src_[i] == '\n'))
            ++i;
        tok_ = Token{};
        tok_.pos = i;
        if (i >= src_.size()) {
            pos_ = i;
            return;
        }
        char ch = src_[i];
        if (IsIdentStart(ch)) {
            size_t j = i;
            while (j < src_.size() && IsIdentChar(src_[j])) tok_.text += Up(src_[j++]);
            tok_.kind = Tok::Ident;
            pos_ = j;
            return;
        }
        if ((ch >= '0' && ch <= '9') ||
            (ch == '.' && i + 1 < src_.size() && src_[i + 1] >= '0' && src_[i + 1] <= '9')) {
            size_t j = i;
            bool point = false;
            while (j < src_.size() && ((src_[j] >= '0' && src_[j] <= '9') ||
                                       (src_[j] == '.' && !point &&
                                        !(j + 1 < src_.size() && IsIdentStart(src_[j + 1]))))) {
                if (src_[j] == '.') point = true;
                ++j;
            }
            tok_.kind = Tok::Number;
            tok_.text = std::string(src_.substr(i, j - i));
            auto r =
                std::from_chars(tok_.text.data(), tok_.text.data() + tok_.text.size(), tok_.number);
            if (r.ec != std::errc() || r.ptr != tok_.text.data() + tok_.text.size())
                Fail("число " + tok_.text + " вне допустимых пределов", i);
            pos_ = j;
            return;
        }
        if (ch == '.') {
            // .AND. .OR. .NOT. .T. .F. .Y. .N.
            size_t j = i + 1;
            std::string word;
            while (j < src_.size() && IsIdentChar(src_[j])) word += Up(src_[j++]);
            if (j < src_.size() && src_[j] == '.' && !word.empty()) {
                pos_ = j + 1;
                if (word == "AND" || word == "OR" || word == "NOT") {
                    tok_.kind = Tok::Op;
                    tok_.text = word;
                    return;
                }
                if (word == "T" || word == "Y" || word == "F" || word == "N") {
                    tok_.kind = Tok::Logical;
                    tok_.logical = word == "T" || word == "Y";
                    tok_.text = "." + word + ".";
                    return;
                }
            }
            Fail("непонятный знак «.»", i);
        }
        if (ch == '\'' || ch == '"' || ch == '[') {
            char close = ch == '[' ? ']' : ch;
            size_t j = src_.find(close, i + 1);
            if (j == std::string_view::npos) Fail("не закрыта строка", i);
            tok_.kind = Tok::Text;
            tok_.text = std::string(src_.substr(i + 1, j - i - 1));
            pos_ = j + 1;
            return;
        }
        static constexpr const char* kOps[] = {"==", "<>", "!=", "<=", ">=", "**", "=", "#", "<",
                                               ">",  "$",  "+",  "-",  "*",  "/",  "%", "^", "!"};
        for (const char* op : kOps) {
            size_t n = std::strlen(op);
            if (src_.substr(i, n) == op) {
                tok_.kind = Tok::Op;
                tok_.text = op;
                if (tok_.text == "!") tok_.text = "NOT";
                if (tok_.text == "**") tok_.text = "^";
                pos_ = i + n;
                return;
            }
        }
        if (ch == '(') tok_.kind = Tok::LParen;
        else if (ch == ')') tok_.kind = Tok::RParen;
        else if (ch == ',') tok_.kind = Tok::Comma;
        else {
            size_t n = 1;
            while (i + n < src_.size() && (static_cast<unsigned char>(src_[i + n]) & 0xC0) == 0x80)
                ++n;
            Fail("недопустимый символ «" + std::string(src_.substr(i, n)) + "»", i);
        }
        tok_.text = std::string(1, ch);
        pos_ = i + 1;
    }

    bool IsOp(const char* op) const { return tok_.kind == Tok::Op && tok_.text == op; }

    // Evaluation recurses as deep as the tree and the parser as deep as the text nests: both are
    // bounded, so that no expression (an index file may carry any) can exhaust the stack.
    // Every level of parentheses passes ParseNot and ParseUnary once.
    static constexpr int kMaxDepth = 256;
    struct Nesting {
        Parser& p;
        explicit Nesting(Parser& parser) : p(parser) {
            if (++p.nesting_ > 2 * kMaxDepth)
                p.Fail("выражение вложено глубже " + std::to_string(kMaxDepth) + " уровней",
                       p.tok_.pos);
        }
        ~Nesting() { --p.nesting_; }
    };
    NodePtr Deep(NodePtr n, size_t pos) const {
        if (n->depth > kMaxDepth)
            Fail("выражение вложено глубже " + std::to_string(kMaxDepth) + " уровней", pos);
        return n;
    }

    static const char* TypeName(ValueType t) {
        switch (t) {
            case ValueType::Character: return "строка";
            case ValueType::Numeric: return "число";
            case ValueType::Date: return "дата";
            case ValueType::Logical: return "логическое значение";
        }
        return "";
    }

    void Expect(const NodePtr& n, ValueType t, const std::string& where, size_t pos) const {
        if (n->type != t)
            Fail(where + " ожидает " + TypeName(t) + ", а получает " + TypeName(n->type), pos);
    }

    NodePtr ParseOr() {
        NodePtr l = ParseAnd();
        while (IsOp("OR")) {
            size_t p = tok_.pos;
            Advance();
            NodePtr r = ParseAnd();
            Expect(l, ValueType::Logical, ".OR.", p);
            Expect(r, ValueType::Logical, ".OR.", p);
            l = Deep(std::make_unique<Logic>(std::move(l), std::move(r), false), p);
        }
        return l;
    }

    NodePtr ParseAnd() {
        NodePtr l = ParseNot();
        while (IsOp("AND")) {
            size_t p = tok_.pos;
            Advance();
            NodePtr r = ParseNot();
            Expect(l, ValueType::Logical, ".AND.", p);
            Expect(r, ValueType::Logical, ".AND.", p);
            l = Deep(std::make_unique<Logic>(std::move(l), std::move(r), true), p);
        }
        return l;
    }

    NodePtr ParseNot() {
        const Nesting guard(*this);
        if (IsOp("NOT")) {
            size_t p = tok_.pos;
            Advance();
            NodePtr a = ParseNot();
            Expect(a, ValueType::Logical, ".NOT.", p);
            return Deep(std::make_unique<Not>(std::move(a)), p);
        }
        return ParseComparison();
    }

    NodePtr ParseComparison() {
        NodePtr l = ParseAdditive();
        if (tok_.kind != Tok::Op) return l;
        Rel rel;
        const std::string& t = tok_.text;
        if (t == "=") rel = Rel::Eq;
        else if (t == "==") rel = Rel::Exact;
        else if (t == "<>" || t == "#" || t == "!=") rel = Rel::Ne;
        else if (t == "<") rel = Rel::Lt;
        else if (t == "<=") rel = Rel::Le;
        else if (t == ">") rel = Rel::Gt;
        else if (t == ">=") rel = Rel::Ge;
        else if (t == "$") rel = Rel::Contains;
        else return l;
        size_t p = tok_.pos;
        std::string opText = t;
        Advance();
        NodePtr r = ParseAdditive();
        if (l->type != r->type)
            Fail(std::string("сравнение ") + opText + ": " + TypeName(l->type) + " и " +
                     TypeName(r->type),
                 p);
        if (rel == Rel::Contains && l->type != ValueType::Character) Fail("$ ожидает строки", p);
        if (l->type == ValueType::Logical && rel != Rel::Eq && rel != Rel::Exact && rel != Rel::Ne)
            Fail("логические значения сравниваются только на равенство", p);
        return Deep(std::make_unique<Compare>(std::move(l), std::move(r), rel), p);
    }

    NodePtr ParseAdditive() {
        NodePtr l = ParseMultiplicative();
        while (IsOp("+") || IsOp("-")) {
            bool minus = tok_.text == "-";
            size_t p = tok_.pos;
            Advance();
            NodePtr r = ParseMultiplicative();
            const ValueType a = l->type, b = r->type;
            if (a == ValueType::Character && b == ValueType::Character) {
                l = Deep(std::make_unique<Concat>(std::move(l), std::move(r), minus), p);
            } else if (a == ValueType::Numeric && b == ValueType::Numeric) {
                l = std::make_unique<Arith>(std::move(l), std::move(r), minus ? '-' : '+',
                                            ValueType::Numeric);
            } else if (a == ValueType::Date && b == ValueType::Numeric) {
                l = std::make_unique<Arith>(std::move(l), std::move(r), minus ? '-' : '+',
                                            ValueType::Date);
            } else if (!minus && a == ValueType::Numeric && b == ValueType::Date) {
                l = std::make_unique<Arith>(std::move(l), std::move(r), '+', ValueType::Date);
            } else if (minus && a == ValueType::Date && b == ValueType::Date) {
                l = std::make_unique<Arith>(std::move(l), std::move(r), '-', ValueType::Numeric);
            } else {
                Fail(std::string("несовместимые типы операндов «") + (minus ? "-" : "+") +
                         "»: " + TypeName(a) + " и " + TypeName(b),
                     p);
            }
            l = Deep(std::move(l), p);
        }
        return l;
    }

    NodePtr ParseMultiplicative() {
        NodePtr l = ParseUnary();
        while (IsOp("*") || IsOp("/") || IsOp("%")) {
            char op = tok_.text[0];
            size_t p = tok_.pos;
            Advance();
            NodePtr r = ParseUnary();
            Expect(l, ValueType::Numeric, std::string("«") + op + "»", p);
            Expect(r, ValueType::Numeric, std::string("«") + op + "»", p);
            l = Deep(std::make_unique<Arith>(std::move(l), std::move(r), op, ValueType::Numeric),
                     p);
        }
        return l;
    }

    NodePtr ParseUnary() {
        const Nesting guard(*this);
        if (IsOp("-") || IsOp("+")) {
            bool minus = tok_.text == "-";
            size_t p = tok_.pos;
            Advance();
            NodePtr a = ParseUnary();
            Expect(a, ValueType::Numeric, minus ? "«-»" : "«+»", p);
            if (!minus) return a;
            // A negative constant stays a constant, so that its range is checked where it is an
            // argument.
            if (auto* lit = dynamic_cast<NumberLiteral*>(a.get()))
                return std::make_unique<NumberLiteral>(-lit->out.number);
            return Deep(std::make_unique<Negate>(std::move(a)), p);
        }
        return ParsePower();
    }

    NodePtr ParsePower() {
        NodePtr l = ParsePrimary();
        if (IsOp("^")) {
            size_t p = tok_.pos;
            Advance();
            NodePtr r = ParseUnary();
            Expect(l, ValueType::Numeric, "«^»", p);
            Expect(r, ValueType::Numeric, "«^»", p);
            l = Deep(std::make_unique<Arith>(std::move(l), std::move(r), '^', ValueType::Numeric),
                     p);
        }
        return l;
    }

    NodePtr ParsePrimary() {
        Token t = tok_;
        switch (t.kind) {
            case Tok::Number: Advance(); return std::make_unique<NumberLiteral>(t.number);
            case Tok::Logical: Advance(); return std::make_unique<LogicalLiteral>(t.logical);
            case Tok::Text:
                Advance();
                return std::make_unique<TextLiteral>(nvlocale::FromUtf8(t.text, cp_));
            case Tok::LParen: {
                Advance();
                NodePtr n = ParseOr();
                if (tok_.kind != Tok::RParen) Fail("ожидается «)»", tok_.pos);
                Advance();
                return n;
            }
            case Tok::Ident: {
                Advance();
                if (tok_.kind == Tok::LParen) return ParseCall(t);
                return FieldRef(t);
            }
            case Tok::End: Fail("выражение оборвано", t.pos);
            default: Fail("неожиданный знак «" + t.text + "»", t.pos);
        }
    }

    NodePtr FieldRef(const Token& t) {
        for (const Field& f : fields_) {
            std::string up;
            for (char c : f.name) up += Up(c);
            if (up == t.text) {
                minRecordLength = std::max(minRecordLength, f.offset + f.length);
                if (f.IsMemo(vfp_) && !memo_)
                    Fail("поле " + t.text +
                             " хранится в файле мемо-полей, а выражение собрано "
                             "без таблицы",
                         t.pos);
                return std::make_unique<FieldNode>(f, vfp_, memo_);
            }
        }
        Fail("нет поля " + t.text, t.pos);
    }

    // The value of a constant integer argument (a position, length, count or number of decimals),
    // nullopt when the argument is computed. A constant that no int can hold is refused here:
    // any book's index file can carry such an expression, and it is compiled when the book opens.
    std::optional<int> ConstInt(const std::vector<NodePtr>& args, size_t i, const FnInfo& fi,
                                const std::vector<size_t>& positions) const {
        if (i >= args.size()) return std::nullopt;
        auto* lit = dynamic_cast<NumberLiteral*>(args[i].get());
        if (!lit) return std::nullopt;
        const double v = std::trunc(lit->out.number);
        if (!(v >= -kMaxIntArg && v <= kMaxIntArg))
            Fail("аргумент " + std::to_string(i + 1) + " функции " + fi.name + " (" +
                     FormatShortest(lit->out.number) + ") вне допустимых пределов: целое от " +
                     FormatFixed(-kMaxIntArg, 0) + " до " + FormatFixed(kMaxIntArg, 0),
                 positions[i]);
        return static_cast<int>(v);
    }

    NodePtr ParseCall(const Token& name) {
        const FnInfo* fi = FindFunction(name.text);
        if (!fi) Fail("неизвестная функция " + name.text, name.pos);
        Advance();  // (
        std::vector<NodePtr> args;
        std::vector<size_t> positions;
        if (tok_.kind != Tok::RParen) {
            for (;;) {
                positions.push_back(tok_.pos);
                args.push_back(ParseOr());
                if (tok_.kind == Tok::Comma) {
                    Advance();
                    continue;
                }
                break;
            }
        }
        if (tok_.kind != Tok::RParen)
            Fail("ожидается «)» после аргументов " + std::string(fi->name), tok_.pos);
        Advance();
        const int n = static_cast<int>(args.size());
        if (n < fi->minArgs || n > fi->maxArgs)
            Fail(std::string("функция ") + fi->name + " получает " + std::to_string(n) +
                     " аргумент(ов)",
                 name.pos);
        const std::string where = std::string("функция ") + fi->name;
        auto arg = [&](int i, ValueType t) {
            Expect(args[static_cast<size_t>(i)], t, where, name.pos);
        };
        ValueType type = ValueType::Character;
        int width = -1;
        switch (fi->fn) {
            case Fn::Alltrim:
            case Fn::Trim:
            case Fn::Ltrim: arg(0, ValueType::Character); break;
            case Fn::Upper:
            case Fn::Lower:
                arg(0, ValueType::Character);
                width = args[0]->width;
                break;
            case Fn::Substr: {
                arg(0, ValueType::Character);
                arg(1, ValueType::Numeric);
                if (n > 2) arg(2, ValueType::Numeric);
                auto start = ConstInt(args, 1, *fi, positions);
                auto len = ConstInt(args, 2, *fi, positions);
                int w = args[0]->width;
                if (start && w >= 0) {
                    int s = std::max(*start, 1);
                    int rest = std::max(0, w - s + 1);
                    if (n > 2) {
                        if (len) width = std::min(rest, std::max(*len, 0));
                    } else {
                        width = rest;
                    }
                }
                break;
            }
            case Fn::Left:
            case Fn::Right: {
                arg(0, ValueType::Character);
                arg(1, ValueType::Numeric);
                auto k = ConstInt(args, 1, *fi, positions);
                if (k && args[0]->width >= 0) width = std::min(std::max(*k, 0), args[0]->width);
                break;
            }
            case Fn::Str:
                arg(0, ValueType::Numeric);
                for (int i = 1; i < n; ++i) arg(i, ValueType::Numeric);
                ConstInt(args, 2, *fi, positions);
                if (n == 1) width = 10;
                else if (auto len = ConstInt(args, 1, *fi, positions))
                    width = std::clamp(*len, 0, 255);
                break;
            case Fn::Val:
                arg(0, ValueType::Character);
                type = ValueType::Numeric;
                break;
            case Fn::Dtos:
                arg(0, ValueType::Date);
                width = 8;
                break;
            case Fn::Empty: type = ValueType::Logical; break;
            case Fn::Iif:
                arg(0, ValueType::Logical);
                if (args[1]->type != args[2]->type)
                    Fail(std::string("у IIF ветви разных типов: ") + TypeName(args[1]->type) +
                             " и " + TypeName(args[2]->type),
                         name.pos);
                type = args[1]->type;
                if (args[1]->width == args[2]->width) width = args[1]->width;
                break;
            case Fn::Len:
                arg(0, ValueType::Character);
                type = ValueType::Numeric;
                break;
            case Fn::Int:
                arg(0, ValueType::Numeric);
                type = ValueType::Numeric;
                break;
            case Fn::Deleted: type = ValueType::Logical; break;
            case Fn::Recno: type = ValueType::Numeric; break;
        }
        auto call = std::make_unique<Call>(fi->fn, std::move(args), cp_);
        call->type = type;
        call->width = type == ValueType::Character ? width : -1;
        call->out.type = type;
        return Deep(std::move(call), name.pos);
    }

    std::string_view src_;
    const std::vector<Field>& fields_;
    nvlocale::CodePage cp_;
    bool vfp_;
    const MemoFile* memo_;
    int nesting_ = 0;
    size_t pos_ = 0;
    Token tok_;
};

}  // namespace

Expression Expression::Compile(std::string_view text, const Table& table) {
    return Compile(text, table.Fields(), table.CodePage(), table.IsVisualFoxPro(), table.Memos());
}

Expression Expression::Compile(std::string_view text, const std::vector<Field>& fields,
                               nvlocale::CodePage cp, bool visualFoxPro) {
    return Compile(text, fields, cp, visualFoxPro, nullptr);
}

Expression Expression::Compile(std::string_view text, const std::vector<Field>& fields,
                               nvlocale::CodePage cp, bool visualFoxPro,
                               std::shared_ptr<const MemoFile> memo) {
    Parser p(text, fields, cp, visualFoxPro, memo.get());
    Expression e;
    e.root_ = p.ParseAll();
    e.text_ = std::string(text);
    e.cp_ = cp;
    e.minRecordLength_ = p.minRecordLength;
    e.memo_ = std::move(memo);
    return e;
}

Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

ValueType Expression::Type() const { return root_->type; }
int Expression::Width() const { return root_->type == ValueType::Character ? root_->width : -1; }

const Value& Expression::Evaluate(std::string_view record, uint32_t recno) const {
    if (record.size() < minRecordLength_)
        throw Error("Запись короче полей выражения «" + text_ + "» (" +
                    std::to_string(record.size()) + " байт)");
    try {
        return root_->Eval(Ctx{record.data(), recno});
    } catch (const Error& e) {
        throw Error("Ошибка при вычислении выражения «" + text_ + "» в записи " +
                    std::to_string(recno) + ": " + e.what());
    }
}

const Value& Expression::Evaluate(const Table& table, uint32_t recno) const {
    return Evaluate(table.Record(recno), recno);
}

bool Expression::IsTrue(const Table& table, uint32_t recno) const {
    if (root_->type != ValueType::Logical)
        throw Error("Условие «" + text_ + "» не является логическим выражением");
    return Evaluate(table, recno).logical;
}

std::string Expression::EvaluateUtf8(const Table& table, uint32_t recno) const {
    return Evaluate(table, recno).ToUtf8(cp_);
}

}  // namespace dbf
