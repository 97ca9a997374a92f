// The conversion of KLADR to windows-1251: the result as an independent reader (python3-dbfread)
// sees it, converting twice, the index files afterwards, a refused write, a character that
// windows-1251 lacks, and a process killed at every step of the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>

#include "dbf/Error.h"
#include "dbf/Table.h"
#include "kladr/AnsiConversion.h"
#include "kladr/IndexFiles.h"
#include "kladr/KladrTestUtil.h"
#include "platform/fs/FileSystem.h"

namespace {

using kladrtest::SampleCopyTest;
namespace fs = std::filesystem;

const char* const kTables[] = {"KLADR.DBF", "STREET.DBF", "DOMA.DBF", "SOCRBASE.DBF",
                               "ALTNAMES.DBF"};

// Every record of a table as our reader gives it: fields as UTF-8, joined by "|".
std::vector<std::string> Rows(const fs::path& p) {
    const dbf::Table t = dbf::Table::Open(p);
    std::vector<std::string> out;
    for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
        std::string row;
        for (size_t f = 0; f < t.Fields().size(); ++f)
            row += (f ? "|" : "") + t.Text(r, static_cast<int>(f));
        out.push_back(row);
    }
    return out;
}

std::map<std::string, std::vector<std::string>> AllRows(const fs::path& dir) {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* t : kTables) out[t] = Rows(dir / t);
    return out;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows as python3-dbfread reads them, with the encoding it took from the file, or the
// reader's complaint.
std::vector<std::string> DbfreadRows(const fs::path& p, std::string& encoding) {
    const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string script =
        "import sys, dbfread\n"
        "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
        "print(t.encoding)\n"
        "for r in t: print('|'.join(str(v) for v in r.values()))\n";
    const fs::path scriptFile = p.parent_path() / "read.py";
    std::ofstream(scriptFile) << script;
    const std::string cmd =
        std::string(python) + " " + scriptFile.string() + " " + p.string() + " 2>&1";
    std::vector<std::string> out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return {"popen failed"};
    std::array<char, 4096> buf;
    std::string line;
    while (fgets(buf.data(), buf.size(), f)) {
        line = buf.data();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(line);
    }
    pclose(f);
    if (!out.empty()) {
        encoding = out.front();
        out.erase(out.begin());
    }
    return out;
}

TEST_F(SampleCopyTest, ConvertedTablesReadTheSameInAnIndependentReader) {
    const auto before = AllRows(dir_);
    const kladr::ConversionReport report = kladr::ConvertToAnsi(dir_);
    EXPECT_EQ(report.converted.size(), 5u);
    for (const char* t : kTables) {
        SCOPED_TRACE(t);
        const dbf::Table table = dbf::Table::Open(dir_ / t);
        EXPECT_EQ(table.CodePageMark(), 0xC9);
        EXPECT_EQ(Rows(dir_ / t), before.at(t));
        std::string encoding;
        EXPECT_EQ(DbfreadRows(dir_ / t, encoding), before.at(t));
        EXPECT_EQ(encoding, "cp1251");
    }
    // A raw byte is the windows-1251 one now: "М" of Москва is 0xCC (CP866 0x8C).
    const dbf::Table kladr = dbf::Table::Open(dir_ / "KLADR.DBF");
    EXPECT_EQ(static_cast<unsigned char>(kladr.Raw(1, kladr.FieldIndex("NAME"))[0]), 0xCC);

    // Converting again changes nothing.
    std::map<std::string, std::string> bytes;
    for (const char* t : kTables) bytes[t] = Read(dir_ / t);
    const kladr::ConversionReport again = kladr::ConvertToAnsi(dir_);
    EXPECT_TRUE(again.converted.empty());
    EXPECT_EQ(again.alreadyAnsi.size(), 5u);
    for (const char* t : kTables) EXPECT_EQ(Read(dir_ / t), bytes[t]) << t;
}

// Tables converted by another tool that left no mark: read by their text, and only marked.
TEST_F(SampleCopyTest, UnmarkedWindows1251TablesOnlyGetTheirMark) {
    const auto rows = AllRows(dir_);
    kladr::ConvertToAnsi(dir_);
    std::map<std::string, std::string> unmarked;
    for (const char* t : kTables) {
        std::string bytes = Read(dir_ / t);
        bytes[29] = 0;
        std::ofstream(dir_ / t, std::ios::binary | std::ios::trunc) << bytes;
        unmarked[t] = bytes;
    }
    EXPECT_EQ(AllRows(dir_), rows);  // the text decides windows-1251
    const kladr::ConversionReport report = kladr::ConvertToAnsi(dir_);
    // ALTNAMES holds digits only, which read alike in both code pages: recoding it changes
    // nothing but the mark.
    EXPECT_EQ(report.marked.size(), 4u);
    ASSERT_EQ(report.converted.size(), 1u);
    EXPECT_NE(report.converted[0].find("ALTNAMES.DBF"), std::string::npos);
    for (const char* t : kTables) {
        const std::string bytes = Read(dir_ / t);
        EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0xC9) << t;
        const size_t header = dbf::Table::Open(dir_ / t).HeaderLength();
        EXPECT_EQ(bytes.substr(header), unmarked[t].substr(header)) << t;  // records untouched
    }
    EXPECT_EQ(AllRows(dir_), rows);
}

TEST_F(SampleCopyTest, IndexFilesOfConvertedTablesAreRebuilt) {
    kladr::MaintainIndexFiles(dir_, kladr::IndexOption::Refresh);
    const kladr::ConversionReport report = kladr::ConvertToAnsi(dir_);
    EXPECT_EQ(report.indexesRebuilt.size(), 3u);
    for (const auto& s : kladr::IndexFileStates(dir_))
        EXPECT_EQ(s.state, kladr::TableIndex::State::Current) << s.file;
    // A table that had no index file gets none.
    fs::remove(dir_ / "DOMA.NVX");
    for (const char* t : kTables)
        fs::copy_file(kladrtest::kSample / t, dir_ / t, fs::copy_options::overwrite_existing);
    kladr::ConvertToAnsi(dir_);
    for (const auto& s : kladr::IndexFileStates(dir_))
        EXPECT_EQ(s.state, s.file.find("DOMA") != std::string::npos
                               ? kladr::TableIndex::State::Missing
                               : kladr::TableIndex::State::Current)
            << s.file;
}

// An index file that cannot be rebuilt after the conversion is removed, not left stale.
TEST_F(SampleCopyTest, AnIndexFileThatCannotBeRebuiltIsRemoved) {
    kladr::MaintainIndexFiles(dir_, kladr::IndexOption::Refresh);
    nvfs::SetFaultHook([](nvfs::Op op, const std::string& path) {
        return op == nvfs::Op::Rename && path.find("STREET.NVX") != std::string::npos ? ENOSPC : 0;
    });
    const kladr::ConversionReport report = kladr::ConvertToAnsi(dir_);
    nvfs::SetFaultHook({});
    EXPECT_EQ(report.converted.size(), 5u);
    EXPECT_EQ(report.indexesRebuilt.size(), 2u);
    EXPECT_FALSE(fs::exists(dir_ / "STREET.NVX"));
    for (const auto& s : kladr::IndexFileStates(dir_))
        EXPECT_NE(s.state, kladr::TableIndex::State::Stale) << s.file;
}

TEST_F(SampleCopyTest, ARefusedWriteLeavesTheTableAsItWas) {
    const std::string street = Read(dir_ / "STREET.DBF");
    nvfs::SetFaultHook([](nvfs::Op op, const std::string& path) {
        return op == nvfs::Op::Rename && path.find("STREET.DBF") != std::string::npos ? ENOSPC : 0;
    });
    try {
        kladr::ConvertToAnsi(dir_);
        ADD_FAILURE() << "the conversion answered";
    } catch (const dbf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("STREET.DBF"), std::string::npos) << e.what();
    }
    nvfs::SetFaultHook({});
    EXPECT_EQ(Read(dir_ / "STREET.DBF"), street);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().string().find(".part."), std::string::npos) << e.path();
    // The next conversion finishes the job.
    kladr::ConvertToAnsi(dir_);
    for (const char* t : kTables) EXPECT_EQ(dbf::Table::Open(dir_ / t).CodePageMark(), 0xC9) << t;
}

TEST_F(SampleCopyTest, ACharacterWindows1251LacksStopsTheTableUnconverted) {
    // A box-drawing character (CP866 0xB0) in the second record's NAME.
    std::string bytes = Read(dir_ / "SOCRBASE.DBF");
    const dbf::Table t = dbf::Table::Open(dir_ / "SOCRBASE.DBF");
    const size_t at = t.HeaderLength() + t.RecordLength() + t.Fields()[1].offset;
    bytes[at] = static_cast<char>(0xB0);
    std::ofstream(dir_ / "SOCRBASE.DBF", std::ios::binary | std::ios::trunc) << bytes;
    try {
        kladr::ConvertToAnsi(dir_);
        ADD_FAILURE() << "the conversion answered";
    } catch (const dbf::Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("SOCRBASE.DBF"), std::string::npos) << what;
        EXPECT_NE(what.find("записи 2"), std::string::npos) << what;
        EXPECT_NE(what.find("SCNAME"), std::string::npos) << what;
    }
    EXPECT_EQ(Read(dir_ / "SOCRBASE.DBF"), bytes);
}

// The conversion in a child process killed before its k-th file-system step, for every k: each
// table stays readable with its whole content, and the next conversion finishes the job.
TEST_F(SampleCopyTest, AConversionKilledAtAnyStepIsFinishedByTheNext) {
    kladr::MaintainIndexFiles(dir_, kladr::IndexOption::Refresh);
    const auto rows = AllRows(dir_);
    const fs::path pristine = dir_.string() + "-pristine";
    fs::remove_all(pristine);
    fs::copy(dir_, pristine);
    int killed = 0;
    for (int k = 1; k < 500; ++k) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        fs::remove_all(dir_);
        fs::copy(pristine, dir_);
        const pid_t child = fork();
        if (child == 0) {
            int step = 0;
            nvfs::SetFaultHook([&](nvfs::Op, const std::string&) {
                if (++step == k) raise(SIGKILL);
                return 0;
            });
            try {
                kladr::ConvertToAnsi(dir_);
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;  // k passed the last step: the conversion ran to its end
        }
        ASSERT_TRUE(WIFSIGNALED(status));
        ++killed;
        for (const char* t : kTables) EXPECT_EQ(Rows(dir_ / t), rows.at(t)) << t;
        kladr::ConvertToAnsi(dir_);
        for (const char* t : kTables) {
            EXPECT_EQ(dbf::Table::Open(dir_ / t).CodePageMark(), 0xC9) << t;
            EXPECT_EQ(Rows(dir_ / t), rows.at(t)) << t;
        }
        for (const auto& s : kladr::IndexFileStates(dir_))
            EXPECT_NE(s.state, kladr::TableIndex::State::Stale) << s.file;
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().string().find(".part."), std::string::npos) << e.path();
    }
    EXPECT_GT(killed, 10);
    fs::remove_all(pristine);
}

}  // namespace
