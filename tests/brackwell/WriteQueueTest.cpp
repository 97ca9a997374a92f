// The run's writer thread: statements written behind the caller in their order, a failure that
// stops the run, and the storage manager's side of it (the failure reported by later calls, the
// run not committed). A recording backend stands in for the database, so that a failure can be
// made to happen where a real one happens only on a full disk.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "brackwell/StorageManager.h"
#include "brackwell/WriteQueue.h"
#include "platform/com/Utf.h"

using namespace brackwell;

namespace {

// Records what it is asked to write ("T:3" for an INSERT into T with NumDoc 3, "-T:3" for a
// DELETE); fails the insert number `failAt` (1-based) when set; now and then gives up the CPU,
// so that the writer and the caller meet in every order.
class RecordingBackend final : public SqlBackend {
public:
    std::vector<std::string> written;
    std::atomic<int> inserts{0};
    int failAt = 0;
    bool plain = true;
    std::string* outcome = nullptr;  // "committed" or "rolled back", kept past the backend
    std::atomic<bool> hold{false};   // the writer waits inside Insert while set
    std::atomic<bool> held{false};
    std::atomic<int> claims{0};
    std::minstd_rand jitter{7};

    void BeginRun() override { inRun_ = true; }
    void CommitRun(const RunOutcome&) override {
        if (outcome) *outcome = "committed";
        inRun_ = false;
    }
    void RollbackRun(bool failed = false) noexcept override {
        if (outcome) *outcome = failed ? "rolled back as failed" : "rolled back";
        inRun_ = false;
    }
    bool InRun() const override { return inRun_; }
    int64_t RunId() const override { return 1; }
    void DeclareTable(const SqlStatement& s) override { written.push_back("+" + s.table()); }
    void Insert(const SqlStatement& s, const CertificateKey*, int64_t) override {
        if (++inserts == failAt) throw StorageError("Диск заполнен", 13);
        while (hold) {
            held = true;
            std::this_thread::yield();
        }
        if (jitter() % 64 == 0) std::this_thread::yield();
        written.push_back(s.table() + ":" + s.value(0).text);
    }
    int64_t DeleteByNumDoc(std::string_view table, int64_t numDoc) override {
        written.push_back("-" + std::string(table) + ":" + std::to_string(numDoc));
        return 0;
    }
    bool IsPlainTable(std::string_view) override { return plain; }
    std::optional<DuplicateInfo> FindOwnCopy(const CertificateKey&) override {
        return std::nullopt;
    }
    std::optional<DuplicateInfo> Claim(const CertificateKey&, bool,
                                       const CertificateKey*) override {
        ++claims;
        return std::nullopt;
    }
    void Unclaim(const CertificateKey&) override {}
    std::string Location() const override { return "test"; }
    ~RecordingBackend() override {
        if (inRun_) RollbackRun();
    }

private:
    bool inRun_ = false;
};

std::string Insert(const std::string& table, int n) {
    return "INSERT INTO " + table + " (NumDoc) VALUES ('" + std::to_string(n) + "')";
}

TEST(WriteQueue, WritesInOrderWhateverTheBatchesAndDrains) {
    for (int round = 0; round < 20; ++round) {
        RecordingBackend backend;
        std::vector<std::string> expected;
        SqlStatement reader;
        {
            WriteQueue q(backend);
            std::minstd_rand rng(round);
            for (int n = 1; n <= 3000; ++n) {
                const std::string table = n % 3 ? "A" : "B";
                auto item = q.Take();
                if (n % 7 == 0) {
                    reader.Parse("DELETE FROM " + table + " WHERE NumDoc=" + std::to_string(n));
                    expected.push_back("-" + table + ":" + std::to_string(n));
                } else {
                    reader.Parse(Insert(table, n));
                    expected.push_back(table + ":" + std::to_string(n));
                }
                item->statement.Adopt(reader);
                q.Push(std::move(item));
                if (rng() % 500 == 0) {
                    q.Drain();
                    ASSERT_EQ(backend.written.size(), expected.size()) << "round " << round;
                }
            }
            q.Drain();
            EXPECT_FALSE(q.Failed());
        }
        ASSERT_EQ(backend.written, expected) << "round " << round;
    }
}

TEST(WriteQueue, AFailureStopsTheWritingAndIsKeptWithItsStatement) {
    RecordingBackend backend;
    backend.failAt = 300;
    WriteQueue q(backend);
    SqlStatement reader;
    for (int n = 1; n <= 1000; ++n) {
        auto item = q.Take();
        reader.Parse(Insert("A", n));
        item->statement.Adopt(reader);
        item->text8 = Insert("A", n);
        q.Push(std::move(item));
    }
    q.Drain();
    const auto f = q.Failed();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, "Диск заполнен");
    EXPECT_EQ(f->code, 13);
    EXPECT_EQ(f->callString, Insert("A", 300));
    EXPECT_EQ(backend.written.size(), 299u);  // nothing after the failed one
    auto late = q.Take();
    reader.Parse(Insert("A", 1001));
    late->statement.Adopt(reader);
    q.Push(std::move(late));
    q.Drain();
    EXPECT_EQ(backend.written.size(), 299u);
}

TEST(WriteQueue, GoesAwayWithStatementsStillQueued) {
    RecordingBackend backend;
    SqlStatement reader;
    {
        WriteQueue q(backend);
        for (int n = 1; n <= 100; ++n) {
            auto item = q.Take();
            reader.Parse(Insert("A", n));
            item->statement.Adopt(reader);
            q.Push(std::move(item));
        }
    }
    EXPECT_LE(backend.written.size(), 100u);
}

// The manager over the recording backend: the run whose writer failed is refused and rolled back.
class ManagerOverRecording : public ::testing::Test {
protected:
    RecordingBackend* backend_ = nullptr;  // while the run is open
    std::string outcome_;
    StorageManager manager_{[this](const std::string&) {
        auto b = std::make_unique<RecordingBackend>();
        b->outcome = &outcome_;
        backend_ = b.get();
        return b;
    }};
};

TEST_F(ManagerOverRecording, AFailureBehindTheCallerFailsTheRestOfTheRunAndItsClose) {
    ASSERT_TRUE(manager_.Open());
    backend_->failAt = 3;
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(manager_.Execute(Insert("A", n))) << n;  // all taken
    manager_.Backend();  // waits for the writer, as Close does
    EXPECT_THROW(manager_.SeekDouble(), StorageError);
    EXPECT_EQ(manager_.LastFailure().callString, Insert("A", 3));
    EXPECT_FALSE(manager_.Execute(Insert("A", 6)));
    EXPECT_EQ(manager_.LastFailure().message, "Диск заполнен");
    EXPECT_EQ(manager_.LastFailure().code, 13);
    EXPECT_EQ(manager_.LastFailure().method, "execsql");
    try {
        manager_.Close();
        ADD_FAILURE() << "a broken run was closed as stored";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("не сохранены"), std::string::npos) << e.what();
    }
    EXPECT_EQ(manager_.LastFailure().method, "closestorage");
    EXPECT_FALSE(manager_.IsOpen());
    EXPECT_EQ(outcome_, "rolled back as failed");
}

TEST_F(ManagerOverRecording, AFailedAutomationStringIsNamedAsItCameAmongRecycledOnes) {
    // Statements behind the caller carry their UTF-16 text in recycled buffers: the failure must
    // name the one that failed, not a later one written into its buffer.
    ASSERT_TRUE(manager_.Open());
    backend_->failAt = 300;
    for (int n = 1; n <= 1000; ++n)
        ASSERT_TRUE(manager_.Execute(std::u16string_view(com::Utf8ToUtf16(Insert("Справки", n)))) ||
                    n > 300)
            << n;
    manager_.Backend();
    EXPECT_FALSE(manager_.Execute(com::Utf8ToUtf16(Insert("Справки", 1001))));
    EXPECT_EQ(manager_.LastFailure().callString, Insert("Справки", 300));
    EXPECT_EQ(backend_->written.size(), 299u);
    EXPECT_EQ(backend_->written.back(), "Справки:299");
}

TEST_F(ManagerOverRecording, TheDuplicateSearchDoesNotWaitForTheWriter) {
    ASSERT_TRUE(manager_.Open());
    EXPECT_TRUE(manager_.Execute(Insert("TMP_SPR", 1)));  // the first of its shape, at once
    // The writer is held inside its next statement; a search that waited would never return.
    backend_->hold = true;
    EXPECT_TRUE(manager_.Execute(Insert("TMP_SPR", 2)));
    for (int n = 3; n <= 300; ++n) EXPECT_TRUE(manager_.Execute(Insert("TMP_SPR", n)));
    while (!backend_->held) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
        manager_.SetKey(KeyField::SprInnUl, "7701234567");
        manager_.SetKey(KeyField::SprNum, std::to_string(1000 + i));
        EXPECT_TRUE(manager_.SeekDouble());
    }
    EXPECT_EQ(backend_->claims, 100);
    backend_->hold = false;
    manager_.Close();
    EXPECT_EQ(outcome_, "committed");
}

TEST_F(ManagerOverRecording, OnlyTheFirstStatementOfAShapeAndTablesOfOthersWaitForTheDatabase) {
    ASSERT_TRUE(manager_.Open());
    // The first statement of a head is written at once: its failure is its own call's.
    backend_->failAt = 1;
    EXPECT_FALSE(manager_.Execute(Insert("A", 1)));
    EXPECT_EQ(manager_.LastFailure().callString, Insert("A", 1));
    // A table that is not plain keeps every statement synchronous.
    backend_->plain = false;
    EXPECT_TRUE(manager_.Execute(Insert("A", 2)));
    backend_->failAt = 4;
    EXPECT_TRUE(manager_.Execute(Insert("A", 3)));
    EXPECT_FALSE(manager_.Execute(Insert("A", 4)));
    EXPECT_TRUE(manager_.Execute(Insert("A", 5)));
    EXPECT_EQ(backend_->written, (std::vector<std::string>{"A:2", "A:3", "A:5"}));
    manager_.Close();
    EXPECT_EQ(outcome_, "committed");
}

}  // namespace
