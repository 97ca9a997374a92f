// Compound indexes: building tags, searching them, agreeing with an independent reader
// (index_dump of DBD::XBase), and refusing broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "TestUtil.h"
#include "dbf/Book.h"
#include "dbf/CompoundIndex.h"
#include "dbf/Error.h"
#include "dbf/TableWriter.h"

using namespace dbftest;

namespace {

// Key and record number pairs as index_dump prints them ("KEY RECNO" a line).
std::vector<std::pair<std::string, uint32_t>> IndexDump(const std::filesystem::path& cdx,
                                                        const std::string& tag, const char* type) {
    int st = 0;
    std::string out = RunCommand(
        std::string(NV_INDEX_DUMP) + " --type=" + type + " " + cdx.string() + " " + tag + " 2>&1",
        &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<std::pair<std::string, uint32_t>> rows;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        size_t sp = line.rfind(' ');
        if (sp == std::string::npos) {
            ADD_FAILURE() << "unexpected line: " << line;
            continue;
        }
        rows.emplace_back(line.substr(0, sp),
                          static_cast<uint32_t>(std::stoul(line.substr(sp + 1))));
    }
    return rows;
}

std::vector<std::pair<std::string, uint32_t>> OurWalk(const dbf::CompoundIndex& x,
                                                      const std::string& tag) {
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (auto c = x.First(*x.FindTag(tag)); c.Valid(); c.Next()) {
        std::string k(c.Key());
        while (!k.empty() && k.back() == ' ') k.pop_back();
        rows.emplace_back(k, c.RecNo());
    }
    return rows;
}

std::vector<std::string> IndexDumpTags(const std::filesystem::path& cdx) {
    std::string out =
        RunCommand(std::string(NV_INDEX_DUMP) + " --type=char " + cdx.string() + " 2>&1");
    std::vector<std::string> tags;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        tags.push_back(out.substr(at, nl - at));
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return tags;
}

// A book of `n` rows: KOD "K00000".."K<n>", shuffled, each code twice; NAIM with shared
// prefixes, blanks and Cyrillic; SUM numbers; DATAK dates.
std::filesystem::path MakeBook(const TempDir& dir, int n,
                               std::vector<std::string>* kods = nullptr) {
    auto path = dir / "BOOK.DBF";
    auto w = dbf::TableWriter::Create(
        path, {{"KOD", 'C', 6}, {"NAIM", 'C', 12}, {"SUM", 'N', 9, 2}, {"DATAK", 'D', 8}});
    std::mt19937 rng(7);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i / 2;
    std::shuffle(order.begin(), order.end(), rng);
    const char* names[] = {"Иванов", "Иванова", "Ив", "", "Петров", "Abc", "Abc d", "Ёлка"};
    for (int i = 0; i < n; ++i) {
        char kod[16];
        std::snprintf(kod, sizeof kod, "K%05d", order[static_cast<size_t>(i)]);
        char sum[32];
        std::snprintf(sum, sizeof sum, "%d.%02d",
                      (order[static_cast<size_t>(i)] * 37) % 5000 - 2500, (i * 25) % 100);
        std::string date = i % 3 == 0 ? "" : "2007" + std::string(i % 2 ? "01" : "12") + "15";
        w.Append({kod, names[i % 8], sum, date}, i % 11 == 5);
        if (kods) kods->push_back(kod);
    }
    w.Close();
    return path;
}

}  // namespace

TEST(CompoundIndex, SeekFindsEveryKeyAndSkipsDeletedRecords) {
    TempDir dir;
    std::vector<std::string> kods;
    auto path = MakeBook(dir, 5000, &kods);
    dbf::Book book = dbf::Book::Open(path);
    EXPECT_EQ(book.Index(), nullptr);
    book.BuildTag({"BYKOD", "KOD", "", false, false});
    ASSERT_TRUE(book.HasTag("bykod"));
    EXPECT_EQ(book.IndexPath().filename(), "BOOK.cdx");

    std::map<std::string, std::vector<uint32_t>> expect;
    for (uint32_t r = 1; r <= kods.size(); ++r)
        if (!book.GetTable().IsDeleted(r)) expect[kods[r - 1]].push_back(r);
    for (int i = 0; i < 2500; i += 7) {
        char kod[16];
        std::snprintf(kod, sizeof kod, "K%05d", i);
        std::vector<uint32_t> got;
        for (uint32_t r : book.Seek("BYKOD", kod)) got.push_back(r);
        EXPECT_EQ(got, expect[kod]) << kod;
    }
    // A key prefix walks every matching key in order; a missing key finds nothing.
    std::vector<std::string> prefixed;
    for (auto m = book.Seek("BYKOD", "K001", dbf::SeekMode::Prefix); m.Valid(); m.Next())
        prefixed.emplace_back(m.Key());
    EXPECT_TRUE(std::is_sorted(prefixed.begin(), prefixed.end()));
    size_t liveCodes = 0;
    for (const auto& [k, recs] : expect) liveCodes += k.rfind("K001", 0) == 0 && !recs.empty();
    EXPECT_EQ(std::set<std::string>(prefixed.begin(), prefixed.end()).size(), liveCodes);
    EXPECT_GT(liveCodes, 90u);
    EXPECT_FALSE(book.Seek("BYKOD", "K9").Valid());
    EXPECT_FALSE(book.Seek("BYKOD", "K0000").Valid());  // exact: "K0000 " is no key
    EXPECT_FALSE(book.Seek("BYKOD", "K000001").Valid());
    EXPECT_FALSE(book.Seek("BYKOD", "").Valid());
    EXPECT_THROW(book.Seek("NOTAG", "K00001"), dbf::Error);

    // A condition is checked on every match until one holds.
    auto cond = dbf::Expression::Compile("EMPTY(DATAK)", book.GetTable());
    for (int i = 0; i < 200; ++i) {
        char kod[16];
        std::snprintf(kod, sizeof kod, "K%05d", i);
        std::optional<uint32_t> want;
        for (uint32_t r : expect[kod])
            if (book.GetTable().DateValue(r, 3).Empty()) {
                want = r;
                break;
            }
        EXPECT_EQ(book.Find("BYKOD", kod, &cond), want) << kod;
    }
}

TEST(CompoundIndex, SeekLandsWhereAWalkFindsTheKey) {
    // Keys with long shared prefixes, blanks and Cyrillic bytes exercise the prefix-compressed
    // leaves; every seek must land exactly where a walk from the start meets its key first.
    TempDir dir;
    auto path = MakeBook(dir, 12000);
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"NAIM", "NAIM+KOD", "", false, false});
    const dbf::CompoundIndex& x = *book.Index();
    const dbf::TagInfo& tag = *x.FindTag("NAIM");
    std::vector<std::pair<std::string, uint32_t>> walk;
    for (auto c = x.First(tag); c.Valid(); c.Next())
        walk.emplace_back(std::string(c.Key()), c.RecNo());
    ASSERT_EQ(walk.size(), 12000u);
    auto lower = [&](const std::string& k) {
        return std::lower_bound(walk.begin(), walk.end(), k,
                                [](const auto& e, const std::string& key) {
                                    return e.first.compare(0, key.size(), key) < 0;
                                });
    };
    for (size_t i = 0; i < walk.size(); i += 13) {
        const std::string& key = walk[i].first;
        auto c = x.Seek(tag, key, dbf::SeekMode::Exact);
        auto want = lower(key);
        ASSERT_TRUE(c.Valid()) << i;
        EXPECT_EQ(c.Key(), key);
        EXPECT_EQ(c.RecNo(), want->second) << i;
        for (size_t cut : {size_t(1), size_t(3), size_t(13), key.size() - 1}) {
            const std::string prefix = key.substr(0, cut);
            auto p = x.Seek(tag, prefix, dbf::SeekMode::Prefix);
            auto w = lower(prefix);
            ASSERT_TRUE(p.Valid());
            EXPECT_EQ(std::string(p.Key()), w->first);
            EXPECT_EQ(p.RecNo(), w->second);
            size_t n = 0;
            for (; p.Valid(); p.Next()) ++n;
            size_t expectN = 0;
            for (auto it = w; it != walk.end() && it->first.compare(0, prefix.size(), prefix) == 0;
                 ++it)
                ++expectN;
            EXPECT_EQ(n, expectN);
        }
    }
    // Between keys and past the last: the seek finds nothing, and the walk agrees.
    EXPECT_FALSE(x.Seek(tag, "\xFF", dbf::SeekMode::Prefix).Valid());
    EXPECT_FALSE(x.Seek(tag, "Abc K", dbf::SeekMode::Prefix).Valid());
}

// Seeks answer from decoded copies of the leaves they land on; walks from the start read the
// pages in place. For every key of a book, keys between keys and beyond both ends, in ascending,
// descending and numeric tags, the seeks of several threads racing on a freshly opened index
// land where the walk says.
TEST(CompoundIndex, SeeksAgreeWithWalksFromSeveralThreads) {
    TempDir dir;
    auto path = MakeBook(dir, 4000);
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"NAIM", "NAIM+KOD", "", false, false});
    book.BuildTag({"DNAIM", "NAIM+KOD", "", false, true});
    book.BuildTag({"SUMMA", "SUM", "", false, false});
    const auto x = dbf::CompoundIndex::Open(book.IndexPath());
    using Rows = std::vector<std::pair<std::string, uint32_t>>;
    struct Probe {
        const dbf::TagInfo* tag;
        char fill;
        std::string key;
        dbf::SeekMode mode;
        Rows want;  // the first matches, as a walk meets them
    };
    const size_t kShown = 4;
    std::vector<Probe> probes;
    for (auto [name, fill] : {std::pair{"NAIM", ' '}, {"DNAIM", ' '}, {"SUMMA", '\0'}}) {
        const dbf::TagInfo* t = x.FindTag(name);
        Rows walk;
        for (auto c = x.First(*t, fill); c.Valid(); c.Next())
            walk.emplace_back(std::string(c.Key()), c.RecNo());
        ASSERT_EQ(walk.size(), 4000u);
        auto add = [&](std::string key, dbf::SeekMode mode) {
            std::string target = key;
            if (mode == dbf::SeekMode::Exact) target.resize(t->keyLength, fill);
            size_t i = 0;
            for (; i < walk.size(); ++i) {
                const int r = walk[i].first.compare(0, target.size(), target);
                if (t->descending ? r <= 0 : r >= 0) break;
            }
            Rows want;
            for (; i < walk.size() && want.size() < kShown; ++i) {
                const std::string& k = walk[i].first;
                if (mode == dbf::SeekMode::Exact ? k != target
                                                 : k.compare(0, target.size(), target) != 0)
                    break;
                want.push_back(walk[i]);
            }
            probes.push_back({t, fill, std::move(key), mode, std::move(want)});
        };
        for (size_t i = 0; i < walk.size(); ++i) {
            const std::string& k = walk[i].first;
            if (i > 0 && k == walk[i - 1].first) continue;
            add(k, dbf::SeekMode::Exact);
            for (size_t cut : {size_t(1), k.size() / 2, k.size()}) {
                std::string p = k.substr(0, cut);
                add(p, dbf::SeekMode::Prefix);
                p.back() = static_cast<char>(p.back() + 1);  // between this key and the next
                add(p, dbf::SeekMode::Prefix);
                p.back() = static_cast<char>(p.back() - 2);  // between this key and the one before
                add(p, dbf::SeekMode::Exact);
            }
        }
        add(std::string(t->keyLength, '\xFF'), dbf::SeekMode::Exact);
        add("\xFF", dbf::SeekMode::Prefix);
        add(std::string(1, '\x01'), dbf::SeekMode::Exact);
        add(std::string(t->keyLength, '\0'), dbf::SeekMode::Prefix);
    }

    auto run = [&](size_t from, std::vector<size_t>* wrong) {
        for (size_t n = 0; n < probes.size(); ++n) {
            const size_t at = (from + n) % probes.size();
            const Probe& p = probes[at];
            Rows got;
            for (auto c = x.Seek(*p.tag, p.key, p.mode, p.fill); c.Valid() && got.size() < kShown;
                 c.Next())
                got.emplace_back(std::string(c.Key()), c.RecNo());
            if (got != p.want) wrong->push_back(at);
        }
    };
    std::vector<std::vector<size_t>> wrong(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < wrong.size(); ++i)
        threads.emplace_back(run, i * probes.size() / wrong.size(), &wrong[i]);
    for (auto& th : threads) th.join();
    for (const auto& w : wrong) {
        EXPECT_TRUE(w.empty()) << w.size() << " seeks went wrong, the first for \""
                               << probes[w[0]].key << "\" in " << probes[w[0]].tag->name;
    }

    // Leaves decoded for one fill byte do not answer a search with the other: the numeric tag
    // searched with blanks gives what it gives on an index that has decoded nothing for NULs.
    const auto fresh = dbf::CompoundIndex::Open(book.IndexPath());
    auto first = [](const dbf::CompoundIndex& ix, const Probe& p) {
        auto c = ix.Seek(*ix.FindTag("SUMMA"), p.key, p.mode, ' ');
        return c.Valid() ? std::pair(std::string(c.Key()), c.RecNo())
                         : std::pair(std::string(), uint32_t(0));
    };
    size_t differ = 0, blanked = 0;
    for (const Probe& p : probes) {
        if (p.tag->name != "SUMMA") continue;
        const auto a = first(fresh, p), b = first(x, p);
        differ += a != b;
        blanked += a.first.find(' ') != std::string::npos;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(blanked, 0u);  // some keys do have fill bytes
}

TEST(CompoundIndex, IndexDumpReadsTheSameTagsKeysAndRecords) {
    if (!HaveIndexDump()) GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
    TempDir dir;
    // 20000 rows make a tree with interior pages; 30 rows a single root leaf.
    for (int n : {0, 30, 20000}) {
        SCOPED_TRACE(n);
        auto path = MakeBook(dir, n);
        dbf::Book book = dbf::Book::Open(path);
        book.BuildTag({"KOD", "KOD", "", false, false});
        book.BuildTag({"NAIM", "NAIM+KOD", "", false, false});
        book.BuildTag({"SUMMA", "SUM", "", false, false});
        book.BuildTag({"SHORTNAME", "UPPER(LEFT(NAIM, 4))", "", false, false});
        const auto cdx = book.IndexPath();
        EXPECT_EQ(IndexDumpTags(cdx),
                  (std::vector<std::string>{"KOD", "NAIM", "SHORTNAME", "SUMMA"}));
        for (const char* tag : {"KOD", "NAIM", "SHORTNAME"}) {
            SCOPED_TRACE(tag);
            auto ours = OurWalk(*book.Index(), tag);
            EXPECT_EQ(ours.size(), static_cast<size_t>(n));
            EXPECT_EQ(IndexDump(cdx, tag, "char"), ours);
        }
        // Numbers: index_dump decodes FoxPro's 8-byte form back into the value.
        auto dumped = IndexDump(cdx, "SUMMA", "num");
        ASSERT_EQ(dumped.size(), static_cast<size_t>(n));
        const dbf::TagInfo& summa = *book.Index()->FindTag("SUMMA");
        size_t i = 0;
        for (auto c = book.Index()->First(summa, '\0'); c.Valid(); c.Next(), ++i) {
            EXPECT_DOUBLE_EQ(std::stod(dumped[i].first), *book.GetTable().Number(c.RecNo(), 2));
            EXPECT_EQ(dumped[i].second, c.RecNo());
        }
    }
}

TEST(CompoundIndex, RebuildingATagKeepsTheOthers) {
    TempDir dir;
    auto path = MakeBook(dir, 300);
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"A", "KOD", "", false, false});
    book.BuildTag({"B", "SUM", "", false, false});
    auto before = OurWalk(*book.Index(), "B");
    book.BuildTag({"A", "NAIM", "", false, false});  // replaces A only
    ASSERT_EQ(book.Index()->Tags().size(), 2u);
    EXPECT_EQ(book.Index()->FindTag("A")->keyExpression, "NAIM");
    EXPECT_EQ(OurWalk(*book.Index(), "B"), before);
    // The carried-over numeric tag still answers numeric searches.
    const uint32_t live = book.GetTable().IsDeleted(1) ? 2 : 1;
    bool found = false;
    for (uint32_t r : book.Seek("B", dbf::FormatShortest(*book.GetTable().Number(live, 2))))
        found |= r == live;
    EXPECT_TRUE(found);
    // A broken old file is replaced by the build.
    WriteFile(book.IndexPath(), "garbage");
    book.BuildTag({"C", "KOD", "", false, false});
    ASSERT_EQ(book.Index()->Tags().size(), 1u);
    EXPECT_TRUE(book.Seek("C", "K00001").Valid());
}

TEST(CompoundIndex, NumericDateUniqueDescendingAndForTags) {
    TempDir dir;
    auto path = MakeBook(dir, 400);
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"SUMMA", "SUM", "", false, false});
    book.BuildTag({"DATAK", "DATAK", "", false, false});
    book.BuildTag({"UKOD", "KOD", "", true, false});
    book.BuildTag({"DKOD", "KOD", "", false, true});
    book.BuildTag({"OPEN", "KOD", "EMPTY(DATAK)", false, false});
    const dbf::Table& t = book.GetTable();

    const uint32_t r = 10;
    const std::string sum = dbf::FormatShortest(*t.Number(r, 2));
    bool found = false;
    for (uint32_t m : book.Seek("SUMMA", sum)) found |= m == r;
    EXPECT_TRUE(found || t.IsDeleted(r)) << sum;
    size_t dated = 0;
    for (uint32_t m : book.Seek("DATAK", "20071215")) {
        EXPECT_EQ(t.DateValue(m, 3).ToDtos(), "20071215");
        ++dated;
    }
    EXPECT_GT(dated, 0u);
    EXPECT_FALSE(book.Seek("DATAK", "not a date").Valid());

    // Unique: one key per code, the first record of each.
    const auto& ukod = *book.Index()->FindTag("UKOD");
    EXPECT_TRUE(ukod.unique);
    size_t keys = 0;
    for (auto c = book.Index()->First(ukod); c.Valid(); c.Next()) ++keys;
    EXPECT_EQ(keys, 200u);

    // Descending: the keys run backwards, and a seek still finds its key.
    std::vector<std::string> desc;
    for (auto c = book.Index()->First(*book.Index()->FindTag("DKOD")); c.Valid(); c.Next())
        desc.emplace_back(c.Key());
    EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));
    EXPECT_TRUE(book.Seek("DKOD", "K00042").Valid());
    EXPECT_EQ(book.Seek("DKOD", "K0004", dbf::SeekMode::Prefix).Key().substr(0, 5), "K0004");

    // FOR: only records with an empty DATAK are in the tag.
    const auto& open = *book.Index()->FindTag("OPEN");
    EXPECT_EQ(open.forExpression, "EMPTY(DATAK)");
    for (auto c = book.Index()->First(open); c.Valid(); c.Next())
        EXPECT_TRUE(t.DateValue(c.RecNo(), 3).Empty());

    EXPECT_THROW(book.BuildTag({"TOOLONGNAME1", "KOD", "", false, false}), dbf::Error);
    EXPECT_THROW(book.BuildTag({"BAD", "NOFIELD", "", false, false}), dbf::Error);
    EXPECT_THROW(book.BuildTag({"BAD", "KOD", "KOD", false, false}), dbf::Error);
}

// A file laid out by hand the way FoxPro writes one: the duplicate count of a key may reach into
// the previous key's trailing blanks, which are real bytes of that key. It is read, and only read.
TEST(CompoundIndex, ReadsAFileMadeByAnotherProgram) {
    TempDir dir;
    std::string f(3072, '\0');
    auto put16 = [&](size_t at, uint32_t v) {
        f[at] = char(v & 0xFF);
        f[at + 1] = char((v >> 8) & 0xFF);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    auto header = [&](size_t at, uint32_t root, uint16_t keyLength, uint8_t options,
                      const std::string& expr) {
        put32(at, root);
        put32(at + 4, 0xFFFFFFFF);
        put16(at + 12, keyLength);
        f[at + 14] = char(options);
        f[at + 15] = 1;
        if (!expr.empty()) {
            put16(at + 504, uint32_t(expr.size() + 1));
            put16(at + 506, 1);
            put16(at + 510, uint32_t(expr.size() + 1));
            f.replace(at + 512, expr.size(), expr);
        }
    };
    // A root leaf with 3-byte entries: 16 bits of record number, 4 of duplicate, 4 of trailing.
    struct Entry {
        uint32_t rec, dup, trail;
        std::string rest;
    };
    auto leaf = [&](size_t at, const std::vector<Entry>& entries) {
        put16(at, 3);
        put16(at + 2, uint32_t(entries.size()));
        put32(at + 4, 0xFFFFFFFF);
        put32(at + 8, 0xFFFFFFFF);
        put32(at + 14, 0xFFFF);
        f[at + 18] = 0x0F;
        f[at + 19] = 0x0F;
        f[at + 20] = 16;
        f[at + 21] = 4;
        f[at + 22] = 4;
        f[at + 23] = 3;
        size_t pool = at + 512, used = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            uint32_t item = e.rec | (e.dup << 16) | (e.trail << 20);
            for (int b = 0; b < 3; ++b) f[at + 24 + i * 3 + b] = char((item >> (8 * b)) & 0xFF);
            pool -= e.rest.size();
            f.replace(pool, e.rest.size(), e.rest);
            used += 3 + e.rest.size();
        }
        put16(at + 12, uint32_t(488 - used));
    };
    header(0, 1024, 10, 0xE0, "");
    leaf(1024, {{1536, 0, 7, "KOD"}});
    header(1536, 2560, 4, 0x60, "KOD");
    leaf(2560, {{2, 0, 2, "AB"}, {1, 3, 0, "C"}, {3, 2, 1, "D"}, {4, 0, 3, "\x81"}});
    const auto path = dir / "FOREIGN.CDX";
    WriteFile(path, f);

    auto x = dbf::CompoundIndex::Open(path);
    ASSERT_EQ(x.Tags().size(), 1u);
    const dbf::TagInfo& t = *x.FindTag("kod");
    EXPECT_EQ(t.keyExpression, "KOD");
    EXPECT_EQ(t.keyLength, 4);
    std::vector<std::pair<std::string, uint32_t>> walk;
    for (auto c = x.First(t); c.Valid(); c.Next())
        walk.emplace_back(std::string(c.Key()), c.RecNo());
    EXPECT_EQ(walk, (std::vector<std::pair<std::string, uint32_t>>{
                        {"AB  ", 2}, {"AB C", 1}, {"ABD ", 3}, {"\x81   ", 4}}));
    EXPECT_EQ(x.Seek(t, "AB C", dbf::SeekMode::Exact).RecNo(), 1u);
    EXPECT_EQ(x.Seek(t, "ABD", dbf::SeekMode::Exact).RecNo(), 3u);
    EXPECT_FALSE(x.Seek(t, "ABC", dbf::SeekMode::Exact).Valid());
    size_t n = 0;
    for (auto c = x.Seek(t, "AB", dbf::SeekMode::Prefix); c.Valid(); c.Next()) ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ReadFile(path), f);
}

TEST(CompoundIndex, NumberKeysSortAsNumbers) {
    std::vector<double> v = {-1e9, -2.5, -1, -0.0, 0, 1e-3, 1, 2.5, 1e12};
    for (size_t i = 1; i < v.size(); ++i) {
        EXPECT_LE(dbf::CompoundIndex::EncodeNumberKey(v[i - 1]),
                  dbf::CompoundIndex::EncodeNumberKey(v[i]));
        EXPECT_EQ(dbf::CompoundIndex::DecodeNumberKey(dbf::CompoundIndex::EncodeNumberKey(v[i])),
                  v[i]);
    }
}

// Each way a .cdx can be broken gives dbf::Error naming the file, never a crash or a hang.
TEST(CompoundIndex, BrokenIndexFilesAreClearErrors) {
    TempDir dir;
    auto path = MakeBook(dir, 3000);
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"KOD", "KOD", "", false, false});
    const std::string good = ReadFile(book.IndexPath());
    const auto& tag = *book.Index()->FindTag("KOD");
    const uint32_t header = tag.headerOffset, root = tag.rootOffset;
    auto put32 = [](std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
    auto firstLeaf = [&] {
        // The leaves of the tag follow its header.
        return header + 1024;
    };
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    };
    std::vector<Case> cases = {
        {"empty", [] { return std::string(); }},
        {"cut inside the header", [&] { return good.substr(0, 700); }},
        {"cut inside the pages", [&] { return good.substr(0, good.size() / 2); }},
        {"directory root past the end",
         [&] {
             auto s = good;
             put32(s, 0, 0x7FFFFF00);
             return s;
         }},
        {"directory key length 0",
         [&] {
             auto s = good;
             s[12] = s[13] = 0;
             return s;
         }},
        {"tag key length 300",
         [&] {
             auto s = good;
             s[header + 12] = 0x2C;
             s[header + 13] = 1;
             return s;
         }},
        {"tag root past the end",
         [&] {
             auto s = good;
             put32(s, header, static_cast<uint32_t>(s.size()));
             return s;
         }},
        {"root is an interior page with too many keys",
         [&] {
             auto s = good;
             s[root + 2] = '\xFF';
             s[root + 3] = '\x7F';
             return s;
         }},
        {"leaf with bytes per entry 0",
         [&] {
             auto s = good;
             s[firstLeaf() + 23] = 0;
             return s;
         }},
        {"leaf with more keys than fit",
         [&] {
             auto s = good;
             s[firstLeaf() + 2] = '\xFF';
             s[firstLeaf() + 3] = '\x00';
             return s;
         }},
        {"leaf key counts beyond the key",
         [&] {
             auto s = good;
             s[firstLeaf() + 18] = s[firstLeaf() + 19] =
                 '\xFF';  // masks that let dup/trail exceed the key
             s[firstLeaf() + 21] = 8;
             return s;
         }},
        {"leaf siblings in a loop",
         [&] {
             auto s = good;
             put32(s, firstLeaf() + 8 + 512, firstLeaf());
             return s;
         }},
        {"interior pages point at themselves",
         [&] {
             auto s = good;
             // Make the root an interior page whose every child is the root itself.
             uint16_t n = 1;
             std::memcpy(&s[root], "\x01\x00", 2);
             std::memcpy(&s[root + 2], &n, 2);
             uint32_t be = __builtin_bswap32(root);
             std::memcpy(&s[root + 12 + 6 + 4], &be, 4);
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cdx = dir / "BROKEN.cdx";
        WriteFile(cdx, c.bytes());
        try {
            auto x = dbf::CompoundIndex::Open(cdx);
            const dbf::TagInfo* t = x.FindTag("KOD");
            ASSERT_NE(t, nullptr);
            for (auto cur = x.First(*t); cur.Valid(); cur.Next()) {
            }
            for (auto cur = x.Seek(*t, "K01000", dbf::SeekMode::Exact); cur.Valid(); cur.Next()) {
            }
            ADD_FAILURE() << "read without an error";
        } catch (const dbf::Error& e) {
            EXPECT_NE(std::string(e.what()).find(cdx.string()), std::string::npos) << e.what();
        }
    }
}

// Bytes damaged at random, in the index and in the table: every outcome is a read or a
// dbf::Error (run under AddressSanitizer, a read past the end fails the test too).
TEST(CompoundIndex, RandomDamageNeverCrashes) {
    TempDir dir;
    auto path = MakeBook(dir, 2000);
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"KOD", "KOD", "", false, false});
    book.BuildTag({"SUMMA", "SUM", "", false, false});
    const std::string goodIndex = ReadFile(book.IndexPath());
    const std::string goodTable = ReadFile(path);
    std::mt19937 rng(2006);
    auto damage = [&](std::string s, bool headerOnly) {
        std::uniform_int_distribution<size_t> count(1, 8);
        const size_t span = headerOnly ? std::min<size_t>(s.size(), 200) : s.size();
        std::uniform_int_distribution<size_t> at(0, span - 1);
        for (size_t n = count(rng); n > 0; --n) s[at(rng)] = static_cast<char>(rng());
        return s;
    };
    size_t errors = 0;
    for (int i = 0; i < 300; ++i) {
        const auto cdx = dir / "D.cdx";
        WriteFile(cdx, damage(goodIndex, false));
        try {
            auto x = dbf::CompoundIndex::Open(cdx);
            for (const auto& t : x.Tags()) {
                for (auto c = x.First(t); c.Valid(); c.Next()) {
                }
                for (auto c = x.Seek(t, "K00500", dbf::SeekMode::Prefix); c.Valid(); c.Next()) {
                }
            }
        } catch (const dbf::Error&) {
            ++errors;
        }
        const auto dbfPath = dir / "D.DBF";
        WriteFile(dbfPath, damage(goodTable, i % 2 == 0));
        try {
            auto t = dbf::Table::Open(dbfPath);
            auto e = dbf::Expression::Compile("ALLT(NAIM) + STR(SUM, 12, 2) + DTOS(DATAK)", t);
            for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
                for (int f = 0; f < static_cast<int>(t.Fields().size()); ++f) {
                    t.Text(r, f);
                    t.Number(r, f);
                }
                e.Evaluate(t, r);
            }
        } catch (const dbf::Error&) {
            ++errors;
        }
    }
    EXPECT_GT(errors, 0u);
}
