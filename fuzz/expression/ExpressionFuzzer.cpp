// Fuzz target: the input is the text of an xBase expression, compiled over two small tables (a
// dBase III table in CP866 with a .dbt memo file, a Visual FoxPro table in windows-1251 with a
// .fpt) and over a bare field list, and evaluated on every record of each table.
//
// Whatever the text, Compile must give an expression or a dbf::Error, and Evaluate a value or a
// dbf::Error: any other exception, a crash or a sanitizer finding is a fault. A character result
// whose width the compiler says is fixed must have that width on every record (index keys are
// laid out by it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Error.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"
#include "platform/locale/CodePage.h"

namespace {

namespace fs = std::filesystem;

struct FieldDef {
    const char* name;
    char type;
    uint8_t length, decimals;
};

std::string Le(uint32_t v, int bytes) {
    std::string s(static_cast<size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// A table as the bytes of its file: `records` hold the deletion flag and every field.
std::string Dbf(uint8_t version, uint8_t mark, const std::vector<FieldDef>& fields,
                const std::vector<std::string>& records) {
    uint32_t recordLength = 1;
    for (const FieldDef& f : fields) recordLength += f.length;
    const uint32_t headerLength =
        32 + 32 * static_cast<uint32_t>(fields.size()) + 1 + (version == 0x30 ? 263 : 0);
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    h.replace(4, 4, Le(static_cast<uint32_t>(records.size()), 4));
    h.replace(8, 2, Le(headerLength, 2));
    h.replace(10, 2, Le(recordLength, 2));
    h[29] = static_cast<char>(mark);
    uint32_t offset = 1;
    for (const FieldDef& f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d.replace(12, 4, Le(offset, 4));
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        offset += f.length;
        h += d;
    }
    h += '\x0D';
    h.resize(headerLength, '\0');
    for (std::string r : records) {
        r.resize(recordLength, ' ');
        h += r;
    }
    return h + '\x1A';
}

void Write(const fs::path& p, const std::string& bytes) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

std::string Cp866(const char* utf8) { return nvlocale::Utf8ToCp866(utf8); }
std::string Cp1251(const char* utf8) { return nvlocale::Utf8ToCp1251(utf8); }

struct Fixture {
    std::vector<dbf::Table> tables;
    fs::path dir;

    Fixture() {
        std::string templ = "/tmp/nv_fuzz_expr_XXXXXX";
        if (!::mkdtemp(templ.data())) std::abort();
        dir = templ;
        // dBase III, CP866: a full record, a blank one, a deleted one, one with broken values.
        const std::vector<FieldDef> a = {
            {"KOD", 'C', 4, 0},   {"KODR", 'C', 3, 0}, {"NAIM", 'C', 40, 0},
            {"TERR", 'C', 1, 0},  {"SHOW", 'C', 1, 0}, {"KONTSER", 'C', 25, 0},
            {"SUM", 'N', 12, 2},  {"CNT", 'N', 5, 0},  {"DATAN", 'D', 8, 0},
            {"DATAK", 'D', 8, 0}, {"FLAG", 'L', 1, 0}, {"NOTE", 'M', 10, 0}};
        auto pad = [](std::string s, size_t n) {
            s.resize(n, ' ');
            return s;
        };
        const std::string full = " 0104001" + pad(Cp866("  Иванов Иван Иванович"), 40) +
                                 Cp866("О") + "1" + pad(Cp866("R-ББ 999999"), 25) + "     1234.50" +
                                 "   42" + "20060305" + "        " + "T" + "         1";
        const std::string deleted = "*0105002" + pad("Deleted", 40) + Cp866("П") + "0" +
                                    pad("99 99 999999", 25) + "        -2.5" + "   -7" +
                                    "20081231" + "20090101" + "F" + "         2";
        const std::string broken = std::string(" \0\0\0\x01", 5) + "9\xFF\xFE" + pad("", 40) +
                                   std::string(1, '\0') + "?" + pad("", 25) + "************" +
                                   "1.2.3" + "20060230" + "00000000" + "?" + "      12ab";
        std::string dbt(512, '\0');
        dbt += Cp866("Примечание\r\nв две строки") + "\x1A\x1A";
        dbt.resize(1024, '\0');
        dbt += std::string(600, 'x') + Cp866(" конец") + "\x1A\x1A";
        Write(dir / "A.DBF", Dbf(0x83, 0x65, a, {full, " ", deleted, broken}));
        Write(dir / "A.DBT", dbt);
        // Visual FoxPro, windows-1251, binary fields and a binary memo pointer.
        const std::vector<FieldDef> b = {
            {"KOD", 'C', 4, 0},   {"NAIM", 'C', 20, 0}, {"CNT", 'I', 4, 0},  {"RATE", 'B', 8, 2},
            {"MONEY", 'Y', 8, 4}, {"DATAK", 'D', 8, 0}, {"FLAG", 'L', 1, 0}, {"NOTE", 'M', 4, 0}};
        double rate = -2.5;
        std::string rateBytes(8, '\0');
        std::memcpy(&rateBytes[0], &rate, 8);
        const std::string vfp = " 0104" + pad(Cp1251("Ёлкин Пётр"), 20) + Le(0xFFFFFFF9u, 4) +
                                rateBytes + Le(123456789, 4) + Le(0, 4) + "20060305" + "T" +
                                Le(8, 4);
        std::string fpt(512, '\0');
        fpt[7] = 64;
        fpt += Be32(1) + Be32(10) + Cp1251("Примечание");
        Write(dir / "B.DBF", Dbf(0x30, 0xC9, b, {vfp, " "}));
        Write(dir / "b.fpt", fpt);
        tables.push_back(dbf::Table::Open(dir / "A.DBF"));
        tables.push_back(dbf::Table::Open(dir / "B.DBF"));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

volatile size_t sink;

void Check(const dbf::Expression& e, const dbf::Table& t) {
    for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
        try {
            const dbf::Value& v = e.Evaluate(t, r);
            if (v.type != e.Type()) std::abort();
            if (v.type == dbf::ValueType::Character && e.Width() >= 0 &&
                v.text.size() != static_cast<size_t>(e.Width()))
                std::abort();
            const dbf::Value copy = v;
            sink = sink + copy.ToUtf8(t.CodePage()).size() + copy.IsEmpty();
        } catch (const dbf::Error&) {
            // Division by zero, a date past the calendar: an error of the evaluation.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const dbf::Table& t : fixture.tables) {
        try {
            Check(dbf::Expression::Compile(text, t), t);
        } catch (const dbf::Error&) {
        }
    }
    try {
        const dbf::Table& t = fixture.tables[0];
        sink = sink + static_cast<size_t>(
                          dbf::Expression::Compile(text, t.Fields(), t.CodePage()).Width() + 1);
    } catch (const dbf::Error&) {
    }
    return 0;
}
