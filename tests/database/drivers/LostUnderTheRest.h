// tests/database/drivers/LostUnderTheRest.h: the case the drivers that run one statement at a
// time on a connection share (MariaDB with unbuffered results, SQL Server, and Sybase and OLE DB
// in single-connection mode): a query open with rows not yet read, a second statement that has
// it read its rest, and the connection lost under that read. The engine's handling closes both
// data sets and the connection inside it, and the first query's command is freed as its fetch
// returns; the driver object stays for the next connect, which must find no command holding the
// connection. Once the database is open again, both queries read everything.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "database/OdbcTestSupport.h"
#include "database/engine/SDEngine.h"
#include "database/engine/SDEngineQuery.h"

namespace kwtest {

// A query on the session and database named, not yet open.
inline std::unique_ptr<TSDQuery> QueryOn(const std::string& session, const std::string& database,
                                         const std::string& sql) {
    auto q = std::make_unique<TSDQuery>();
    q->SetSessionName(session);
    q->SetDatabaseName(database);
    q->SQL().SetText(sql);
    return q;
}

// What the lost-connection handler saw: how often it ran, and whether at its first call nobody
// held the connection (the loss was met while the open query was being handed over).
// (Atomic: a reconnect timer's thread may meet a loss too.)
struct LossSeen {
    std::atomic<int> calls{0};
    std::atomic<bool> handingOver{false};
};

// db's handler: checks the error is marked as a lost connection, answers action, records.
template <class DriverDatabase>
void WatchTheLoss(TSDDatabase& db, LossSeen& seen, TSDLostConnectAction action) {
    db.OnLostConnectError = [&seen, action](TSDDatabase& lost, const ESDEngineError& e,
                                            TSDLostConnectAction& answer) {
        if (++seen.calls == 1)
            seen.handingOver = dynamic_cast<DriverDatabase&>(*lost.SqlDatabase()).ActiveCommand() == nullptr;
        EXPECT_TRUE(e.ConnectionLost) << e.Message();
        answer = action;
    };
}

// The second statement, run while the open query holds the connection, fails with the loss.
template <class DriverError>
void TheSecondStatementMeetsTheLoss(TSDQuery& second) {
    try {
        second.Open();
        ADD_FAILURE() << "the second statement ran on a lost connection";
    } catch (const DriverError& e) {
        EXPECT_TRUE(e.ConnectionLost) << e.Message();
    }
}

// What holds once the loss was handled: the database closed and marked, the open query closed.
inline void TheLossWasHandled(TSDDatabase& db, const TSDQuery& open, const LossSeen& seen) {
    EXPECT_GE(seen.calls, 1);
    EXPECT_TRUE(seen.handingOver) << "the loss was met by the open query's fetch";
    EXPECT_TRUE(db.ConnectionLost());
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(open.Active());
}

// Once the database is open again: the first query reads its rows 1..rows (field) again, and
// the second statement's count field answers counted.
inline void BothReadEverythingAgain(TSDQuery& open, const std::string& field, int rows, TSDQuery& second,
                                    const std::string& countField, int counted) {
    open.Open();
    int read = 0;
    int sum = 0;
    for (open.First(); !open.Eof(); open.Next()) {
        ++read;
        sum += open.FieldByName(field).AsInteger();
    }
    EXPECT_EQ(read, rows);
    EXPECT_EQ(sum, rows * (rows + 1) / 2);
    second.Open();
    EXPECT_EQ(second.FieldByName(countField).AsInteger(), counted);
}

// Against the TDS peer (tests/support/TdsPeer.h), for a database set up to reach it: thirty
// rows, and the peer told to cut the next result set after ten, so that it closes the
// connection under the open query's fetch of its rest. The handler runs once, or, where
// closing the query drains the dead connection and reports the loss again from inside the
// first handling (DB-Library), more often (handlerRunsAgain).
template <class DriverDatabase, class DriverError>
void LoseTheTdsConnectionUnderTheRest(TSDDatabase& db, const std::string& session,
                                      const std::string& database, bool handlerRunsAgain) {
    LossSeen seen;
    WatchTheLoss<DriverDatabase>(db, seen, lcCloseConnect);
    db.Open();
    odbctest::Exec(*db.SqlDatabase(), "create table rest(n int)");
    std::string inserts;
    for (int i = 1; i <= 30; ++i)
        inserts += "insert into rest values (" + std::to_string(i) + ");";
    odbctest::Exec(*db.SqlDatabase(), inserts);
    odbctest::Exec(*db.SqlDatabase(), "kwpeer cut 10");
    auto open = QueryOn(session, database, "select n from rest order by n");
    open->Open();
    ASSERT_EQ(open->FieldByName("n").AsInteger(), 1);
    ASSERT_NE(dynamic_cast<DriverDatabase&>(*db.SqlDatabase()).ActiveCommand(), nullptr);
    auto second = QueryOn(session, database, "select count(*) as c from rest");
    TheSecondStatementMeetsTheLoss<DriverError>(*second);
    if (!handlerRunsAgain) {
        EXPECT_EQ(seen.calls, 1);
    }
    TheLossWasHandled(db, *open, seen);

    db.Open();
    EXPECT_FALSE(db.ConnectionLost());
    BothReadEverythingAgain(*open, "n", 30, *second, "c", 30);
    second.reset();
    open.reset();
    odbctest::Exec(*db.SqlDatabase(), "drop table rest");
    db.Close();
}

}  // namespace kwtest
