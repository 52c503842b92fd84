#pragma once

#include "core/RecordSet.h"
#include "printrun/PrintRun.h"

#include <QString>
#include <QVariantList>

#include <optional>

class App;
class BramholtDb;

// The three coupon passes of one job (FARE, SEAT, SUPPLEMENT), each coupon
// through one print step. A failed print gives up the rest of the job and
// ends its pass; an error (the store failing) stops the passes at once, with
// the transaction left for the caller to roll back.
class JobPrinter {
public:
    struct Error {
        bool database = false; // the connection holds the error
        QString reason;
    };

    JobPrinter(App &app, const PrintRun::PrintFunction &print, qint64 jobId, QString reference);

    // False when an error stopped the passes.
    bool printPasses();
    const Error &error() const { return failure; }

private:
    enum class Flow { Next, PassEnds, Stop };
    enum class Step { Printed, Skipped, GaveUp, Stopped };

    struct Print {
        QString formatID;
        RecordSet *couponRows = nullptr; // standing on the coupon to print
        RecordSet *related = nullptr;
        QString fareNumber = QStringLiteral("0");
        QString fareCount = QStringLiteral("0");
        RecordSet *alsoMarked = nullptr; // an Advance fare's one companion, carried on the fare
    };

    struct Companions {
        RecordSet nonK1;
        RecordSet k1;
    };

    Flow farePass();
    Flow advanceFare(RecordSet &fares, qint64 index, qint64 count);
    Flow otherFare(RecordSet &fares, qint64 index, qint64 count);
    std::optional<Companions> selectCompanions(const QString &ticket, const char *k1Sql);
    Flow pairLoop(const char *pairRowsSql, const QString &accompanying);
    Flow printEach(RecordSet &coupons);
    Flow seatPass(RecordSet &groups);
    Flow supplementPass(RecordSet &groups);

    Step printStep(const Print &print);
    Step printOwnRow(RecordSet &coupons, const QString &fareNumber, const QString &fareCount);
    static QStringList idsOnTicket(const Print &print);
    Step printedUnmarked(const QStringList &couponIds);
    bool markPrinted(const Print &print);
    std::optional<bool> eachPrinted(const QStringList &couponIds);
    Flow giveUp();
    Flow unsupportedFare(const QString &format);

    std::optional<RecordSet> select(const char *sql, const QVariantList &after = {});
    Flow stop();
    Step stopStep();
    static Flow flowOf(Step step);

    App &app;
    BramholtDb &db;
    const PrintRun::PrintFunction &print;
    const qint64 jobId;
    const QString reference;
    Error failure;
};
