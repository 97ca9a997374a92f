// The same files checked with the reader reading ahead on its own thread and reading in line
// give the same protocols, byte for byte, and the same storage rows in the same order: the
// bundled examples one after another into one storage, and a generated file of 20,000
// certificates with errors of every kind.
#include <cstdlib>

#include "controller/ControllerFixture.h"

using namespace nvtest;

namespace {

// Every row of every table, in the order it was written; the run's clock times left out.
std::vector<std::string> Rows(const std::string& dbPath) {
    Db db(dbPath);
    std::vector<std::string> rows;
    for (const std::string& table :
         db.Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        std::string columns;
        for (const std::string& column :
             db.Column("SELECT name FROM pragma_table_info('" + table + "')")) {
            if (column == "opened" || column == "closed") continue;
            if (!columns.empty()) columns += " || '|' || ";
            columns += "quote(\"" + column + "\")";
        }
        for (const std::string& row :
             db.Column("SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid"))
            rows.push_back(table + ": " + row);
    }
    return rows;
}

// The protocol without its date of receipt, the one thing two runs across midnight may differ in.
std::string WithoutDate(std::string protocol) {
    const std::string open = "<ДатаПрием>";
    const size_t at = protocol.find(open);
    if (at != std::string::npos)
        protocol.erase(at + open.size(), protocol.find("</ДатаПрием>", at) - at - open.size());
    return protocol;
}

class ReadAheadBothWays : public ControllerRun {
protected:
    struct Outcome {
        std::vector<std::string> protocols;  // UTF-8, one per file
        std::vector<bool> fatal;
        std::vector<std::string> rows;
    };

    // Checks `files` in turn with one controller into a storage of its own.
    Outcome Check(const std::vector<std::string>& files, bool readAhead) {
        const std::string mode = readAhead ? "ahead" : "inline";
        Outcome out;
        auto c = MakeController();
        c->ReadAhead = readAhead;
        c->SetStoragePath(dir_.string() + "/storage-" + mode);
        c->SetLogPath(dir_.string() + "/prot-" + mode);
        for (const std::string& file : files) {
            c->FilePath = file;
            c->ParseFile();
            out.fatal.push_back(c->Fatal());
            out.protocols.push_back(
                WithoutDate(nvlocale::Cp1251ToUtf8(ReadFile(c->ProtocolPath()))));
        }
        c.reset();
        out.rows = Rows(dir_.string() + "/storage-" + mode + "/norvane.sqlite");
        return out;
    }

    void ExpectSameBothWays(const std::vector<std::string>& files) {
        const Outcome ahead = Check(files, true);
        const Outcome inLine = Check(files, false);
        ASSERT_EQ(ahead.protocols.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            EXPECT_FALSE(ahead.protocols[i].empty());
            EXPECT_EQ(ahead.fatal[i], inLine.fatal[i]);
            EXPECT_TRUE(ahead.protocols[i] == inLine.protocols[i]);
        }
        EXPECT_FALSE(ahead.rows.empty());
        EXPECT_EQ(ahead.rows.size(), inLine.rows.size());
        EXPECT_TRUE(ahead.rows == inLine.rows);
    }
};

TEST_F(ReadAheadBothWays, TheBundledExamples) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(kData + "/examples"))
        if (e.path().extension() == ".xml") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 5u);
    ExpectSameBothWays(files);
}

TEST_F(ReadAheadBothWays, ALargeFileWithErrorsOfEveryKind) {
    // One certificate in ten with a fault: schema, requisite, book, sum and address findings,
    // thousands of protocol blocks and TMP_ERR rows, rejected certificates deleted again.
    const std::string file = dir_.string() + "/ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-9.xml";
    const std::string command = std::string(NV_PYTHON) + " " + NV_GEN_NDFL + " 20000 '" + file +
                                "' --realistic --errors 10";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ExpectSameBothWays({file});
}

}  // namespace
