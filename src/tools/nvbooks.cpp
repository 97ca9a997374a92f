// nvbooks: writes one reference book from its CSV source.
//
//   nvbooks --csv SOURCE.csv --out BOOK.DBF [--codepage 866|1251] [--mark BYTE]
//           [--tag NAME:EXPRESSION]...
//
// --mark sets the language-driver byte (decimal or 0x..; 0 leaves the table unmarked, as KLADR
// is distributed); by default it is the code page's own mark.
// The source is UTF-8. Its first line that is neither empty nor a comment ("#") describes the
// columns as NAME:TYPE:LENGTH[:DECIMALS] (for example KOD:C:3,NAIM:C:200,DATAK:D:8); every
// further line is one record, fields separated by commas, a field in double quotes when it holds
// a comma or a quote (a quote doubled inside). Each --tag builds a tag into BOOK.cdx beside the
// table, in the order given. A source error names the file and the line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dbf/Book.h"
#include "dbf/Error.h"
#include "dbf/TableWriter.h"
#include "platform/fs/FileSystem.h"

namespace {

// One CSV line into fields; false when a quoted field is not closed.
bool SplitCsv(const std::string& line, std::vector<std::string>& out) {
    out.clear();
    std::string cur;
    bool quoted = false, inField = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    cur += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == '"' && !inField) {
            quoted = true;
            inField = true;
        } else if (c == ',') {
            out.push_back(cur);
            cur.clear();
            inField = false;
        } else {
            cur += c;
            inField = true;
        }
    }
    out.push_back(cur);
    return !quoted;
}

int Usage() {
    std::cerr
        << "usage: nvbooks --csv SOURCE.csv --out BOOK.DBF [--codepage 866|1251] [--mark BYTE] "
           "[--tag NAME:EXPRESSION]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string csv, out;
    nvlocale::CodePage cp = nvlocale::CodePage::Cp866;
    std::vector<dbf::TagDefinition> tags;
    std::optional<uint8_t> mark;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string v = argv[++i];
        if (a == "--csv") csv = v;
        else if (a == "--out") out = v;
        else if (a == "--codepage") {
            if (v == "866") cp = nvlocale::CodePage::Cp866;
            else if (v == "1251") cp = nvlocale::CodePage::Cp1251;
            else return Usage();
        } else if (a == "--mark") {
            char* end = nullptr;
            unsigned long m = std::strtoul(v.c_str(), &end, 0);
            if (end == v.c_str() || *end != '\0' || m > 255) return Usage();
            mark = static_cast<uint8_t>(m);
        } else if (a == "--tag") {
            size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0) return Usage();
            tags.push_back({v.substr(0, colon), v.substr(colon + 1), "", false, false});
        } else {
            return Usage();
        }
    }
    if (csv.empty() || out.empty()) return Usage();

    try {
        std::ifstream in(csv, std::ios::binary);
        if (!in) throw dbf::Error("Не удалось открыть файл " + csv);
        std::string line;
        std::vector<std::string> cells;
        std::vector<dbf::FieldSpec> fields;
        std::optional<dbf::TableWriter> writer;
        size_t lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            if (line.empty() || line[0] == '#') continue;
            const std::string where = csv + ", строка " + std::to_string(lineNo) + ": ";
            if (!nvlocale::IsValidUtf8(line)) throw dbf::Error(where + "текст не в UTF-8");
            if (!SplitCsv(line, cells)) throw dbf::Error(where + "не закрыта кавычка");
            if (!writer) {
                for (const std::string& c : cells) {
                    dbf::FieldSpec f;
                    size_t p1 = c.find(':'),
                           p2 = c.find(':', p1 == std::string::npos ? p1 : p1 + 1);
                    if (p1 == std::string::npos || p2 == std::string::npos || p2 != p1 + 2)
                        throw dbf::Error(where + "описание столбца «" + c +
                                         "» не в виде ИМЯ:ТИП:ДЛИНА");
                    f.name = c.substr(0, p1);
                    f.type = c[p1 + 1];
                    std::string rest = c.substr(p2 + 1);
                    size_t p3 = rest.find(':');
                    f.length = static_cast<uint16_t>(std::stoi(rest.substr(0, p3)));
                    if (p3 != std::string::npos)
                        f.decimals = static_cast<uint8_t>(std::stoi(rest.substr(p3 + 1)));
                    fields.push_back(f);
                }
                dbf::WriteOptions wo;
                wo.codePage = cp;
                wo.codePageMark = mark;
                writer.emplace(dbf::TableWriter::Create(out, fields, wo));
                continue;
            }
            if (cells.size() != fields.size())
                throw dbf::Error(where + std::to_string(cells.size()) + " полей вместо " +
                                 std::to_string(fields.size()));
            try {
                writer->Append(cells);
            } catch (const dbf::Error& e) {
                throw dbf::Error(where + e.what());
            }
        }
        if (!writer) throw dbf::Error(csv + ": нет описания столбцов");
        writer->Close();
        std::filesystem::path cdx = out;
        cdx.replace_extension(".cdx");
        nvfs::Remove(cdx.string());  // the book's index is rebuilt from nothing
        if (!tags.empty()) {
            dbf::Book book = dbf::Book::Open(out);
            for (const auto& t : tags) book.BuildTag(t);
        }
    } catch (const std::exception& e) {
        std::cerr << "nvbooks: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
