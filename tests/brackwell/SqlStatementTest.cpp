// The recogniser of the component's statements: every form the component writes is taken
// apart exactly, and anything else is refused with the position of the fault.
#include <gtest/gtest.h>

#include <deque>
#include <tuple>

#include "brackwell/SqlStatement.h"
#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"

using brackwell::SqlStatement;
using brackwell::SqlValue;
using brackwell::StatementError;

namespace {

std::string Describe(const SqlValue& v) {
    switch (v.kind) {
        case SqlValue::Kind::Null: return "null";
        case SqlValue::Kind::Integer: return "int:" + std::to_string(v.integer);
        case SqlValue::Kind::Real: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "real:%.17g", v.real);
            return buf;
        }
        case SqlValue::Kind::Text: return "text:" + v.text;
    }
    return "?";
}

std::string Describe(const SqlStatement& s) {
    std::string r = s.table() + "(";
    for (size_t i = 0; i < s.size(); ++i)
        r += (i ? "," : "") + s.column(i) + "=" + Describe(s.value(i));
    return r + ")";
}

TEST(SqlStatementTest, TakesApartTheInsertFormsOfTheComponent) {
    const struct {
        const char* sql;
        const char* parsed;
    } cases[] = {
        {"INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (3,'0001')",
         "TMP_SPR(NumDoc=int:3,НомСпр=text:0001)"},
        {"INSERT INTO TMP_DV (NumDoc) VALUES (3)", "TMP_DV(NumDoc=int:3)"},
        // Apostrophes doubled inside a literal (the TMP_ERR form), a double quote as it is.
        {"INSERT INTO TMP_ERR "
         "(NumDoc,НомСпр,ТипОшибки,ПрОтобр,ПутОшЭл,ЗнЭлем,КодОшибки,ТекстОш,ИсхСтрXML) "
         "VALUES (0,'','2','','НДФЛ2/Справка[position()=1]/Имя','O''Brien','21','Нет','')",
         "TMP_ERR(NumDoc=int:0,НомСпр=text:,ТипОшибки=text:2,ПрОтобр=text:,"
         "ПутОшЭл=text:НДФЛ2/Справка[position()=1]/Имя,ЗнЭлем=text:O'Brien,КодОшибки=text:21,"
         "ТекстОш=text:Нет,ИсхСтрXML=text:)"},
        {"INSERT INTO T (a) VALUES ('O\"Brien')", "T(a=text:O\"Brien)"},
        {"INSERT INTO T (a,b,c,d,e) VALUES (1500.5,-0.25,1.5E-6,2E+20,-7)",
         "T(a=real:1500.5,b=real:-0.25,c=real:1.5e-06,d=real:2e+20,e=int:-7)"},
        {"INSERT INTO T (a,b) VALUES (NULL,null)", "T(a=null,b=null)"},
        {"INSERT INTO T (a) VALUES ('строка\r\nвторая, с запятой (и скобкой)')",
         "T(a=text:строка\r\nвторая, с запятой (и скобкой))"},
        {"insert  into\tT ( a , b )\nvalues ( 9223372036854775807 , -9223372036854775808 ) ",
         "T(a=int:9223372036854775807,b=int:-9223372036854775808)"},
        // Quoted names: whatever a configuration can spell, "" for a quote inside.
        {"INSERT INTO \"Мои справки\" (NumDoc,\"№Спр\",\"a\"\"b\",\"x,y)\") VALUES (1,'2',3,4)",
         "Мои справки(NumDoc=int:1,№Спр=text:2,a\"b=int:3,x,y)=int:4)"},
    };
    SqlStatement s;  // one object for all: a reused statement keeps nothing of the last one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_THROW(s.Parse(c.sql));
        EXPECT_EQ(s.kind(), SqlStatement::Kind::Insert);
        EXPECT_EQ(Describe(s), c.parsed);
    }
    s.Parse("INSERT INTO TMP_SPR (NumDoc,НомСпр) VALUES (3,'0001')");
    EXPECT_EQ(s.IndexOf("NUMDOC"), 0);
    EXPECT_EQ(s.IndexOf("номспр"), -1);  // only Latin letters fold
}

TEST(SqlStatementTest, StatementsOfAKnownHeadReadTheSameAsNewOnes) {
    // Heads that are prefixes of each other's text up to a point, interleaved, and more kinds
    // than the object keeps: every statement must read as it would on a fresh object.
    std::vector<std::string> stream = {
        "INSERT INTO T (a) VALUES (1)",   "INSERT INTO T (a,b) VALUES (2,'x')",
        "INSERT INTO T (a) VALUES ('y')", "INSERT INTO TT (a) VALUES (3)",
        "INSERT INTO T (a)  VALUES (4)",  "INSERT INTO T (a,b) VALUES (NULL,5)",
        "DELETE FROM T WHERE NumDoc=7",   "INSERT INTO T (a) VALUES (6)",
    };
    for (int i = 0; i < 1100; ++i)
        stream.push_back("INSERT INTO T" + std::to_string(i) + " (c) VALUES (" + std::to_string(i) +
                         ")");
    for (int i = 0; i < 1100; ++i)
        stream.push_back("INSERT INTO T" + std::to_string(i) + " (c) VALUES ('" +
                         std::to_string(i) + "')");
    stream.push_back("INSERT INTO T (a,b) VALUES (8,'z')");
    stream.push_back("INSERT INTO T (a,b) VALUES ( -1.5E3 , 'it''s' )");
    stream.push_back("INSERT INTO T (a,b) VALUES (null,'Ж, (с ''скобкой'')')\r\n");
    stream.push_back("INSERT INTO Таблица (Колонка) VALUES ('€')");
    stream.push_back("INSERT INTO Таблица (Колонка) VALUES (-9223372036854775808)");
    // The same statements as automation strings (the execsql path) on a third object, and read
    // with their texts left for the statement that adopts them (the writer's path).
    SqlStatement reused, reused16, reader;
    std::deque<std::pair<std::string, SqlStatement>> adopted;  // expected reading, statement
    auto convertOldest = [&] {
        auto& [expected, statement] = adopted.front();
        statement.ConvertTexts();
        EXPECT_EQ(statement.kind() == SqlStatement::Kind::Insert ? Describe(statement)
                                                                 : statement.table(),
                  expected);
        adopted.pop_front();
    };
    for (const auto& sql : stream) {
        SCOPED_TRACE(sql);
        SqlStatement fresh;
        fresh.Parse(sql);
        reused.Parse(sql);
        reused16.Parse(com::Utf8ToUtf16(sql));
        for (const SqlStatement* r : {&reused, &reused16}) {
            EXPECT_EQ(r->kind(), fresh.kind());
            if (fresh.kind() == SqlStatement::Kind::Insert)
                EXPECT_EQ(Describe(*r), Describe(fresh));
            else EXPECT_EQ(r->table(), fresh.table());
        }
        // Converted a few statements later, after the reader has read on, as a writer does.
        reader.ParseDeferringTexts(com::Utf8ToUtf16(sql));
        adopted.emplace_back(
            std::piecewise_construct,
            std::forward_as_tuple(fresh.kind() == SqlStatement::Kind::Insert ? Describe(fresh)
                                                                             : fresh.table()),
            std::forward_as_tuple());
        adopted.back().second.Adopt(reader);
        if (adopted.size() > 3) convertOldest();
    }
    while (!adopted.empty()) convertOldest();
    // A head met among a thousand others is still known: its statements are written behind the
    // caller (their shape decides that).
    reused16.Parse(u"INSERT INTO T900 (c) VALUES (1)");
    const uint64_t shape = reused16.shapeId();
    EXPECT_NE(shape, 0u);
    reused16.Parse(u"INSERT INTO T900 (c) VALUES ('again')");
    EXPECT_EQ(reused16.shapeId(), shape);
    // An unpaired surrogate in a value reads as U+FFFD, as the text conversion has it.
    std::u16string lone = u"INSERT INTO T (a) VALUES ('x')";
    lone[27] = 0xD800;
    reused16.Parse(lone);
    EXPECT_EQ(Describe(reused16), "T(a=text:\xEF\xBF\xBD)");
}

TEST(SqlStatementTest, TakesApartTheDeleteForm) {
    SqlStatement s;
    s.Parse("DELETE FROM TMP_DV WHERE NUMDOC=12");
    EXPECT_EQ(s.kind(), SqlStatement::Kind::Delete);
    EXPECT_EQ(s.table(), "TMP_DV");
    EXPECT_EQ(s.whereColumn(), "NUMDOC");
    EXPECT_EQ(s.whereValue(), 12);
    s.Parse("delete from ТаблицаДоходов where NumDoc = 3");
    EXPECT_EQ(s.table(), "ТаблицаДоходов");
    EXPECT_EQ(s.whereValue(), 3);
}

TEST(SqlStatementTest, TakesApartTheDeclarationOfATable) {
    SqlStatement s;
    s.Parse("create table if not exists TMP_ERR (NumDoc, \"№Спр\",ТекстОш)");
    EXPECT_EQ(s.kind(), SqlStatement::Kind::Declare);
    EXPECT_EQ(s.table(), "TMP_ERR");
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.column(1), "№Спр");
    EXPECT_EQ(s.column(2), "ТекстОш");
    // The same as an automation string, after an INSERT head of the same table was kept.
    s.Parse(u"INSERT INTO TMP_ERR (NumDoc) VALUES (1)");
    s.Parse(u"CREATE TABLE IF NOT EXISTS TMP_ERR (NumDoc)");
    EXPECT_EQ(s.kind(), SqlStatement::Kind::Declare);
    EXPECT_EQ(s.size(), 1u);
}

TEST(SqlStatementTest, RefusesEverythingElseWithThePositionOfTheFault) {
    const struct {
        const char* sql;
        int position;  // 1-based, in characters
    } cases[] = {
        {"SELECT * FROM TMP_SPR", 1},
        {"DROP TABLE TMP_SPR", 1},
        {"INSERT INTO T (a) VALUES (1); DROP TABLE T", 29},
        {"INSERT INTO T (a) VALUES (1);", 29},
        {"DELETE FROM T WHERE NumDoc=1 OR 1=1", 30},
        {"DELETE FROM T WHERE NumDoc='1'", 28},
        {"DELETE FROM T WHERE NumDoc=1.5", 28},
        {"DELETE FROM T", 14},
        {"INSERT INTO T (a,b) VALUES (1)", 30},
        {"INSERT INTO T (a) VALUES (1,2)", 29},
        {"INSERT INTO T (a,A) VALUES (1,2)", 18},
        {"INSERT INTO T (a) VALUES ('open)", 27},
        {"INSERT INTO T (a) VALUES (x)", 27},
        {"INSERT INTO T (a) VALUES (.5)", 27},
        {"INSERT INTO T (a) VALUES (1e)", 27},
        {"INSERT INTO T (a) VALUES (12abc)", 27},
        {"INSERT INTO T (a) VALUES (99999999999999999999)", 27},
        {"INSERT INTO T (a) VALUES (1e999)", 27},
        {"INSERT INTO T (a) VALUES (1", 28},
        {"INSERT INTO T (a) VALUES ('a' 'b')", 31},
        {"INSERT INTO T (a) VALUES (NULLX)", 27},
        {"INSERT INTO T (\"\") VALUES (1)", 16},
        {"INSERT INTO T (\"a\tb\") VALUES (1)", 18},
        {"INSERT INTO T (\"a) VALUES (1)", 16},
        {"INSERT INTO T (\"a\",A) VALUES (1,2)", 20},
        {"CREATE TABLE T (a)", 14},
        {"CREATE TABLE IF NOT EXISTS T ()", 31},
        {"CREATE TABLE IF NOT EXISTS T (a) VALUES (1)", 34},
        {"INSERT INTO T; DROP TABLE x; (a) VALUES (1)", 14},
        {"INSERT INTO [T] (a) VALUES (1)", 13},
        {"INSERT INTO T (a) SELECT 1", 19},
        {"INSERT INTO T (a) VALUES (1) -- comment", 30},
        // Positions count characters, so a Cyrillic name before the fault counts once per letter.
        {"INSERT INTO Таблица (Колонка) VALUES (?)", 39},
        {"", 1},
        // Bytes that are no UTF-8, in a new head and after a head seen before.
        {"INSERT INTO \xD0 (a) VALUES (1)", 1},
        {"INSERT INTO T (a) VALUES ('\xFF')", 1},
    };
    // Each case also as an automation string, after the same heads (but for the bytes that are
    // no UTF-8 and so have no such form).
    SqlStatement s, s16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            s.Parse(c.sql);
            ADD_FAILURE() << "accepted";
        } catch (const StatementError& e) {
            EXPECT_EQ(e.position(), c.position) << e.what();
            EXPECT_NE(std::string(e.what()).find("позиция"), std::string::npos);
        }
        if (!nvlocale::IsValidUtf8(c.sql)) continue;
        try {
            s16.Parse(com::Utf8ToUtf16(c.sql));
            ADD_FAILURE() << "accepted as UTF-16";
        } catch (const StatementError& e) {
            EXPECT_EQ(e.position(), c.position) << e.what();
        }
    }
}

TEST(SqlStatementTest, RefusesNamesThatAreTooLongOrNotText) {
    SqlStatement s;
    EXPECT_NO_THROW(s.Parse("INSERT INTO " + std::string(128, 'x') + " (a) VALUES (1)"));
    EXPECT_THROW(s.Parse("INSERT INTO " + std::string(129, 'x') + " (a) VALUES (1)"),
                 StatementError);
    // Quoted names count characters too, and "" counts once.
    std::string quoted128 = "\"";
    for (int i = 0; i < 63; ++i) quoted128 += "Ж\"\"";
    quoted128 += "ЖЖ\"";
    EXPECT_NO_THROW(s.Parse("INSERT INTO T (" + quoted128 + ") VALUES (1)"));
    EXPECT_THROW(s.Parse("INSERT INTO T (" + quoted128.insert(1, "Ж") + ") VALUES (1)"),
                 StatementError);
    // A C1 control character inside a quoted name.
    EXPECT_THROW(s.Parse("INSERT INTO T (\"a\xC2\x85\") VALUES (1)"), StatementError);
    EXPECT_THROW(s.Parse("INSERT INTO T (a) VALUES ('\xC0\xC1')"), StatementError);  // not UTF-8
    EXPECT_THROW(s.Parse(std::string("INSERT INTO T (a) VALUES (1)\0", 30)), StatementError);
}

}  // namespace
