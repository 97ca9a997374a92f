// Fuzz target: a DBF table with its compound index and its memo file, opened as a reference book
// is, every record and field read, every tag walked and searched, and a tag built over it.
//
// Input: one byte of options, then the table, its .cdx and its memo file, each but the last as a
// 4-byte little-endian length and that many bytes (a length past the end takes what is left; an
// empty part is no file). Options: bit 0 the memo file is a .dbt (else a .fpt); bit 1 an unmarked
// table whose text does not decide is read as CP866 (else refused); bit 2 build a tag over the
// table's first character field and read it back.
//
// Whatever the bytes, the library must answer with its records or with a dbf::Error: any other
// exception, a crash or a sanitizer finding is a fault. A tag it builds must hold every record,
// in order.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "dbf/Book.h"
#include "dbf/CompoundIndex.h"
#include "dbf/Error.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed at exit: replays run side by side.
const fs::path& WorkDir() {
    static const fs::path dir = [] {
        const char* base = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/nv_fuzz_dbf_XXXXXX";
        if (!::mkdtemp(templ.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(WorkDir(), ec);
        });
        return fs::path(templ);
    }();
    return dir;
}

// The next length-prefixed part; fewer than four bytes left make an empty part.
std::string_view TakePart(std::string_view& in) {
    if (in.size() < 4) {
        in = {};
        return {};
    }
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
    in.remove_prefix(4);
    const size_t take = std::min<size_t>(n, in.size());
    const std::string_view part = in.substr(0, take);
    in.remove_prefix(take);
    return part;
}

void Put(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::remove(path, ec);
    if (bytes.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

volatile size_t sink;

void ReadEveryField(const dbf::Table& t) {
    const uint32_t last = std::min<uint32_t>(t.RecordCount(), 2000);
    for (uint32_t r = 1; r <= last; ++r) {
        sink = sink + t.IsDeleted(r);
        for (size_t f = 0; f < t.Fields().size(); ++f) {
            const int i = static_cast<int>(f);
            sink = sink + t.Raw(r, i).size();
            try {
                sink = sink + t.Text(r, i).size();
                if (t.Fields()[f].IsMemo(t.IsVisualFoxPro())) sink = sink + t.Memo(r, i).size();
            } catch (const dbf::Error&) {
                // A damaged memo: the error names it; the other fields still read.
            }
            sink = sink + t.Number(r, i).has_value() + t.DateValue(r, i).julian;
            sink = sink + t.Logical(r, i).has_value();
        }
    }
}

// The byte that pads the tag's keys: NUL for numbers and dates, blank for text (a tag whose key
// expression does not compile is read as text, as Book reads it).
char FillOf(const dbf::Table& t, const dbf::TagInfo& tag) {
    try {
        const dbf::ValueType type = dbf::Expression::Compile(tag.keyExpression, t).Type();
        return type == dbf::ValueType::Numeric || type == dbf::ValueType::Date ? '\0' : ' ';
    } catch (const dbf::Error&) {
        return ' ';
    }
}

void WalkAndSeek(const dbf::Book& book) {
    const dbf::CompoundIndex* index = book.Index();
    if (!index) return;
    const dbf::Table& t = book.GetTable();
    for (const dbf::TagInfo& tag : index->Tags()) {
        const char fill = FillOf(t, tag);
        std::string keys[3];
        size_t steps = 0;
        for (dbf::IndexCursor c = index->First(tag, fill); c.Valid() && steps < 5000;
             c.Next(), ++steps)
            if (steps < 3) keys[steps] = std::string(c.Key());
        for (const std::string& k : keys) {
            for (auto mode : {dbf::SeekMode::Exact, dbf::SeekMode::Prefix}) {
                size_t n = 0;
                for (auto c = index->Seek(tag, k, mode, fill); c.Valid() && n < 100; c.Next()) ++n;
                sink = sink + n;
            }
            // As the reference-book manager seeks: the key as text, records checked for deletion.
            size_t n = 0;
            for (auto m = book.Seek(tag.name, nvlocale::ToUtf8(k, t.CodePage()));
                 m.Valid() && n < 100; m.Next())
                ++n;
            sink = sink + n;
        }
        try {
            const dbf::Expression key = dbf::Expression::Compile(tag.keyExpression, t);
            for (uint32_t r = 1; r <= std::min<uint32_t>(t.RecordCount(), 50); ++r)
                sink = sink + key.Evaluate(t, r).text.size();
        } catch (const dbf::Error&) {
        }
    }
}

// Builds a tag over the first character field and checks that it lists every record in key
// order. (With two fields of one name the key is the first of them, which may be a number.)
void BuildAndCheck(dbf::Book& book) {
    const dbf::Table& t = book.GetTable();
    const dbf::Field* field = nullptr;
    for (const dbf::Field& f : t.Fields())
        if (f.type == 'C' && f.length > 0 && f.length <= 240) {
            field = &f;
            break;
        }
    if (!field) return;
    try {
        book.BuildTag({"FUZZ", field->name, "", false, false});
    } catch (const dbf::Error&) {
        return;  // a table the builder refuses (a name it cannot use, a full disk)
    }
    const dbf::TagInfo* tag = book.Index() ? book.Index()->FindTag("FUZZ") : nullptr;
    if (!tag) std::abort();
    uint32_t n = 0;
    std::string previous;
    for (dbf::IndexCursor c = book.Index()->First(*tag, FillOf(t, *tag)); c.Valid(); c.Next()) {
        if (n > 0 && std::string(c.Key()) < previous) std::abort();
        previous = std::string(c.Key());
        if (++n > t.RecordCount()) std::abort();
    }
    if (n != t.RecordCount()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view table = TakePart(in);
    const std::string_view cdx = TakePart(in);
    const std::string_view memo = in;
    const fs::path& dir = WorkDir();
    Put(dir / "BOOK.DBF", table);
    Put(dir / "BOOK.cdx", cdx);
    Put(dir / "BOOK.fpt", (options & 1) ? std::string_view() : memo);
    Put(dir / "BOOK.dbt", (options & 1) ? memo : std::string_view());
    try {
        dbf::OpenOptions o;
        if (options & 2) o.undecidedCodePage = nvlocale::CodePage::Cp866;
        dbf::Book book = dbf::Book::Open(dir / "BOOK.DBF", o);
        ReadEveryField(book.GetTable());
        WalkAndSeek(book);
        if (options & 4) BuildAndCheck(book);
    } catch (const dbf::Error&) {
        // A broken table or index: refused with a message, as it must be.
    }
    return 0;
}
