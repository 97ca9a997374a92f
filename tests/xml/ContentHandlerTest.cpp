// The content handler under the real SAX reader, filling a real table structure loaded from
// a small configuration file (content_fixtures/content.ini).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/Variant.h"
#include "platform/msxml/msxml.h"
#include "platform/vcl/IniFile.h"
#include "support/Error.h"
#include "tables/CustomTables.h"
#include "xml/ParseSaxHandler.h"

namespace fs = std::filesystem;
using norvane::TCustomTables;
using norvane::TParseSaxHandler;

namespace {

const std::string kIni = NV_SOURCE_DIR "/tests/xml/content_fixtures/content.ini";

// One parse: a file written from `xml`, the real reader, a fresh handler over the buffer.
class ContentHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nv-content-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_TRUE(tables_.LoadFromIni(vcl::IniFile(kIni)));
        spr_ = tables_.IndexOfTable("TMP_SPR");
        dv_ = tables_.IndexOfTable("TMP_DV");
        ASSERT_GE(spr_, 0);
        ASSERT_GE(dv_, 0);
        handler_ = std::make_shared<TParseSaxHandler>();
        handler_->Tables = &tables_;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    com::HRESULT Parse(const std::string& xml) {
        fs::path file = dir_ / "input.xml";
        std::ofstream(file, std::ios::binary) << xml;
        auto reader = msxml::CreateSAXXMLReader40();
        EXPECT_EQ(reader->putContentHandler(handler_), com::S_OK);
        return reader->parseURL(file.string());
    }

    // The value of a field as text, "<null>" when it holds Null.
    std::string Value(int table, const char* field) {
        com::Variant v = tables_.GetValue(table, field);
        return v.IsNull() ? "<null>" : v.ToUtf8();
    }

    fs::path dir_;
    TCustomTables tables_;
    int spr_ = -1;
    int dv_ = -1;
    std::shared_ptr<TParseSaxHandler> handler_;
};

std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body;
}

// ---- paths -----------------------------------------------------------------------------------

struct PathCase {
    const char* element;  // name met at a start, in document order
    const char* xpath;
    const char* parent;
};

// Collects (name, ElementXPath, ParentXPath) at every element start and compares with `want`.
void ExpectPaths(const std::vector<PathCase>& got, const std::vector<PathCase>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("start #" + std::to_string(i) + " " + want[i].element);
        EXPECT_STREQ(got[i].element, want[i].element);
        EXPECT_STREQ(got[i].xpath, want[i].xpath);
        EXPECT_STREQ(got[i].parent, want[i].parent);
    }
}

struct PathRecorder {
    std::vector<std::array<std::string, 3>> rows;
    void Attach(TParseSaxHandler& h) {
        h.OnStartElement = [this](TParseSaxHandler& s) {
            rows.push_back({s.ElementName, s.ElementXPath(), s.ParentXPath()});
        };
    }
    std::vector<PathCase> Cases() const {
        std::vector<PathCase> out;
        for (auto& r : rows) out.push_back({r[0].c_str(), r[1].c_str(), r[2].c_str()});
        return out;
    }
};

TEST_F(ContentHandlerTest, IndexedPathsCarryPositionsOfRepeatableBlocks) {
    PathRecorder rec;
    rec.Attach(*handler_);
    // "Справка" is the second name of the file, so its count runs across certificates; the
    // blocks inside restart in every certificate, and counts go by name, not by parent.
    ASSERT_EQ(Parse(Doc("<A><Справка><B><ДохВыч/><ДохВыч/><ДохВыч><C/></ДохВыч></B></Справка>"
                        "<Справка><B><ДохВыч/></B><D><ДохВыч/></D>"
                        "<СтандВыч><ПравоВыч/><ПравоВыч/></СтандВыч><ИмущВыч/></Справка></A>")),
              com::S_OK);
    ExpectPaths(rec.Cases(), {
                                 {"A", "A/", ""},
                                 {"Справка", "A/Справка[position()=1]/", "A/"},
                                 {"B", "B/", ""},
                                 {"ДохВыч", "B/ДохВыч[position()=1]/", "B/"},
                                 {"ДохВыч", "B/ДохВыч[position()=2]/", "B/"},
                                 {"ДохВыч", "B/ДохВыч[position()=3]/", "B/"},
                                 {"C", "B/ДохВыч[position()=3]/C/", "B/ДохВыч[position()=3]/"},
                                 {"Справка", "A/Справка[position()=2]/", "A/"},
                                 {"B", "B/", ""},
                                 {"ДохВыч", "B/ДохВыч[position()=1]/", "B/"},
                                 {"D", "D/", ""},
                                 {"ДохВыч", "D/ДохВыч[position()=2]/", "D/"},
                                 {"СтандВыч", "СтандВыч[position()=1]/", ""},
                                 {"ПравоВыч", "СтандВыч[position()=1]/ПравоВыч[position()=1]/",
                                  "СтандВыч[position()=1]/"},
                                 {"ПравоВыч", "СтандВыч[position()=1]/ПравоВыч[position()=2]/",
                                  "СтандВыч[position()=1]/"},
                                 {"ИмущВыч", "ИмущВыч[position()=1]/", ""},
                             });
}

TEST_F(ContentHandlerTest, CertificateCountRestartsWhenItIsNotAmongTheFirstTwoNames) {
    PathRecorder rec;
    rec.Attach(*handler_);
    // "Файл" and "Заголовок" are the first two names; every certificate start drops the
    // other counts, its own included, so each certificate is position 1.
    ASSERT_EQ(Parse(Doc("<Файл><Заголовок/><Справка/><Справка/><Справка><Заголовок/></Справка>"
                        "</Файл>")),
              com::S_OK);
    ExpectPaths(rec.Cases(), {
                                 {"Файл", "Файл/", ""},
                                 {"Заголовок", "Файл/Заголовок/", "Файл/"},
                                 {"Справка", "Файл/Справка[position()=1]/", "Файл/"},
                                 {"Справка", "Файл/Справка[position()=1]/", "Файл/"},
                                 {"Справка", "Файл/Справка[position()=1]/", "Файл/"},
                                 {"Заголовок", "Заголовок/", ""},
                             });
    EXPECT_EQ(handler_->SprNumber, 3);
    EXPECT_EQ(handler_->Occurrence("Заголовок"), 2);  // kept: one of the first two names
}

// The paths stay those of the element last started until the next start: at the events of its
// start, at the ends after it (its own and its ancestors'), and after the document. The first
// two names here are "Файл" and "Заголовок", so every certificate start drops the count of
// "Справка" right after its start event: what OnStartSpr and the ends read must not change.
TEST_F(ContentHandlerTest, PathsReadLaterAreThoseOfTheElementLastStarted) {
    std::vector<std::string> lines;
    auto log = [&](const char* event) {
        return [&lines, event](TParseSaxHandler& s) {
            lines.push_back(std::string(event) + " " + s.ElementXPath() + " | " + s.ParentXPath());
        };
    };
    handler_->OnStartElement = log("start");
    handler_->OnStartSpr = log("spr");
    handler_->OnEndSpr = log("end-spr");
    handler_->OnEndElement = log("end");
    ASSERT_EQ(Parse(Doc("<Файл><Заголовок/><Справка><B><ДохВыч><C/></ДохВыч></B></Справка>"
                        "<Справка/></Файл>")),
              com::S_OK);
    const std::vector<std::string> want = {
        "start Файл/ | ",
        "start Файл/Заголовок/ | Файл/",
        "end Файл/Заголовок/ | Файл/",
        "start Файл/Справка[position()=1]/ | Файл/",
        "spr Файл/Справка[position()=1]/ | Файл/",
        "start B/ | ",
        "start B/ДохВыч[position()=1]/ | B/",
        "start B/ДохВыч[position()=1]/C/ | B/ДохВыч[position()=1]/",
        "end B/ДохВыч[position()=1]/C/ | B/ДохВыч[position()=1]/",
        "end B/ДохВыч[position()=1]/C/ | B/ДохВыч[position()=1]/",
        "end B/ДохВыч[position()=1]/C/ | B/ДохВыч[position()=1]/",
        "end-spr B/ДохВыч[position()=1]/C/ | B/ДохВыч[position()=1]/",
        "end B/ДохВыч[position()=1]/C/ | B/ДохВыч[position()=1]/",
        "start Файл/Справка[position()=1]/ | Файл/",
        "spr Файл/Справка[position()=1]/ | Файл/",
        "end-spr Файл/Справка[position()=1]/ | Файл/",
        "end Файл/Справка[position()=1]/ | Файл/",
        "end Файл/Справка[position()=1]/ | Файл/",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(handler_->ElementXPath(), "Файл/Справка[position()=1]/");
    EXPECT_EQ(handler_->ParentXPath(), "Файл/");
}

TEST_F(ContentHandlerTest, RepeatableNamesFoldOnlyLatinLettersWhileCountsIgnoreCase) {
    PathRecorder rec;
    rec.Attach(*handler_);
    // "дохвыч" is counted together with "ДохВыч" but is not one of the repeatable blocks.
    ASSERT_EQ(Parse(Doc("<A><Справка><B><ДохВыч/><дохвыч/><ДохВыч/></B></Справка></A>")),
              com::S_OK);
    auto cases = rec.Cases();
    ASSERT_EQ(cases.size(), 6u);
    EXPECT_STREQ(cases[3].xpath, "B/ДохВыч[position()=1]/");
    EXPECT_STREQ(cases[4].xpath, "B/дохвыч/");
    EXPECT_STREQ(cases[5].xpath, "B/ДохВыч[position()=3]/");
}

// ---- certificates and the order of events ----------------------------------------------------

// Records every event with what the receiver would read at that moment.
struct EventLog {
    std::vector<std::string> lines;
    void Attach(TParseSaxHandler& h, TCustomTables& tables, int spr) {
        auto add = [this](const std::string& s) { lines.push_back(s); };
        h.OnStartSpr = [add](TParseSaxHandler& s) {
            add("StartSpr " + std::to_string(s.SprNumber));
        };
        h.OnEndSpr = [add, &tables, spr](TParseSaxHandler&) {
            add("EndSpr НомСпр=" + tables.GetValue(spr, "НомСпр").ToUtf8());
        };
        h.OnEndTable = [add, &tables](TParseSaxHandler& s) {
            add("EndTable " + tables.Items(s.TableIndex)->Name() +
                " НомСпр=" + tables.GetValue(s.TableIndex, "НомСпр").ToUtf8());
        };
        h.OnEndElement = [add, &tables, spr](TParseSaxHandler& s) {
            add("EndElement [" + s.ElementName + "] text=[" + s.ElementText +
                "] НомСпр=" + tables.GetValue(spr, "НомСпр").ToUtf8());
        };
        h.OnEndAddress = [add](TParseSaxHandler&) { add("EndAddress"); };
        h.OnEndIdentityDoc = [add](TParseSaxHandler&) { add("EndIdentityDoc"); };
        h.OnEndGeneralInfo = [add](TParseSaxHandler&) { add("EndGeneralInfo"); };
        h.OnEndOKATO = [add](TParseSaxHandler&) { add("EndOKATO"); };
        h.OnEndCitizenship = [add](TParseSaxHandler&) { add("EndCitizenship"); };
    }
};

TEST_F(ContentHandlerTest, CertificateEventsComeInOrderWithTheRecordReadableUntilItsEnd) {
    EventLog log;
    log.Attach(*handler_, tables_, spr_);
    ASSERT_EQ(Parse(Doc("<НДФЛ2>"
                        "<Справка><НомСпр>1</НомСпр></Справка>"
                        "<Справка><НомСпр>2</НомСпр><ПолучДох><УдЛичн/><АдрМЖРФ/>"
                        "<Гражд/></ПолучДох><ИстДох><ЮЛ><ОКАТО/></ЮЛ></ИстДох><ОбщСвИЧ/>"
                        "</Справка>"
                        "<Справка><НомСпр>3</НомСпр></Справка></НДФЛ2>")),
              com::S_OK);
    std::vector<std::string> want = {
        "StartSpr 1",
        "EndElement [НомСпр] text=[1] НомСпр=1",
        "EndTable TMP_SPR НомСпр=1",
        "EndSpr НомСпр=1",
        "EndElement [] text=[] НомСпр=1",
        "StartSpr 2",
        "EndElement [НомСпр] text=[2] НомСпр=2",
        "EndIdentityDoc",
        "EndElement [УдЛичн] text=[] НомСпр=2",
        "EndAddress",
        "EndElement [АдрМЖРФ] text=[] НомСпр=2",
        "EndCitizenship",
        "EndElement [Гражд] text=[] НомСпр=2",
        "EndElement [] text=[] НомСпр=2",  // ПолучДох: a child ended since its start
        "EndOKATO",
        "EndElement [ОКАТО] text=[] НомСпр=2",
        "EndElement [] text=[] НомСпр=2",
        "EndElement [] text=[] НомСпр=2",
        "EndGeneralInfo",
        "EndElement [ОбщСвИЧ] text=[] НомСпр=2",
        "EndTable TMP_SPR НомСпр=2",
        "EndSpr НомСпр=2",
        "EndElement [] text=[] НомСпр=2",
        "StartSpr 3",
        "EndElement [НомСпр] text=[3] НомСпр=3",
        "EndTable TMP_SPR НомСпр=3",
        "EndSpr НомСпр=3",
        "EndElement [] text=[] НомСпр=3",
        "EndTable TMP_SP НомСпр=",  // the file record; the certificate table is cleared
        "EndElement [] text=[] НомСпр=",
    };
    EXPECT_EQ(log.lines, want);
    EXPECT_TRUE(tables_.GetValue(spr_, "НомСпр").IsNull());
}

TEST_F(ContentHandlerTest, CertificateTableIsNotClearedAtItsStart) {
    // A value put into the certificate table before the certificate survives its start: only
    // the end of a certificate clears that table.
    std::string atStart;
    handler_->OnStartSpr = [&](TParseSaxHandler&) {
        atStart = tables_.GetValue(spr_, "НомСпр").ToUtf8();
    };
    tables_.SetValue(spr_, "НомСпр", com::Variant::FromUtf8("до"));
    ASSERT_EQ(Parse(Doc("<НДФЛ2><Справка/></НДФЛ2>")), com::S_OK);
    EXPECT_EQ(atStart, "до");
    EXPECT_TRUE(tables_.GetValue(spr_, "НомСпр").IsNull());
}

TEST_F(ContentHandlerTest, FileHeaderAttributesAreTakenBeforeItsStartEvent) {
    std::string seen;
    handler_->OnStartElement = [&](TParseSaxHandler& s) {
        if (s.ElementName == "НДФЛ2")
            seen = s.FileId + "|" + s.FormatVersion + "|" + s.ProgramVersion;
    };
    std::string tmpSp;
    handler_->OnEndTable = [&](TParseSaxHandler& s) {
        if (tables_.Items(s.TableIndex)->Name() == "TMP_SP")
            tmpSp = Value(s.TableIndex, "ИдФайл") + "|" + Value(s.TableIndex, "ВерсФорм") + "|" +
                    Value(s.TableIndex, "ВерсПрог");
    };
    ASSERT_EQ(Parse(Doc("<НДФЛ2 Лишний=\"x\" ВерсПрог=\"Прог 1.0\" ИдФайл=\"NO_NDFL2_01\" "
                        "ВерсФорм=\"4.00001\"><Справка/></НДФЛ2>")),
              com::S_OK);
    EXPECT_EQ(seen, "NO_NDFL2_01|4.00001|Прог 1.0");
    EXPECT_EQ(tmpSp, "NO_NDFL2_01|4.00001|Прог 1.0");
}

// ---- values ----------------------------------------------------------------------------------

TEST_F(ContentHandlerTest, ElementTextsAreCleanedAsWholeValues) {
    struct Case {
        const char* name;
        const char* xmlText;  // the content of НомСпр as written in the file
        const char* stored;
    } cases[] = {
        {"blanks and tab around", "  12 345\t", "12 345"},
        {"line breaks inside are removed", "12\r\n345", "12345"},
        {"split by a comment", "Ива<!-- перенос -->нов", "Иванов"},
        // A processing instruction ends a run: the value reaches the handler in two chunks.
        {"split by a processing instruction", "Ива<?перенос?>нов", "Иванов"},
        {"blanks at the joint of two chunks", " Ива <?перенос?> нов ", "Ива  нов"},
        // Each chunk extends the cleaned text: blanks wait for what follows them.
        {"a chunk of blanks between two", "Ива<?п?>   <?п?>нов", "Ива   нов"},
        {"a control character between two", "Ива<?п?>&#9;<?п?>нов", "Иванов"},
        {"leading blanks over several chunks", " <?п?> <?п?>Ива", "Ива"},
        {"trailing blanks over several chunks", "Ива <?п?> <?п?>", "Ива"},
        {"split by CDATA", "Ива<![CDATA[нов]]>", "Иванов"},
        {"entity references", "&quot;Ромашка&quot; &amp; К&#xB0;", "\"Ромашка\" & К°"},
        {"only blanks", "   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored = "<not stored>";
        std::string lastCharacters;
        handler_ = std::make_shared<TParseSaxHandler>();
        handler_->Tables = &tables_;
        handler_->OnCharacters = [&](TParseSaxHandler& s) { lastCharacters = s.ElementText; };
        handler_->OnEndTable = [&](TParseSaxHandler& s) {
            if (s.TableIndex == spr_) stored = Value(spr_, "НомСпр");
        };
        ASSERT_EQ(Parse(Doc(std::string("<НДФЛ2><Справка><НомСпр>") + c.xmlText +
                            "</НомСпр></Справка></НДФЛ2>")),
                  com::S_OK);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(lastCharacters, c.stored);
    }
}

TEST_F(ContentHandlerTest, FieldsAreFilledFromTextsWithTheirPathAndPresentMark) {
    struct Seen {
        std::string value, path;
        bool present;
    };
    std::map<std::string, Seen> seen;
    handler_->OnEndTable = [&](TParseSaxHandler& s) {
        if (s.TableIndex != spr_) return;
        for (const char* f : {"НомСпр", "Фамилия", "Отчество", "ИстДох", "ОКАТОЮЛ", "НомКорр",
                              "ДохВыч", "СерНомДок"})
            seen[f] = {Value(spr_, f), tables_.GetPath(spr_, f), tables_.IsPresent(spr_, f)};
    };
    ASSERT_EQ(Parse(Doc("<НДФЛ2><Справка НомКорр=\"05\"><НомСпр>0007</НомСпр>"
                        "<ИстДох><ЮЛ><ОКАТО>45286555000</ОКАТО></ЮЛ></ИстДох>"
                        "<ПолучДох><Фамилия>Петров</Фамилия><Отчество/>"
                        "<УдЛичн><СерНомДок>45 01 123456</СерНомДок></УдЛичн></ПолучДох>"
                        "<Доходы><ДохВыч><Месяц>01</Месяц></ДохВыч></Доходы>"
                        "</Справка></НДФЛ2>")),
              com::S_OK);
    struct Want {
        const char* field;
        const char* value;
        const char* path;
        bool present;
    } want[] = {
        {"НомСпр", "0007", "НомСпр/", true},
        {"Фамилия", "Петров", "ПолучДох/Фамилия/", true},
        // An empty element stores an empty string (not Null) and is present.
        {"Отчество", "", "ПолучДох/Отчество/", true},
        {"СерНомДок", "45 01 123456", "ПолучДох/УдЛичн/СерНомДок/", true},
        {"ОКАТОЮЛ", "45286555000", "ИстДох/ЮЛ/ОКАТО/", true},
        // A block with children stores the text after its last child, with its own path.
        {"ИстДох", "", "ИстДох/", true},
        // The attributes of the certificate element never reach the buffer.
        {"НомКорр", "<null>", "", false},
        // A record element of TMP_DV is never a field of another table.
        {"ДохВыч", "<null>", "", false},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.field);
        ASSERT_TRUE(seen.count(w.field));
        EXPECT_EQ(seen[w.field].value, w.value);
        EXPECT_EQ(seen[w.field].path, w.path);
        EXPECT_EQ(seen[w.field].present, w.present);
    }
}

// A field's value is stored at its end with the path it had at its start, though elements
// inside it count again a name of its path ("ПравоВыч") or restart the counts (a nested
// certificate).
TEST_F(ContentHandlerTest, FieldKeepsThePathOfItsStartWhateverStartsInsideIt) {
    const int sv = tables_.IndexOfTable("TMP_SV");
    ASSERT_GE(sv, 0);
    const std::string around = "<НДФЛ2><Справка><СтандВыч><ПравоВыч/><ПравоВыч><Месяц>05";
    const std::string after = "</Месяц></ПравоВыч></СтандВыч></Справка></НДФЛ2>";
    const std::string want = "СтандВыч[position()=1]/ПравоВыч[position()=2]/Месяц/";
    for (const char* inside : {"", "<ПравоВыч/>", "<X><ПравоВыч/><СтандВыч/></X>", "<Справка/>",
                               "<Справка><ПравоВыч/></Справка>"}) {
        SCOPED_TRACE(inside);
        std::string path;
        handler_->OnEndTable = [&](TParseSaxHandler& s) {
            if (s.TableIndex == sv) path = tables_.GetPath(sv, "Месяц");
        };
        ASSERT_EQ(Parse(Doc(around + inside + after)), com::S_OK);
        EXPECT_EQ(path, want);
    }
}

// A field's path is rendered anew whenever a count it shows has changed since it was last
// rendered: a block between two fields of a row that counts their parent's name again, the next
// row.
TEST_F(ContentHandlerTest, FieldPathIsRenderedAgainWhenACountItShowsChanged) {
    const int sv = tables_.IndexOfTable("TMP_SV");
    ASSERT_GE(sv, 0);
    std::vector<std::string> paths;
    handler_->OnEndTable = [&](TParseSaxHandler& s) {
        if (s.TableIndex == sv)
            paths.push_back(tables_.GetPath(sv, "Месяц") + " " + tables_.GetPath(sv, "КодВычет"));
        if (s.TableIndex == spr_)
            paths.push_back(tables_.GetPath(spr_, "СерНомДок") + " " +
                            tables_.GetPath(spr_, "ОКАТОЮЛ"));
    };
    // Two parents of the same depth one after the other; a block between two fields counts
    // again the name of their parent.
    ASSERT_EQ(Parse(Doc("<НДФЛ2><Справка><ПолучДох><УдЛичн><СерНомДок>1</СерНомДок></УдЛичн>"
                        "</ПолучДох><ИстДох><ЮЛ><ОКАТО>2</ОКАТО></ЮЛ></ИстДох>"
                        "<СтандВыч><ПравоВыч><Месяц>01</Месяц><ПравоВыч/><КодВычет>103</КодВычет>"
                        "</ПравоВыч><ПравоВыч><Месяц>02</Месяц><КодВычет>104</КодВычет>"
                        "</ПравоВыч></СтандВыч></Справка></НДФЛ2>")),
              com::S_OK);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "СтандВыч[position()=1]/ПравоВыч[position()=1]/Месяц/ "
                         "СтандВыч[position()=1]/ПравоВыч[position()=2]/КодВычет/",
                         "СтандВыч[position()=1]/ПравоВыч[position()=3]/Месяц/ "
                         "СтандВыч[position()=1]/ПравоВыч[position()=3]/КодВычет/",
                         "ПолучДох/УдЛичн/СерНомДок/ ИстДох/ЮЛ/ОКАТО/",
                     }));
}

TEST_F(ContentHandlerTest, AbsentElementLeavesItsFieldNullAndNotPresent) {
    bool checked = false;
    handler_->OnEndTable = [&](TParseSaxHandler& s) {
        if (s.TableIndex != spr_) return;
        checked = true;
        EXPECT_TRUE(tables_.GetValue(spr_, "Отчество").IsNull());
        EXPECT_FALSE(tables_.IsPresent(spr_, "Отчество"));
    };
    ASSERT_EQ(Parse(Doc("<НДФЛ2><Справка><ПолучДох><Фамилия>Петров</Фамилия></ПолучДох>"
                        "</Справка></НДФЛ2>")),
              com::S_OK);
    EXPECT_TRUE(checked);
}

TEST_F(ContentHandlerTest, RecordAttributesFillFieldsByNameOnlyInTablesWithAttributeFields) {
    std::vector<std::string> rows;
    int sv = tables_.IndexOfTable("TMP_SV");
    handler_->OnStartTable = [&](TParseSaxHandler& s) {
        // At the record's start the table is cleared and its attributes are already there.
        if (s.TableIndex == dv_)
            rows.push_back("start DV Ном=" + Value(dv_, "Ном") + " Месяц=" + Value(dv_, "Месяц"));
    };
    handler_->OnEndTable = [&](TParseSaxHandler& s) {
        if (s.TableIndex == dv_)
            rows.push_back("end DV Ном=" + Value(dv_, "Ном") + " Месяц=" + Value(dv_, "Месяц") +
                           (tables_.IsPresent(dv_, "Ном") ? " Ном present" : "") +
                           " СумДоход=" + Value(dv_, "СумДоход"));
        if (s.TableIndex == sv)
            rows.push_back("end SV Месяц=" + Value(sv, "Месяц") +
                           " КодВычет=" + Value(sv, "КодВычет"));
    };
    ASSERT_EQ(Parse(Doc("<НДФЛ2><Справка><Доходы>"
                        "<ДохВыч Ном=\"1\" Месяц=\"12\" Чужой=\"x\"><Месяц>01</Месяц>"
                        "<СумДоход>100.00</СумДоход></ДохВыч>"
                        "<ДохВыч Ном=\"2\"/>"
                        "</Доходы><СтандВыч><ПравоВыч Месяц=\"05\"><КодВычет>103</КодВычет>"
                        "</ПравоВыч></СтандВыч></Справка></НДФЛ2>")),
              com::S_OK);
    std::vector<std::string> want = {
        // A non-attribute field whose name matches an attribute takes its value at the start;
        // the element's text replaces it at the element's end.
        "start DV Ном=1 Месяц=12",
        "end DV Ном=1 Месяц=01 СумДоход=100.00",
        // The second row starts from a cleared record.
        "start DV Ном=2 Месяц=<null>",
        "end DV Ном=2 Месяц=<null> СумДоход=<null>",
        // TMP_SV has no attribute field, so its attributes are not looked at.
        "end SV Месяц=<null> КодВычет=103",
    };
    EXPECT_EQ(rows, want);
}

TEST_F(ContentHandlerTest, WithoutBufferPathsAndEventsStillWork) {
    handler_->Tables = nullptr;
    int starts = 0, ends = 0;
    handler_->OnStartSpr = [&](TParseSaxHandler&) { ++starts; };
    handler_->OnEndSpr = [&](TParseSaxHandler&) { ++ends; };
    handler_->OnEndTable = [&](TParseSaxHandler&) { ADD_FAILURE() << "no buffer, no table"; };
    ASSERT_EQ(Parse(Doc("<НДФЛ2><Справка><НомСпр>1</НомСпр></Справка><Справка/></НДФЛ2>")),
              com::S_OK);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(handler_->ElementXPath(), "НДФЛ2/Справка[position()=2]/");
}

TEST_F(ContentHandlerTest, CacheLimitBoundsMemoryWithoutChangingResults) {
    // Many distinct names across certificates, values in the buffer, repeatable blocks.
    std::string body = "<НДФЛ2>";
    for (int i = 0; i < 40; ++i) {
        body += "<Справка><НомСпр>" + std::to_string(i) + "</НомСпр><Доходы>";
        for (int j = 0; j < 3; ++j)
            body += "<ДохВыч><Месяц>0" + std::to_string(j + 1) + "</Месяц><Имя" +
                    std::to_string(i * 3 + j) + "/></ДохВыч>";
        body += "</Доходы></Справка>";
    }
    body += "</НДФЛ2>";

    auto run = [&](std::size_t limit) {
        handler_ = std::make_shared<TParseSaxHandler>();
        handler_->Tables = &tables_;
        if (limit) handler_->SetCacheLimit(limit);
        std::vector<std::string> lines;
        handler_->OnStartElement = [&](TParseSaxHandler& s) {
            lines.push_back(s.ElementXPath() + " | " + s.ParentXPath());
        };
        handler_->OnEndTable = [&](TParseSaxHandler& s) {
            lines.push_back(tables_.Items(s.TableIndex)->Name() + " " +
                            Value(s.TableIndex, "НомСпр") + " " + Value(s.TableIndex, "Месяц") +
                            " " + tables_.GetPath(s.TableIndex, "Месяц"));
        };
        EXPECT_EQ(Parse(Doc(body)), com::S_OK);
        return lines;
    };
    std::vector<std::string> unlimited = run(0);
    EXPECT_GT(handler_->CachedPaths(), 120u);
    for (std::size_t limit : {1u, 3u, 10u}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        EXPECT_EQ(run(limit), unlimited);
        // A cut keeps the open chain (at most 5 deep) for paths, and also the names counted in
        // the current certificate (at most 9 here, with the file's first two) for names; the
        // next cut comes at the limit or at twice what was kept.
        EXPECT_LE(handler_->CachedPaths(), std::max<std::size_t>(limit, 2 * 5) + 1);
        EXPECT_LE(handler_->CachedNames(), std::max<std::size_t>(limit, 2 * (5 + 9 + 2)) + 1);
    }
}

// Names that all stay counted (one certificate of distinct names) survive every cut; a cut at
// every new name past the limit made such a file quadratic.
TEST_F(ContentHandlerTest, CutsOfLiveNamesStayFew) {
    std::string body = "<НДФЛ2><Справка>";
    const int names = 5000;
    for (int i = 0; i < names; ++i) body += "<N" + std::to_string(i) + "/>";
    body += "<ДохВыч/></Справка></НДФЛ2>";
    auto run = [&](std::size_t limit) {
        handler_ = std::make_shared<TParseSaxHandler>();
        handler_->Tables = &tables_;
        if (limit) handler_->SetCacheLimit(limit);
        std::vector<std::string> paths;
        handler_->OnStartElement = [&](TParseSaxHandler& s) { paths.push_back(s.ElementXPath()); };
        EXPECT_EQ(Parse(Doc(body)), com::S_OK);
        return paths;
    };
    const std::vector<std::string> unlimited = run(0);
    EXPECT_EQ(run(16), unlimited);
    // Each cut at least doubles the room: 16, 32, ... past 5000 names is about nine cuts.
    EXPECT_LE(handler_->NameCuts(), 10u);
    EXPECT_GE(handler_->CachedNames(), static_cast<std::size_t>(names));
}

// A receiver's number stays with the path of the element it was set at: every later start of
// that path finds it, another path with the same name does not, and a path the cache cut
// starts again without one.
TEST_F(ContentHandlerTest, ElementTagsStayWithTheirPath) {
    const std::string body =
        "<НДФЛ2><Справка><НомСпр>1</НомСпр><Доходы><ДохВыч><Месяц>01</Месяц></ДохВыч>"
        "<ДохВыч><Месяц>02</Месяц></ДохВыч></Доходы><Месяц>x</Месяц></Справка>"
        "<Справка><НомСпр>2</НомСпр><Доходы><ДохВыч><Месяц>03</Месяц></ДохВыч></Доходы>"
        "<Месяц>y</Месяц></Справка></НДФЛ2>";
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        handler_ = std::make_shared<TParseSaxHandler>();
        handler_->Tables = &tables_;
        if (limit) handler_->SetCacheLimit(limit);
        std::map<std::string, int32_t> byPath;  // comma path -> the tag set there
        int32_t next = 0, found = 0;
        handler_->OnStartElement = [&](TParseSaxHandler& s) {
            const std::string path(s.CommaPath());
            const int32_t tag = s.ElementTag();
            if (tag >= 0) {
                EXPECT_EQ(byPath.count(path), 1u) << path;
                EXPECT_EQ(tag, byPath[path]) << path;
                ++found;
                return;
            }
            byPath[path] = next;
            s.SetElementTag(next++);
            EXPECT_EQ(s.ElementTag(), byPath[path]);
        };
        EXPECT_EQ(Parse(Doc(body)), com::S_OK);
        // Seven distinct paths in fifteen starts; every start after the first of its path finds
        // its tag, unless a cut dropped it.
        if (limit == 0) {
            EXPECT_EQ(next, 7);
            EXPECT_EQ(found, 15 - 7);
        } else {
            EXPECT_GT(next, 7);
        }
    }
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(ContentHandlerTest, ReceiverFailureStopsTheParse) {
    // The controller refuses a file of the 2005 format at its first "СлЧаст".
    std::vector<std::string> starts;
    int ends = 0;
    handler_->OnStartElement = [&](TParseSaxHandler& s) {
        starts.push_back(s.ElementName);
        if (s.ElementName == "СлЧаст")
            throw norvane::Error("Формат файла за 2005 не обрабатывается");
    };
    handler_->OnEndElement = [&](TParseSaxHandler&) { ++ends; };
    com::HRESULT hr =
        Parse(Doc("<НДФЛ2><Справка><НомСпр>1</НомСпр><СлЧаст/><После/></Справка>"
                  "<Справка/></НДФЛ2>"));
    EXPECT_EQ(hr, com::E_UNEXPECTED);
    EXPECT_EQ(starts, (std::vector<std::string>{"НДФЛ2", "Справка", "НомСпр", "СлЧаст"}));
    EXPECT_EQ(ends, 1);
}

TEST_F(ContentHandlerTest, FailureAtAnEndStopsTheParseAtOnce) {
    int spr = 0;
    handler_->OnEndTable = [&](TParseSaxHandler&) { throw std::runtime_error("запись"); };
    handler_->OnStartSpr = [&](TParseSaxHandler&) { ++spr; };
    EXPECT_EQ(Parse(Doc("<НДФЛ2><Справка/><Справка/></НДФЛ2>")), com::E_UNEXPECTED);
    EXPECT_EQ(spr, 1);
}

TEST(ContentHandlerDirect, EndWithoutStartIsRefused) {
    // A reader that misbehaves must not make the handler read outside its stack.
    TParseSaxHandler h;
    EXPECT_EQ(h.endElement("", "A", "A"), com::E_UNEXPECTED);
}

}  // namespace
